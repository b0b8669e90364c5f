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
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
bash scripts/fuzz.sh "${QM_FUZZ_SECONDS:-10}" || status=1
exit $status
