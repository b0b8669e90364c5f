#!/usr/bin/env bash
# ext2 written by the kernel on a volume mkfs.ext2 made.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
sb_kernel "$1" ext.img 64M "fls photorec" mkfs.ext2 -q -F -L scoreboard
