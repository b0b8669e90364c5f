#!/usr/bin/env bash
# ext4 of 1 KiB blocks (as mkfs.ext4 makes a small card's or stick's),
# written by the kernel once group 0's inodes are all taken (empty files in
# /fill): the tree's files and folders, the deleted ones among them, have
# inodes of the later groups of the flexible group, whose inode bitmaps
# each fill a block of their own.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
work=$1
img=$work/ext.img
sb_need mkfs.ext4 dumpe2fs mount umount losetup
truncate -s 64M "$img"
mkfs.ext4 -q -F -L scoreboard -b 1024 -N 4096 "$img" >/dev/null || sb_die "mkfs.ext4 failed"
ipg=$(dumpe2fs -h "$img" 2>/dev/null | awk '/^Inodes per group:/ {print $4}')
[ -n "$ipg" ] || sb_die "dumpe2fs gave no inode count"
sb_mount_loop "$work" "$img"
mkdir "$SB_MNT/fill" || sb_die "mkdir failed"
for i in $(seq "$ipg"); do : >"$SB_MNT/fill/e$i" || sb_die "filling group 0 failed"; done
vol_sync
sb_mounted "$work" normal "$img"
printf 'fls ext.img 0\nphotorec ext.img\n' >"$work/peers"
