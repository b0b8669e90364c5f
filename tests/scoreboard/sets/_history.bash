# Steps of the rows of the second table: RAID sets, virtual-disk chains,
# disks and cards that hold more than one state of their files (sourced
# after lib.sh). Their manifest.tsv may name one path more than once: L is
# the current file, D a content of that path (or of a path gone) that is no
# longer current (deleted, rewritten, lost with a re-format), R as in the
# first table.
source "$SB_HERE/volumes/_vol.bash"

# sbh_photo SRC DEST TEXT: a copy of the photo SRC made unique by a JPEG
# comment segment (TEXT) put right after its start marker, so each one is
# its own content and a sha256 names one file.
sbh_photo() {
  "$SB_PYTHON" - "$1" "$2" "$3" <<'PY' || sb_die "making a photo failed"
import struct, sys
src, dest, text = sys.argv[1], sys.argv[2], sys.argv[3].encode()
data = open(src, "rb").read()
assert data[:2] == b"\xff\xd8"
open(dest, "wb").write(data[:2] + b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text + data[2:])
PY
}

# sbh_put SRC DEST: SRC copied to DEST and flushed by this process.
sbh_put() {
  { cp "$1" "$2" && sync "$2"; } || sb_die "writing $2 failed"
}

# sbh_copy SRC DEST: the tree under SRC copied into DEST in the order of
# its paths, each file flushed by this process as soon as it is written.
sbh_copy() {
  "$SB_PYTHON" - "$1" "$2" <<'PY' || sb_die "copying the tree failed"
import os, shutil, sys
src, dest = sys.argv[1], sys.argv[2]
for top, dirs, files in os.walk(src):
    rel = os.path.relpath(top, src)
    if rel == ".":
        # The maker's lists beside the tree (.fragment, .reuse, ...) stay out.
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        files = [f for f in files if not f.startswith(".")]
    dirs.sort()
    here = dest if rel == "." else os.path.join(dest, rel)
    os.makedirs(here, exist_ok=True)
    for name in sorted(files):
        with open(os.path.join(top, name), "rb") as i, open(os.path.join(here, name), "wb") as o:
            shutil.copyfileobj(i, o)
            o.flush()
            os.fsync(o.fileno())
PY
}

# sbh_change WORK ROOT: the user's later session on the volume mounted at
# ROOT, whose files WORK/manifest.tsv lists: every 19th live file is written
# again with other bytes, every 23rd (from the 11th) deleted, and new photos
# and files are added in a new folder and in existing ones. The kernel does
# each step through the mount; the manifest becomes the new state's (the
# bytes a rewritten or deleted file had are kept as D rows of its path).
sbh_change() {
  local work=$1 root=$2 photos
  photos=$(sb_photos)
  rm -rf "$work/change" && mkdir -p "$work/change"
  "$SB_PYTHON" - "$work/manifest.tsv" "$work/change" "$photos" <<'PY' || sb_die "planning the change failed"
import hashlib, os, random, struct, sys
manifest, out, photos = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [l.rstrip("\n").split("\t", 3) for l in open(manifest, encoding="utf-8") if l.strip()]
rng = random.Random(9200)
live = sorted(r[3] for r in rows if r[0] == "L")
plan, new = [], []
def sha(data): return hashlib.sha256(data).hexdigest()
n = 0
def write(data):
    global n
    n += 1
    name = "f%03d" % n
    open(os.path.join(out, name), "wb").write(data)
    return name
rewrite = live[::19]
remove = [p for p in live[11::23] if p not in rewrite]
for p in rewrite:
    data = rng.randbytes(rng.randint(1500, 160 * 1024))
    plan.append("put\t%s\t%s" % (write(data), p))
    new.append(["L", str(len(data)), sha(data), p])
for p in remove:
    plan.append("rm\t-\t%s" % p)
jpgs = sorted(f for f in os.listdir(photos) if f.endswith(".jpg"))
plan.append("mkdir\t-\tDCIM/Later")
for i in range(6):
    raw = open(os.path.join(photos, jpgs[(7 * i + 3) % len(jpgs)]), "rb").read()
    text = b"later photo %d" % i
    data = raw[:2] + b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text + raw[2:]
    p = "DCIM/Later/IMG_%04d.JPG" % (100 + i)
    plan.append("put\t%s\t%s" % (write(data), p))
    new.append(["L", str(len(data)), sha(data), p])
for i, folder in enumerate(sorted({os.path.dirname(p) for p in live if os.path.dirname(p)})[:4]):
    data = rng.randbytes(rng.randint(800, 90 * 1024))
    p = "%s/added %d.dat" % (folder, i)
    plan.append("put\t%s\t%s" % (write(data), p))
    new.append(["L", str(len(data)), sha(data), p])
changed = set(rewrite) | set(remove)
with open(os.path.join(out, "manifest.tsv"), "w", encoding="utf-8") as f:
    for r in rows:
        f.write("\t".join(["D" if r[0] == "L" and r[3] in changed else r[0]] + r[1:]) + "\n")
    for r in new:
        f.write("\t".join(r) + "\n")
open(os.path.join(out, "plan"), "w", encoding="utf-8").write("\n".join(plan) + "\n")
PY
  local op file vpath
  while IFS=$'\t' read -r op file vpath; do
    case $op in
      put) sbh_put "$work/change/$file" "$root/$vpath" ;;
      rm) rm "$root/$vpath" || sb_die "deleting $vpath failed" ;;
      mkdir) mkdir -p "$root/$vpath" || sb_die "making $vpath failed" ;;
    esac
    sync -f "$root" || sync
  done <"$work/change/plan"
  LC_ALL=C sort -t$'\t' -k4 "$work/change/manifest.tsv" >"$work/manifest.tsv"
  rm -rf "$work/change"
  sbv_check_live "$root" "$work"
}

# sbh_ext_history WORK: WORK/old.img, an ext4 volume of 64 MiB the kernel
# wrote as the ext4 row's is written (the tree, its deletions and its
# overwritten file), and WORK/new.img, the same volume after sbh_change;
# the manifest is the new state's.
# Which files a stale member, a cut parent or a child's clusters reach
# follows where the kernel put their blocks, so that must not vary from one
# make to the next. ext4 picks those blocks
#   - from a per-CPU pool for small files: the maker runs on one CPU;
#   - with delayed allocation, in whichever thread writes the pages back:
#     each file is flushed by fsync from the maker's own process right
#     after it is written, in the order of its path;
#   - without it, at an offset from the writing process's id (which no
#     maker can fix): so delayed allocation stays on;
#   - in a folder's group, top-level folders by a hash of their name: the
#     UUID and hash seed are fixed;
#   - only among blocks freed by a committed transaction: each step is
#     synced, and no timed commit falls inside one (commit=300).
sbh_ext_history() {
  local work=$1 id=5c0eb0a2-0092-4d1e-9a6b-000000000092 cpu
  sb_need taskset
  source "$SB_HERE/volumes/_mount.bash"
  # Any one CPU will do; makers side by side take different ones.
  cpu=$("$SB_PYTHON" -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[os.getppid() % len(c)])')
  taskset -cp "$cpu" $$ >/dev/null || sb_die "taskset failed"
  vol_tree() { sbh_copy "$1" "$SB_MNT"; }
  vol_put() { sbh_put "$1" "$SB_MNT/$2"; }
  mkdir -p "$work/inner"
  SB_MOUNT_OPTIONS=commit=300 sb_kernel "$work/inner" ext.img 64M "" mkfs.ext4 -q -F -L scoreboard \
    -U "$id" -E hash_seed="$id"
  mv "$work/inner/manifest.tsv" "$work/manifest.tsv"
  mv "$work/inner/ext.img" "$work/new.img"
  rm -rf "$work/inner"
  sbv_check_image "$work" "$work/new.img"
  cp --sparse=always "$work/new.img" "$work/old.img"
  sb_mount_loop "$work" "$work/new.img" -o commit=300
  sbh_change "$work" "$SB_MNT"
  sb_unmount
  sbv_check_image "$work" "$work/new.img"
}
