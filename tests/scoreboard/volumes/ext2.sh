#!/usr/bin/env bash
# ext2 written by the kernel on a volume mkfs.ext2 made.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
source "$(dirname "$0")/_ext.bash"
sb_ext "$1" mkfs.ext2
