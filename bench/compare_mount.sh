#!/usr/bin/env bash
# The fast analysis beside the kernel's own listing of the same image:
# `qm-scan IMAGE` against a fresh read-only loop mount (norecovery for XFS)
# plus `find MOUNT -printf '%p %s\n'`, run in turn ROUNDS times (the machine
# may be shared) and each taken at its median. Needs root.
# Each mount is a new loop device and a new superblock, so its dentry and
# inode caches start cold, while the image file itself stays in the page
# cache (read once before the rounds) for both sides. The peer's time is
# the mount and the find; the unmount after it is not counted. The peak
# memory of qm-scan (/usr/bin/time) over the files it listed ends the report.
# usage: compare_mount.sh QM_SCAN IMAGE xfs|btrfs [ROUNDS]   (pinned as TASKSET says, default 2-7)
set -euo pipefail
qm=$1
img=$2
kind=$3
rounds=${4:-5}
cpus=${TASKSET:-2-7}
opts=ro
[ "$kind" = xfs ] && opts=ro,norecovery
mnt=$(mktemp -d)
mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$mnt" 2>/dev/null || true; fi
  rmdir "$mnt"
  rm -f "$mnt.rss" "$mnt.err"
}
trap cleanup EXIT
cat "$img" > /dev/null
now() { date +%s.%N; }
declare -a ours peer
for _ in $(seq "$rounds"); do
  t0=$(now)
  /usr/bin/time -f 'rss %M' -o "$mnt.rss" taskset -c "$cpus" "$qm" "$img" 2> "$mnt.err" > /dev/null
  t1=$(now)
  rss=$(awk '{print $2}' "$mnt.rss")
  files=$(sed -n 's/^files: \([0-9]*\),.*/\1/p' "$mnt.err")
  ours+=("$(echo "$t1 - $t0" | bc)")
  t0=$(now)
  taskset -c "$cpus" mount -t "$kind" -o "loop,$opts" "$img" "$mnt"
  mounted=1
  taskset -c "$cpus" find "$mnt" -printf '%p %s\n' > /dev/null
  t1=$(now)
  peer+=("$(echo "$t1 - $t0" | bc)")
  umount "$mnt"
  mounted=
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
o=$(median "${ours[@]}")
p=$(median "${peer[@]}")
echo "qm-scan         $o s   (${ours[*]})"
echo "mount + find    $p s   (${peer[*]})"
echo "ours / peer     $(echo "scale=2; $o / $p" | bc)"
echo "qm-scan memory  $rss KiB at most for $files files: $(echo "$rss * 1024 / $files" | bc) bytes per file"
