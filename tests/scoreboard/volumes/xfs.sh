#!/usr/bin/env bash
# XFS written by the kernel on a volume mkfs.xfs made (300 MiB, its least).
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
work=$1
sb_need mkfs.xfs mount umount losetup
img="$work/xfs.img"
truncate -s 300M "$img"
mkfs.xfs -q -f -L scoreboard "$img" >/dev/null || sb_die "mkfs.xfs failed"
sb_mount_loop "$work" "$img"
sb_mounted "$work" normal "$img"
printf 'fls xfs.img 0\nphotorec xfs.img\n' >"$work/peers"
