#!/usr/bin/env bash
# Runs every libFuzzer target of build-asan for a short time over its seed corpus.
# A crash fails the run; its input lands in build-asan/fuzz-crashes/.
set -uo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
status=0
mkdir -p build-asan/fuzz-crashes
for bin in build-asan/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus=build-asan/tests/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=tests/fuzz/seeds/$name
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix=build-asan/fuzz-crashes/"$name"- "${args[@]}" >build-asan/fuzz-crashes/"$name".log 2>&1; then
    echo "fuzz target $name failed:"; tail -40 build-asan/fuzz-crashes/"$name".log
    status=1
  else
    echo "fuzz target $name: ok (${secs}s)"
  fi
done
exit $status
