#!/usr/bin/env bash
# Makes the photos the carving benchmark hides in noise: baseline and
# progressive JPEGs of several sizes and qualities, each with an EXIF block
# that holds a thumbnail, as a camera writes them.
# usage: make_carving_photos.sh DIR   (DIR/manifest lists the photos when done)
set -euo pipefail
dir=$1
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
[ -f "$dir/manifest" ] && exit 0
tmp=$(mktemp -d "$dir.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
convert -size 2048x1536 plasma:fractal -seed 11 "$tmp/src.ppm"
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
data = open(f"{d}/src.ppm", "rb").read()
# P6 header: magic, width, height, maxval, then RGB rows.
parts = data.split(maxsplit=4)
w, h, body = int(parts[1]), int(parts[2]), parts[4]
for i, (cw, ch) in enumerate([(2048, 1536), (1600, 1200), (1280, 960), (1920, 1080)]):
    x0, y0 = (i * 61) % (w - cw + 1), (i * 37) % (h - ch + 1)
    rows = b"".join(body[((y0 + y) * w + x0) * 3:((y0 + y) * w + x0 + cw) * 3] for y in range(ch))
    open(f"{d}/crop{i}.ppm", "wb").write(b"P6\n%d %d\n255\n" % (cw, ch) + rows)
PY
n=0
for i in 0 1 2 3; do
  for mode in baseline progressive; do
    q=$((84 + 3 * i))
    out="$tmp/photo$n.jpg"
    if [ "$mode" = progressive ]; then cjpeg -quality $q -progressive -optimize "$tmp/crop$i.ppm" > "$out"
    else cjpeg -quality $q "$tmp/crop$i.ppm" > "$out"; fi
    djpeg -scale 1/8 -ppm "$out" | cjpeg -quality 75 > "$tmp/thumb$n.jpg"
    exiftool -q -overwrite_original -Make=Quenmark -Model="Bench $mode" -DateTimeOriginal="2024:05:0$((i + 1)) 10:00:00" \
      "-ThumbnailImage<=$tmp/thumb$n.jpg" "$out"
    n=$((n + 1))
  done
done
for f in "$tmp"/photo*.jpg; do mv "$f" "$dir/"; done
(cd "$dir" && ls photo*.jpg > manifest.tmp && mv manifest.tmp manifest)
