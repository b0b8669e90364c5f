#!/usr/bin/env bash
# Runs every libFuzzer target of build-asan for a short time over its seed
# corpus, as many at once as there are cores. A crash fails the run; its
# input lands in build-asan/fuzz-crashes/.
#   bash scripts/fuzz.sh [SECONDS]   seconds per target (default 10)
set -uo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
out=build-asan/fuzz-crashes
mkdir -p "$out"
# The targets' scratch files live under one folder of this run, emptied
# before and after it: a target that crashes cannot clean up after itself.
export TMPDIR=$PWD/build-asan/fuzz-tmp
rm -rf "$TMPDIR"; mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

run_one() {
  local bin=$1 secs=$2 out=$3
  local name corpus seeds
  name=$(basename "$bin")
  corpus=build-asan/tests/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=tests/fuzz/seeds/$name
  local args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$out/$name-" "${args[@]}" >"$out/$name.log" 2>&1; then
    echo "fuzz target $name failed:"; tail -40 "$out/$name.log"
    return 1
  fi
  echo "fuzz target $name: ok (${secs}s)"
}
export -f run_one

targets=()
for bin in build-asan/tests/fuzz/fuzz_*; do
  # Files only: a tree that builds Qt code keeps each target's moc folder
  # (fuzz_NAME_autogen) beside it.
  [ -f "$bin" ] && [ -x "$bin" ] && targets+=("$bin")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in build-asan/tests/fuzz" >&2; exit 1; }
# xargs answers 123 when any run failed; each run prints its own verdict.
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$secs" "$out"
