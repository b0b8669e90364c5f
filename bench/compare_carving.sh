#!/usr/bin/env bash
# Carving side by side on one image: a warm plain read (cat), PhotoRec (JPEG
# only) and this program's carving benchmark, with how many of the hidden
# photos each brings back byte-exact.
# usage: compare_carving.sh BUILD_DIR     (QM_BENCH_DIR as for bench_carving)
set -euo pipefail
build=$1
dir=${QM_BENCH_DIR:-/tmp}
img=$dir/qm-bench-carve-photos.img
photos=$dir/qm-bench-carve-photos
out=$(mktemp -d "$dir/qm-photorec.XXXXXX")
trap 'rm -rf "$out"' EXIT
ours=$("$build/bench/bench_carving" --benchmark_filter='BM_Carve/|BM_PlainRead' --benchmark_format=json)
cat "$img" > /dev/null
t0=$(date +%s.%N); cat "$img" > /dev/null; t1=$(date +%s.%N)
(cd "$out" && photorec /d "$out/rec" /cmd "$img" options,fileopt,everything,disable,jpg,enable,search > /dev/null 2>&1) || true
t2=$(date +%s.%N)
exact=0
want=$(cd "$photos" && sha256sum photo*.jpg | cut -d' ' -f1 | sort -u)
got=$(find "$out" -name '*.jpg' -exec sha256sum {} + | cut -d' ' -f1 | sort)
recovered=$(echo "$got" | grep -c . || true)
for h in $got; do echo "$want" | grep -q "$h" && exact=$((exact + 1)); done
python3 - "$ours" "$t0" "$t1" "$t2" "$recovered" "$exact" <<'PY'
import json, sys
ours = json.loads(sys.argv[1])["benchmarks"]
t0, t1, t2 = map(float, sys.argv[2:5])
carve = next(b for b in ours if b["name"].startswith("BM_Carve/1"))
alone = next(b for b in ours if b["name"].startswith("BM_Carve/0"))
plain = next(b for b in ours if b["name"].startswith("BM_PlainRead"))
cat_s, rec_s = t1 - t0, t2 - t1
ours_s = carve["real_time"] / 1000
print(f"cat (warm)         {cat_s:7.2f} s")
print(f"plain pread loop   {plain['real_time'] / 1000:7.2f} s")
print(f"ours (carve)       {ours_s:7.2f} s   found {int(carve['found'])}/{int(carve['photos'])}, "
      f"byte-exact {int(carve['exact'])}, other files {int(carve['other_files'])}, JPEG MB {carve['jpeg_MB']:.0f}")
print(f"ours (carving only){alone['real_time'] / 1000:7.2f} s   byte-exact {int(alone['exact'])}")
print(f"photorec (jpg)     {rec_s:7.2f} s   jpg files {sys.argv[5]}, byte-exact {sys.argv[6]}")
print(f"ratios: carving only at {plain['real_time'] / alone['real_time']:.2f} of the pread speed, "
      f"{cat_s / (alone['real_time'] / 1000):.2f} of cat's; full analysis at {plain['real_time'] / carve['real_time']:.2f} of pread; "
      f"ours / cat {cat_s / ours_s:.2f}; photorec time / ours {rec_s / ours_s:.2f}")
PY
