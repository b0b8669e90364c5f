#!/usr/bin/env bash
# XFS written by the kernel on a volume mkfs.xfs made (300 MiB, its least),
# with big timestamps (mkfs's default): the files' times are checked too.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
SB_TIMES=1 sb_kernel "$1" xfs.img 300M "fls photorec" mkfs.xfs -q -f -L scoreboard -m bigtime=1
