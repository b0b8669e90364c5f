#!/usr/bin/env bash
# A QCOW2 disk over a raw base: the base holds ext4 with the tree, written by
# the kernel through a loop mount; the user's changes (sb_play's writes and
# deletions) were made by the kernel on a copy of the base, and qemu-img
# rebase put every cluster where that copy differs from the base into the
# overlay, which names base.raw as its backing file. The manifest is what a
# reader of the overlay sees; qemu-img compare checks the overlay reads as
# the changed copy, which is kept as view.raw for the peers.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_vol.bash"
source "$(dirname "$0")/_mount.bash"
work=$1
sb_need qemu-img mkfs.ext4 mount umount
sb_make_tree "$work/src" normal
truncate -s 64M "$work/base.raw"
mkfs.ext4 -q -L SCOREBOARD "$work/base.raw" || sb_die "mkfs.ext4 failed"
sb_mount_loop "$work" "$work/base.raw"
vol_tree "$work/src"
sb_unmount
cp --sparse=always "$work/base.raw" "$work/view.raw"
sb_mount_loop "$work" "$work/view.raw"
vol_tree() { :; }
sb_play "$work/src"
sb_manifest "$work" "$work/src"
sbv_check_live "$SB_MNT" "$work"
sb_unmount
# Relative backing names, so the folder may move; qemu-img resolves them
# from the overlay's folder.
(
  cd "$work"
  qemu-img create -q -f qcow2 -b view.raw -F raw disk.qcow2 &&
    qemu-img rebase -q -f qcow2 -b base.raw -F raw disk.qcow2 &&
    qemu-img compare -q -f qcow2 -F raw disk.qcow2 view.raw
) || sb_die "qemu-img failed, or the overlay does not read as the changed volume"
echo disk.qcow2 >"$work/images"
printf 'fls view.raw 0\nphotorec view.raw\n' >"$work/peers"
