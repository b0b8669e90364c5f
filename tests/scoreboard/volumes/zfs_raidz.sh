#!/usr/bin/env bash
# A zfs-fuse pool (raidz) with the tree in a child dataset.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_vol.bash"
source "$(dirname "$0")/_mount.bash"
source "$(dirname "$0")/_zfs.bash"
sb_zfs "$1" raidz
