#!/usr/bin/env bash
# exFAT written by exfat-fuse on a volume mkfs.exfat made.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
work=$1
sb_need mkfs.exfat mount.exfat-fuse umount losetup
img="$work/exfat.img"
truncate -s 64M "$img"
mkfs.exfat -L scoreboard "$img" >/dev/null || sb_die "mkfs.exfat failed"
# exfat-fuse takes a block device only.
dev=$(sb_loop "$img")
SB_MNT=$(sb_mountpoint "$work")
mount.exfat-fuse "$dev" "$SB_MNT" >/dev/null || sb_die "exfat-fuse failed"
sb_mounted "$work" normal "$img"
printf 'fls exfat.img 0\nphotorec exfat.img\n' >"$work/peers"
