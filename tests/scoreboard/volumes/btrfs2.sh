#!/usr/bin/env bash
# Btrfs over two devices written by the kernel: data striped (raid0),
# metadata mirrored (raid1), as mkfs.btrfs made it over two images; qm-scan
# takes both images and joins them by their superblocks, without --detect.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
work=$1
sb_need mkfs.btrfs btrfs mount umount losetup
truncate -s 128M "$work/m1.img" "$work/m2.img"
d1=$(sb_loop "$work/m1.img")
d2=$(sb_loop "$work/m2.img")
mkfs.btrfs -q -f -L scoreboard -d raid0 -m raid1 "$d1" "$d2" >/dev/null || sb_die "mkfs.btrfs failed"
# The kernel keeps the devices it was told of; forget them when done.
sb_on_exit "btrfs device scan --forget $d1; btrfs device scan --forget $d2"
SB_MNT=$(sb_mountpoint "$work")
# The maker's syncs are its only commits; nodiscard (see btrfs.sh).
mount -o "device=$d1,device=$d2,commit=300,nodiscard" "$d1" "$SB_MNT" || sb_die "mount of the two devices failed"
sb_mounted "$work" normal "$work/m1.img" "$work/m2.img"
printf 'photorec m1.img\nphotorec m2.img\n' >"$work/peers"
