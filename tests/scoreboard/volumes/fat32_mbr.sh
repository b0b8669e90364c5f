#!/usr/bin/env bash
# FAT32 written by mtools on a volume mkfs.fat made, inside an MBR partition table.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_fat.bash"
sb_fat "$1" 32 64 normal mbr
