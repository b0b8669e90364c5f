#!/usr/bin/env bash
# An LVM2 striped logical volume over two physical volumes; see _lvm.bash.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_vol.bash"
source "$(dirname "$0")/_lvm.bash"
sb_lvm "$1" striped
