#!/usr/bin/env bash
# A QCOW2 child over a QCOW2 parent (see _chain.bash) whose parent was cut
# short at 4 MiB (`head -c 4M`, a copy that stopped). The files that need
# the parent's missing clusters must be marked `!`, never listed with other
# bytes as whole; status 5.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
source "$(dirname "$0")/_chain.bash"
work=$1
sbh_chain "$work"
head -c 4M "$work/base.qcow2" >"$work/base.cut" && mv "$work/base.cut" "$work/base.qcow2" || sb_die "cutting the parent failed"
sbh_chain_broken "$work"
