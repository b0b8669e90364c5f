#!/usr/bin/env bash
# Makes the RAID sets the parameter-search benchmark hands over without
# metadata: a volume of photos made by the usual tools (mkfs.ext4 -d,
# mkfs.vfat with mcopy, mkntfs with ntfscp) striped into members the way md
# lays them out. Each set is DIR/NAME/member0.img .. memberN-1.img in stripe
# order and DIR/NAME/layout ("LEVEL ORDER UNIT MEMBERS").
# usage: make_raid_search_sets.sh DIR   (DIR/ready once every set is there)
set -euo pipefail
dir=$1
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
[ -f "$dir/ready" ] && exit 0
export MTOOLS_SKIP_CHECK=1 TZ=UTC
tmp=$(mktemp -d "$dir.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Photos as a camera card holds them (JPEG-shaped, 150 KiB to 1.2 MiB) and a
# few documents beside them.
photos() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
out, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(seed)
os.makedirs(out + "/DCIM/100CAMRA", exist_ok=True)
os.makedirs(out + "/Documents", exist_ok=True)
for i in range(count):
    size = rnd.randrange(150 << 10, 1200 << 10)
    body = rnd.randbytes(size)
    data = b"\xff\xd8\xff\xe1\x00\x10Exif\x00\x00" + body + b"\xff\xd9"
    open("%s/DCIM/100CAMRA/IMG_%04d.JPG" % (out, 1000 + i), "wb").write(data)
for i in range(12):
    text = "".join(rnd.choice("abcdefghij klmnop\n") for _ in range(rnd.randrange(3000, 40000)))
    open("%s/Documents/note%02d.txt" % (out, i), "w").write(text)
PY
}

# VOLUME LEVEL ORDER UNIT MEMBERS OUT: md's layouts of RAID 0 and RAID 5
# (XOR parity); order is one of left-async, left-sync, right-async,
# right-sync (none for RAID 0).
stripe() {
  python3 - "$@" <<'PY'
import sys
src_path, level, order, unit, n, out = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
src = open(src_path, "rb")
d = n if level == "0" else n - 1
size = src.seek(0, 2)
rows = -(-size // (unit * d))
files = [open("%s/member%d.img" % (out, i), "wb") for i in range(n)]
src.seek(0)
for r in range(rows):
    units = [src.read(unit).ljust(unit, b"\0") for _ in range(d)]
    if level == "0":
        cols = list(range(n))
    else:
        p = n - 1 - r % n if order.startswith("left") else r % n
        if order.endswith("-sync"):
            cols = [(p + 1 + j) % n for j in range(d)]
        else:
            cols = [c for c in range(n) if c != p]
        par = 0
        for u in units:
            par ^= int.from_bytes(u, "little")
    row = [None] * n
    for j, c in enumerate(cols):
        row[c] = units[j]
    if level != "0":
        row[p] = par.to_bytes(unit, "little")
    for i in range(n):
        files[i].write(row[i])
for f in files:
    f.close()
PY
  echo "$2 $3 $4 $5" >"$6/layout"
}

make_set() {
  local name=$1 fs=$2 mib=$3 level=$4 order=$5 unit=$6 n=$7 seed=$8 count=$9
  local out="$tmp/$name" files="$tmp/$name.files" vol="$tmp/$name.vol"
  mkdir -p "$out"
  photos "$files" "$seed" "$count"
  case $fs in
    ext4)
      mkfs.ext4 -q -F -L PHOTOS -d "$files" "$vol" "${mib}M" >/dev/null ;;
    fat32)
      mkfs.vfat -F 32 -n PHOTOS -C "$vol" $((mib * 1024)) >/dev/null
      mcopy -s -i "$vol" "$files"/DCIM "$files"/Documents ::/ ;;
    ntfs)
      truncate -s "${mib}M" "$vol"
      mkntfs -q -F -f -L PHOTOS "$vol" >/dev/null 2>&1
      # ntfscp makes no folders: the files go to the root.
      for f in "$files"/DCIM/100CAMRA/* "$files"/Documents/*; do
        ntfscp -q "$vol" "$f" "$(basename "$f")"
      done ;;
  esac
  stripe "$vol" "$level" "$order" "$unit" "$n" "$out"
  rm -rf "$files" "$vol"
  mv "$out" "$dir/$name"
}

make_set r5x3-ext4 ext4 256 5 left-sync 65536 3 1 120
make_set r0x4-fat32 fat32 256 0 none 131072 4 2 120
make_set r5x4-ntfs ntfs 256 5 left-async 65536 4 3 100
make_set r0x3-ntfs ntfs 192 0 none 524288 3 4 80
touch "$dir/ready"
