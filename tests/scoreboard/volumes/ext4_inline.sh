#!/usr/bin/env bash
# ext4 with inline data written by the kernel on a volume mkfs.ext4 made with -O inline_data.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
sb_kernel "$1" ext.img 64M "fls photorec" mkfs.ext4 -q -F -L scoreboard -O inline_data
