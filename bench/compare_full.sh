#!/usr/bin/env bash
# The full analysis beside a warm plain read of the same image: qm-scan
# --full with the default search targets and with every target (VMFS
# added), and `cat IMAGE > /dev/null`, run in turn ROUNDS times (the
# machine may be shared) and each taken at its median.
# usage: compare_full.sh QM_SCAN IMAGE [ROUNDS]   (pinned as TASKSET says, default 2-7)
set -euo pipefail
qm=$1
img=$2
rounds=${3:-3}
cpus=${TASKSET:-2-7}
cat "$img" > /dev/null
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
declare -A times
for _ in $(seq "$rounds"); do
  times[cat]+="$(seconds taskset -c "$cpus" cat "$img") "
  times[default]+="$(seconds taskset -c "$cpus" "$qm" --full --targets default "$img") "
  times[every]+="$(seconds taskset -c "$cpus" "$qm" --full --targets +vmfs "$img") "
done
median() { tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
plain=$(median "${times[cat]}")
echo "cat             $plain s   (${times[cat]% })"
for kind in default every; do
  m=$(median "${times[$kind]}")
  echo "$(printf '%-15s' "full, $kind") $m s   (${times[$kind]% })   speed beside cat $(echo "scale=2; $plain / $m" | bc)"
done
