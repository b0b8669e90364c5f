#!/usr/bin/env bash
# Makes an XFS and a Btrfs volume holding FILES small files each, written by
# the kernel through a loop mount (needs root): FILES/1000 folders d<k> of
# 1,000 files f<n>.jpg of 0-699 bytes (Btrfs keeps most of them inline).
# OUT gets xfs-FILES.img and btrfs-FILES.img; an image already there is kept.
# usage: make_many_volumes.sh OUT [FILES] [KINDS]   (FILES default 100000, KINDS "xfs btrfs")
set -euo pipefail
out=$1
files=${2:-100000}
kinds=${3:-xfs btrfs}
mkdir -p "$out"
mnt=$(mktemp -d "$out/mnt.XXXXXX")
mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$mnt" 2>/dev/null || true; fi
  rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT
for kind in $kinds; do
  img=$out/$kind-$files.img
  [ -f "$img" ] && continue
  # About 8 KiB of volume per file leaves the metadata room to grow.
  size=$(( 1024 + files * 8 / 1024 ))
  truncate -s "${size}M" "$img.tmp"
  if [ "$kind" = xfs ]; then mkfs.xfs -q -f "$img.tmp" >/dev/null; else mkfs.btrfs -q -f "$img.tmp" >/dev/null; fi
  mount -o loop "$img.tmp" "$mnt"
  mounted=1
  python3 - "$mnt" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for d in range((n + 999) // 1000):
    p = os.path.join(root, 'd%04d' % d)
    os.mkdir(p)
    for f in range(min(1000, n - d * 1000)):
        with open(os.path.join(p, 'f%04d.jpg' % f), 'wb') as o:
            o.write(b'x' * (f % 700))
PY
  umount "$mnt"
  mounted=
  mv "$img.tmp" "$img"
done
