#!/usr/bin/env bash
# ext4 with inline data written by the kernel on a volume mkfs.ext4 made with -O inline_data.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
source "$(dirname "$0")/_ext.bash"
sb_ext "$1" mkfs.ext4 -O inline_data
