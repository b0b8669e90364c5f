#!/usr/bin/env bash
# Runs the history tester on freshly drawn seeds, in parallel, and prints
# each failure with its reason and a table of cases run and failures by
# writer x wrap x fault (tests/histories/run.py; see the README).
#   bash scripts/histories.sh [--minutes N] [--seed S] [--writer W] [--wrap X]
#                             [--fault F] [--jobs J] [--shrink] [--keep FILE]
# Defaults: 10 minutes, seeds from the clock, half the cores. Builds what
# is missing first (scripts/setup.sh --program is not enough: the tester
# needs the test tree's FUSE file and md member writer). Runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "histories: run as root (loop devices, mounts, FUSE)" >&2; exit 1; }
bash scripts/setup.sh >&2
args=("$@")
has_limit=0
for a in "${args[@]}"; do
  case $a in --minutes|--count) has_limit=1 ;; esac
done
[ $has_limit -eq 1 ] || args+=(--minutes 10)
exec python3 tests/histories/run.py build --quiet "${args[@]}"
