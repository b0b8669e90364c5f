#!/usr/bin/env bash
# Btrfs written by the kernel on a volume mkfs.btrfs made (sleuthkit reads
# no Btrfs: PhotoRec is its only peer).
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
# The kernel commits a transaction every 30 s on its own: on a loaded machine
# one may fall amid a file's writing and leave a stale leaf with a part of
# it. The maker's syncs are its only commits (see _mount.bash). nodiscard: on
# a loop device the kernel trims what a commit freed from the image 10 to
# 20 s later, so how many deleted files kept their blocks would hang on how
# long the making took.
SB_MOUNT_OPTIONS=commit=300,nodiscard sb_kernel "$1" btrfs.img 128M photorec mkfs.btrfs -q -f -L scoreboard
