#!/usr/bin/env bash
# A fuzz target run by hand that libFuzzer ends for running out of memory
# (it leaves by _Exit, past every exit handler) still leaves no qm-fuzz-*
# folder behind in the temporary folder.
#   check_temp_cleanup.sh FUZZ_TARGET SEED_DIR
set -uo pipefail
target=$1 seeds=$2
tmp=$(mktemp -d) art=$(mktemp -d)
trap 'rm -rf "$tmp" "$art"' EXIT
# New inputs go to the first corpus folder: a scratch one, never the seeds.
mkdir "$art/corpus"
# 1 MiB of RSS is spent before the first input: the limit's check ends the
# run within its first second, while inputs keep going (single mallocs stay
# allowed, or the run would end before its first input made the folder).
TMPDIR=$tmp "$target" -rss_limit_mb=1 -malloc_limit_mb=4096 -artifact_prefix="$art/" -runs=100000000 -max_total_time=30 "$art/corpus" "$seeds" \
  >"$tmp.log" 2>&1
rc=$?
grep -q "out-of-memory (used" "$tmp.log" || { echo "no out-of-memory end (status $rc)"; tail -5 "$tmp.log"; rm -f "$tmp.log"; exit 1; }
rm -f "$tmp.log"
# The cleaner outlives the target by the time rm takes.
for _ in $(seq 50); do
  [ -z "$(ls -A "$tmp")" ] && { echo "1 passed, 0 failed"; exit 0; }
  sleep 0.1
done
echo "left behind: $(ls "$tmp")"
echo "0 passed, 1 failed"
exit 1
