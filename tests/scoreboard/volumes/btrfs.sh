#!/usr/bin/env bash
# Btrfs written by the kernel on a volume mkfs.btrfs made (sleuthkit reads
# no Btrfs: PhotoRec is its only peer).
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
sb_kernel "$1" btrfs.img 128M photorec mkfs.btrfs -q -f -L scoreboard
