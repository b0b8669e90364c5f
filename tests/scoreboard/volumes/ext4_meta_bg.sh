#!/usr/bin/env bash
# ext4 with meta_bg (and no resize inode), written by the kernel: 1 KiB
# blocks and 1,024 blocks a group give 64 groups, their descriptors in four
# meta groups, each in its own first group (and copied in its second).
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
source "$(dirname "$0")/_ext.bash"
sb_ext "$1" mkfs.ext4 -b 1024 -g 1024 -O 64bit,meta_bg,^resize_inode
