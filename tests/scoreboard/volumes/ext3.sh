#!/usr/bin/env bash
# ext3 written by the kernel on a volume mkfs.ext3 made.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
sb_kernel "$1" ext.img 64M "fls photorec" mkfs.ext3 -q -F -L scoreboard
