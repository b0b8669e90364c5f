#!/usr/bin/env bash
# Makes one XFS and one ext4 volume holding the same files, each written by
# the kernel through a loop mount (needs root), for comparing how fast the
# two readers give back file data. OUT is a folder: xfs.img, ext4.img and
# sums.txt (sha256 and name of every file that went in, as sha256sum prints
# them). The source files are removed afterwards; done marks a finished set.
# usage: make_save_volumes.sh OUT
#   8 folders d0..d7 of 40 files each, d<k>_f<n>.bin, random bytes of
#   0.5-2.5 MiB (about 480 MiB in all); names are unique across folders.
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/src" "$out/mnt"
mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$out/mnt" 2>/dev/null || true; fi
  rm -rf "$out/src"
}
trap cleanup EXIT
for d in $(seq 0 7); do
  mkdir "$out/src/d$d"
  for f in $(seq 0 39); do
    # Sizes that are not whole blocks, so the last block of each is partial.
    size=$(( (512 + (d * 40 + f) * 97 % 2048) * 1024 + (f * 131) % 4096 ))
    head -c "$size" /dev/urandom >"$out/src/d$d/d${d}_f$f.bin"
  done
done
(cd "$out/src" && sha256sum d*/*.bin | sed 's|  [^/]*/|  |') >"$out/sums.txt"
for kind in xfs ext4; do
  img=$out/$kind.img
  truncate -s 700M "$img"
  if [ "$kind" = xfs ]; then mkfs.xfs -q -f "$img" >/dev/null; else mkfs.ext4 -q -F "$img"; fi
  mount -o loop "$img" "$out/mnt"
  mounted=1
  cp -r "$out/src/." "$out/mnt/"
  umount "$out/mnt"
  mounted=
done
rmdir "$out/mnt"
touch "$out/done"
