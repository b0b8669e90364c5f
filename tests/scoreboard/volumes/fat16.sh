#!/usr/bin/env bash
# FAT16 written by mtools on a volume mkfs.fat made.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_fat.bash"
sb_fat "$1" 16 48 normal
