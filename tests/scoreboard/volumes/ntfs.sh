#!/usr/bin/env bash
# NTFS written by ntfs-3g on a volume mkntfs made.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
work=$1
sb_need mkntfs ntfs-3g umount
img="$work/ntfs.img"
truncate -s 64M "$img"
mkntfs -q -F -f -L scoreboard "$img" >/dev/null || sb_die "mkntfs failed"
SB_MNT=$(sb_mountpoint "$work")
ntfs-3g "$img" "$SB_MNT" || sb_die "ntfs-3g failed"
sb_mounted "$work" normal "$img"
printf 'fls ntfs.img 0\nphotorec ntfs.img\n' >"$work/peers"
