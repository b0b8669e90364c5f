#!/usr/bin/env bash
# Sets up what is missing (packages, both build trees), then runs the whole
# test suite: every test of the release tree, the engine tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of every
# fuzz target over its seeds.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
status=0
# Failure lists older than this run belong to earlier runs.
started=$(mktemp)
trap 'rm -f "$started"' EXIT
# Tests run with standard input closed, as under a CI runner, so a descriptor
# 0 handed out by open() is met here first.
t=$SECONDS
ctest --test-dir build --output-on-failure -j "$jobs" 0<&- || status=1
echo "test: release tests ran in $((SECONDS - t)) s"
# The recovery scoreboard's table, also when its test passed (ctest shows
# only failed tests' output).
if [ build/scoreboard/table.txt -nt "$started" ]; then cat build/scoreboard/table.txt; fi
t=$SECONDS
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 ctest --test-dir build-asan --output-on-failure -j "$jobs" 0<&- || status=1
echo "test: sanitizer tests ran in $((SECONDS - t)) s"
t=$SECONDS
bash scripts/fuzz.sh "${QM_FUZZ_SECONDS:-10}" || status=1
echo "test: fuzz targets ran in $((SECONDS - t)) s"
# A CI log may keep only its end: what the failed tests printed is repeated
# there (the end of each one's output, at most ten tests), then they run once
# more, so a failure that does not come back still shows its cause.
if [ $status -ne 0 ]; then
  for tree in build build-asan; do
    [ -s "$tree/Testing/Temporary/LastTestsFailed.log" ] && [ "$tree/Testing/Temporary/LastTestsFailed.log" -nt "$started" ] || continue
    echo "== failed in $tree, as first printed:"
    cut -d: -f2- "$tree/Testing/Temporary/LastTestsFailed.log" | head -n 10 | while IFS= read -r name; do
      echo "-- $name"
      awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); inside = ($0 == name); next }
        inside && /^<end of output>$/ { inside = 0; after = 4; next }
        inside { print; next }
        after > 0 { after--; if ($0 !~ /^-+$/) print }' "$tree/Testing/Temporary/LastTest.log" | tail -n 60
    done
    echo "== failed in $tree, run again:"
    ctest --test-dir "$tree" --rerun-failed --output-on-failure 0<&- 2>&1 | tail -n 150
  done
fi
exit $status
