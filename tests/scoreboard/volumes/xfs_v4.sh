#!/usr/bin/env bash
# XFS version 4 (no checksums, folder blocks that name no owner), which the
# kernel no longer writes: mkfs.xfs fills it from a protofile naming the
# tree (-p), with a folder of 1,500 small files besides (a folder of
# several blocks, whose blocks name no owner in this version). Nothing is
# deleted. A protofile parts its fields at spaces:
# the entries whose names hold one are left out, of the volume and the
# manifest alike.
source "$(dirname "$0")/../lib.sh"
work=$1
sb_need mkfs.xfs
sb_make_tree "$work/src" normal
proto="$work/proto"
"$SB_PYTHON" - "$work/src" "$work/many" "$work/many.tsv" >"$proto" <<'PY' || sb_die "writing the protofile failed"
import hashlib, os, random, sys
src, many, rows = sys.argv[1], sys.argv[2], sys.argv[3]
out = ["/dev/null", "0 0", "d--755 0 0"]
def walk(path, depth):
    pad = " " * depth
    for name in sorted(os.listdir(path)):
        if name.startswith(".") or any(c.isspace() for c in name):
            continue
        full = os.path.join(path, name)
        if os.path.isdir(full):
            out.append(f"{pad}{name} d--755 0 0")
            walk(full, depth + 1)
            out.append(f"{pad}$")
        else:
            out.append(f"{pad}{name} ---644 0 0 {full}")
walk(src, 1)
rng = random.Random(1500)
os.makedirs(many, exist_ok=True)
out.append(" Many d--755 0 0")
with open(rows, "w", encoding="utf-8") as f:
    for i in range(1500):
        data = rng.randbytes(100 + i % 300)
        name = "note_%04d.txt" % i
        with open(os.path.join(many, name), "wb") as g:
            g.write(data)
        out.append(f"  {name} ---644 0 0 {os.path.join(many, name)}")
        f.write("L\t%d\t%s\tMany/%s\n" % (len(data), hashlib.sha256(data).hexdigest(), name))
out.append("  $")
out.append("$")
print("\n".join(out))
PY
truncate -s 300M "$work/xfs.img"
mkfs.xfs -q -f -L scoreboard -m crc=0 -n ftype=0 -p "$proto" "$work/xfs.img" >/dev/null || sb_die "mkfs.xfs failed"
rm -rf "$proto" "$work/many"
sb_manifest "$work" "$work/src" nodelete
"$SB_PYTHON" - "$work/manifest.tsv" <<'PY' || sb_die "manifest rewrite failed"
import sys
path = sys.argv[1]
rows = [l for l in open(path, encoding="utf-8") if l.strip()]
with open(path, "w", encoding="utf-8") as f:
    f.writelines(r for r in rows if not any(c.isspace() for c in r.rstrip("\n").split("\t", 3)[3]))
PY
cat "$work/many.tsv" >>"$work/manifest.tsv" && rm -f "$work/many.tsv"
: >"$work/undeleted"
echo xfs.img >"$work/images"
printf 'fls xfs.img 0\nphotorec xfs.img\n' >"$work/peers"
