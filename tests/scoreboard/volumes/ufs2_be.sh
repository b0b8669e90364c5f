#!/usr/bin/env bash
# UFS2, big-endian, as makefs writes it.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_vol.bash"
source "$(dirname "$0")/_ufs.bash"
sb_ufs "$1" 2 be
