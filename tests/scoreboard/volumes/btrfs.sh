#!/usr/bin/env bash
# Btrfs written by the kernel on a volume mkfs.btrfs made.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
work=$1
sb_need mkfs.btrfs mount umount losetup
img="$work/btrfs.img"
truncate -s 128M "$img"
mkfs.btrfs -q -f -L scoreboard "$img" >/dev/null || sb_die "mkfs.btrfs failed"
sb_mount_loop "$work" "$img"
sb_mounted "$work" normal "$img"
printf 'photorec btrfs.img\n' >"$work/peers"
