# Shared steps of the recovery scoreboard's volume makers (sourced, not run).
#
# A maker, volumes/ROW.sh WORK, makes one row's volume in the empty folder
# WORK with the real writer of that file system and writes there:
#   images        the image files, one path a line (relative to WORK), in
#                 the order qm-scan takes them;
#   flags         (optional) extra qm-scan arguments on one line (--detect);
#   manifest.tsv  STATE<TAB>SIZE<TAB>SHA256<TAB>PATH per file that went in:
#                 L live at the end, D deleted (its clusters not reused by
#                 the maker), R deleted and its space then reused on purpose;
#                 PATH relative to the volume root, as the reader must list
#                 it (a deleted FAT short name keeps its '?');
#   peers         (optional) lines "fls IMAGE OFFSET_SECTORS" and/or
#                 "photorec IMAGE" for the peers that read that volume;
#   undeleted     (optional, empty) nothing was ever deleted on the volume:
#                 every deleted row listed is a failure;
#   times.tsv     (optional) PATH<TAB>SECONDS, the modification time the
#                 writer's own mount shows for each live file: the fast
#                 analysis then also saves the files, and every live file
#                 saved byte-exact must carry that time.
# A maker exits non-zero when a tool is missing or fails: the row then
# fails, it is never skipped. Makers run side by side (run.sh), so loop
# devices come from `losetup -f --show`, mount points, pools, groups and
# arrays carry the maker's $$ (sb_tag), and sb_on_exit undoes each of them
# even when a step fails (a maker sets no EXIT trap of its own). Steps that
# several makers share live in volumes/_NAME.bash (run.sh takes *.sh only).
#
# The source tree (sb_make_tree SRC [small|normal]) is every entry of SRC
# whose name does not start with a dot: a few folders 2-4 deep, 100-300
# files (photos made with ImageMagick and exiftool, random files from 1 byte
# to 2 MiB, a name with letters outside ASCII). The small tree fits a FAT12
# volume of 16 MiB. Beside it, in SRC:
#   .delete_files  paths (relative to the volume root) deleted from folders
#                  that stay;
#   .delete_folder one folder path, deleted whole;
#   .reuse         one path, deleted and then its space written by
#   .reuse_with    SRC_FILE<TAB>VOLUME_PATH (as large as the .reuse file);
#   .fragment      three lines SRC_FILE<TAB>VOLUME_PATH, A, B and C: write
#                  A, write B, delete A, write the larger C (C fills A's
#                  hole and goes on after B);
#   .extra/        the files the lists above write that are not in the tree;
#   .sums          SIZE<TAB>SHA256<TAB>PATH of every file of SRC.
# SRC holds hard links to a tree kept in SB_CACHE: a maker only reads it.
# Whether C ends up in pieces is the writer's choice (mtools on FAT12/16
# and exfat-fuse split it; mtools on FAT32, ntfs-3g and ext4 place it whole).
#
# The order a maker follows is sb_play's: the tree, the fragment, the reuse,
# the deletions last (so nothing written later takes a D file's space).
# sb_play calls the maker's functions, which act on the volume:
#   vol_tree SRC          copy the tree (all non-dot entries of SRC)
#   vol_put FILE VPATH    write FILE at VPATH (its folder exists)
#   vol_rm VPATH          delete one file
#   vol_rmdir VPATH       delete a folder with all it holds
#   vol_sync              make what was written reach the volume (a kernel
#                         mount: sync; so delayed allocation cannot skip a
#                         file written and deleted at once); may do nothing
# A writer that cannot delete copies the tree only and calls
# `sb_manifest WORK SRC nodelete`.
#
# Environment: SB_CACHE, a folder where the photos are made once and kept
# (run.sh gives BUILD_DIR/scoreboard/cache; default under TMPDIR); SB_BUILD,
# the build folder, for the makers that run a writer of the test tree
# (run.sh gives BUILD_DIR); SB_PYTHON, the Python 3 interpreter (found once).

set -euo pipefail

SB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SB_CACHE=${SB_CACHE:-${TMPDIR:-/tmp}/qm-scoreboard-cache}
export LC_ALL=C.UTF-8
# The interpreter itself: a version manager's shim costs seconds a call.
SB_PYTHON=${SB_PYTHON:-$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || echo python3)}
export SB_PYTHON

sb_die() { echo "scoreboard: $*" >&2; exit 1; }
# A maker stopped (a test's time limit) undoes its steps too (sb_on_exit).
trap 'exit 143' TERM INT HUP

# sb_need TOOL...: fails the row when a tool is missing.
sb_need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || sb_die "$t is missing (see scripts/packages/)"
  done
}

# A name unique to this maker run, for loop mounts, pools, groups, arrays.
sb_tag() { echo "qmsb${1:-}$$"; }

# sb_on_exit COMMAND: runs COMMAND when the maker ends, last added first.
# The steps are kept in a file, not a variable: a step added inside a
# command substitution (dev=$(sb_loop ...)) runs in a subshell, whose
# variables the maker never sees.
SB_EXIT_FILE=$(mktemp "${TMPDIR:-/tmp}/qmsb-exit.XXXXXX")
sb_run_exit_steps() {
  local i steps=()
  mapfile -t steps <"$SB_EXIT_FILE"
  for ((i = ${#steps[@]} - 1; i >= 0; i--)); do
    eval "${steps[i]}" >/dev/null 2>&1 || true
  done
  rm -f "$SB_EXIT_FILE"
}
trap sb_run_exit_steps EXIT
sb_on_exit() { printf '%s\n' "$1" >>"$SB_EXIT_FILE"; }

# sb_loop IMAGE: attaches IMAGE to a free loop device, detached on exit.
sb_loop() {
  local dev
  dev=$(losetup -f --show "$1") || sb_die "losetup failed on $1"
  sb_on_exit "losetup -d '$dev'"
  echo "$dev"
}

# sb_mountpoint WORK: a fresh folder to mount on, removed on exit.
sb_mountpoint() {
  local m="$1/mnt"
  mkdir -p "$m"
  sb_on_exit "umount '$m' 2>/dev/null; rmdir '$m'"
  echo "$m"
}

# The photos: made once per cache folder with ImageMagick and exiftool
# (a camera's name and one time per photo in their Exif block).
sb_photos() {
  # Photos drawn over several threads (an older cache's) are not taken:
  # their bytes hang on the machine that drew them (below).
  local dir="$SB_CACHE/photos-1thread"
  mkdir -p "$SB_CACHE"
  (
    flock 9
    [ -f "$dir/done" ] && exit 0
    sb_need convert exiftool
    rm -rf "$dir.tmp" && mkdir -p "$dir.tmp"
    # Four runs of ten photos each, side by side (each run's seed is fixed).
    # One thread each: the noise of an image split over threads depends on
    # how many there are, so a loaded or smaller machine drew other photos
    # (other sizes, so other layouts and other deleted counts) from the
    # same seed.
    local args i part pids=()
    export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1
    for part in 0 1 2 3; do
      args=()
      for i in $(seq $((part * 10 + 1)) $((part * 10 + 10))); do
        args+=(-size $((20 + i % 7))x$((15 + i % 5)) xc:gray +noise Random
               -resize $((480 + i * 16))x$((360 + i * 12))! -attenuate 0.4 +noise Gaussian
               -quality 90 -write "$dir.tmp/$(printf 'p%02d' "$i").jpg" +delete)
      done
      convert -seed $((83 + part)) "${args[@]}" -size 1x1 xc: null: &
      pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i" || sb_die "convert failed"; done
    for i in $(seq 1 40); do
      touch -d "2024-05-01 10:00:00 UTC + $((i * 37)) minutes" "$dir.tmp/$(printf 'p%02d' "$i").jpg"
    done
    exiftool -q -overwrite_original -P -Make=Scoreboard -Model="Card Camera" \
      '-AllDates<FileModifyDate' "$dir.tmp" >/dev/null || sb_die "exiftool failed"
    rm -rf "$dir" && mv "$dir.tmp" "$dir" && touch "$dir/done"
  ) 9>"$dir.lock"
  echo "$dir"
}

# sb_make_tree SRC [small|normal]: the source tree and its lists (above).
# Each size is written once per cache folder and version of make_tree.py;
# SRC gets hard links to it (makers only read SRC).
sb_make_tree() {
  local src=$1 size=${2:-normal} photos key tree
  sb_need python3 sha256sum
  photos=$(sb_photos)
  key=$(cat "$SB_HERE/make_tree.py" "$photos"/*.jpg | sha256sum | cut -c1-16)
  tree="$SB_CACHE/tree-$size-$key"
  (
    flock 9
    if [ ! -f "$tree/.done" ]; then
      rm -rf "$tree"
      "$SB_PYTHON" "$SB_HERE/make_tree.py" "$tree" "$size" "$photos" || sb_die "make_tree.py failed"
      touch "$tree/.done"
    fi
  ) 9>"$SB_CACHE/tree-$size.lock"
  rm -rf "$src"
  cp -al "$tree" "$src" 2>/dev/null || cp -a "$tree" "$src" || sb_die "copying the tree failed"
}

# The first line (or field) of a list.
sb_first() { head -n1 "$1" | cut -f"${2:-1}"; }

# sb_play SRC: the maker's vol_* functions in the scoreboard's order.
sb_play() {
  local src=$1 line file vpath
  vol_tree "$src"
  vol_sync
  local n=0
  while IFS=$'\t' read -r file vpath; do
    n=$((n + 1))
    vol_put "$src/$file" "$vpath"
    vol_sync
    if [ $n -eq 2 ]; then
      vol_rm "$(sed -n 1p "$src/.fragment" | cut -f2)"
      vol_sync
    fi
  done <"$src/.fragment"
  vol_rm "$(sb_first "$src/.reuse")"
  vol_sync
  vol_put "$src/$(sb_first "$src/.reuse_with")" "$(sb_first "$src/.reuse_with" 2)"
  vol_sync
  while IFS= read -r line; do
    [ -n "$line" ] && vol_rm "$line"
  done <"$src/.delete_files"
  vol_rmdir "$(sb_first "$src/.delete_folder")"
  vol_sync
}

# sb_manifest WORK SRC [nodelete]: writes WORK/manifest.tsv for a volume
# made by sb_play (or, with nodelete, holding the tree only). A maker whose
# reader must list a path otherwise (a deleted FAT short name) edits the
# file after.
sb_manifest() {
  local work=$1 src=$2 how=${3:-}
  "$SB_PYTHON" - "$src" "$how" >"$work/manifest.tsv" <<'EOF'
import hashlib, os, sys
src, how = sys.argv[1], sys.argv[2]
sums = {}
with open(os.path.join(src, ".sums"), encoding="utf-8") as f:
    for line in f:
        size, sha, path = line.rstrip("\n").split("\t", 2)
        sums[path] = (size, sha)
def lines(name):
    with open(os.path.join(src, name), encoding="utf-8") as f:
        return [l.rstrip("\n") for l in f if l.strip()]
rows = []
tree = [p for p in sums if not p.startswith(".")]
if how == "nodelete":
    rows = [("L", p, p) for p in tree]
else:
    gone = set(lines(".delete_files"))
    folder = lines(".delete_folder")[0].rstrip("/") + "/"
    reuse = lines(".reuse")[0]
    for p in tree:
        state = "D" if p in gone or p.startswith(folder) else ("R" if p == reuse else "L")
        rows.append((state, p, p))
    fa, fb, fc = [l.split("\t") for l in lines(".fragment")]
    rows.append(("R", fa[0], fa[1]))
    rows.append(("L", fb[0], fb[1]))
    rows.append(("L", fc[0], fc[1]))
    rw = lines(".reuse_with")[0].split("\t")
    rows.append(("L", rw[0], rw[1]))
for state, key, path in sorted(rows, key=lambda r: r[2]):
    size, sha = sums[key]
    print("%s\t%s\t%s\t%s" % (state, size, sha, path))
EOF
}
