#!/usr/bin/env bash
# A QCOW2 child over a QCOW2 parent (see _chain.bash) with the parent file
# gone. The files that need the parent's clusters must be marked `!` (or
# left out), never listed with other bytes as whole; status 5.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
source "$(dirname "$0")/_chain.bash"
work=$1
sbh_chain "$work"
rm -f "$work/base.qcow2"
sbh_chain_broken "$work"
