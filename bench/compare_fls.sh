#!/usr/bin/env bash
# The fast analysis beside sleuthkit's listing of the same image:
# `qm-scan IMAGE` against `fls -r -p IMAGE`, run in turn ROUNDS times (the
# machine may be shared) and each taken at its median, with the image read
# once before so both meet a warm page cache. The peak memory of qm-scan
# (/usr/bin/time) over the files it listed ends the report.
# The FAT32 and exFAT images of many files come from make_fat_many:
#   ninja -C build make_fat_many qm-scan
#   build/bench/make_fat_many fat32 /var/tmp/fat32-1000000.img 1000000
#   bench/compare_fls.sh build/bench/qm-scan /var/tmp/fat32-1000000.img
# usage: compare_fls.sh QM_SCAN IMAGE [ROUNDS]   (pinned as TASKSET says, default 2-7)
set -euo pipefail
qm=$1
img=$2
rounds=${3:-5}
cpus=${TASKSET:-2-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat "$img" > /dev/null
now() { date +%s.%N; }
declare -a ours peer rsses
for _ in $(seq "$rounds"); do
  t0=$(now)
  /usr/bin/time -f 'rss %M' -o "$tmp/rss" taskset -c "$cpus" "$qm" "$img" 2> "$tmp/err" > /dev/null
  t1=$(now)
  rsses+=("$(awk '{print $2}' "$tmp/rss")")
  files=$(sed -n 's/^files: \([0-9]*\),.*/\1/p' "$tmp/err")
  ours+=("$(echo "$t1 - $t0" | bc)")
  t0=$(now)
  taskset -c "$cpus" fls -r -p "$img" > "$tmp/fls"
  t1=$(now)
  peer+=("$(echo "$t1 - $t0" | bc)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
o=$(median "${ours[@]}")
p=$(median "${peer[@]}")
rss=$(median "${rsses[@]}")
echo "qm-scan         $o s   (${ours[*]})"
echo "fls -r -p       $p s   (${peer[*]})   $(wc -l < "$tmp/fls") lines"
echo "ours / peer     $(echo "scale=2; $o / $p" | bc)"
echo "qm-scan memory  $rss KiB at most for $files files: $(echo "$rss * 1024 / $files" | bc) bytes per file"
