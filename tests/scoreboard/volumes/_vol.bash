# Steps of the rows of volumes inside pools, containers, RAID and virtual
# disks, and of the rows whose writer takes a folder (sourced after lib.sh).

# vol_* (see lib.sh) on a mounted folder ROOT: the kernel's or a FUSE
# writer's own file system does the work.
sbv_folder_ops() {
  SBV_ROOT=$1
  vol_tree() {
    local e
    for e in "$1"/*; do cp -r "$e" "$SBV_ROOT/" || sb_die "cp failed on $e"; done
  }
  vol_put() { cp "$1" "$SBV_ROOT/$2" || sb_die "cp failed on $2"; }
  vol_rm() { rm "$SBV_ROOT/$1" || sb_die "rm failed on $1"; }
  vol_rmdir() { rm -r "${SBV_ROOT:?}/$1" || sb_die "rm -r failed on $1"; }
  vol_sync() { sync; }
}

# sbv_check_live ROOT WORK: the files the mounted volume lists under ROOT,
# with their bytes, are the manifest's live rows: the volume holds what the
# manifest says before a reader of ours sees it.
sbv_check_live() {
  local root=$1 work=$2
  diff <(awk -F'\t' '$1 == "L" { print $3 "  " $4 }' "$work/manifest.tsv" | LC_ALL=C sort) \
    <(cd "$root" && find . -type f -printf '%P\0' | xargs -0r sha256sum | LC_ALL=C sort) >&2 ||
    sb_die "the mounted volume does not hold the manifest's live files"
}

# sbv_manifest_paths WORK PYTHON_EXPR: rewrites each manifest path p as the
# expression gives it (a folder prefix, a normal form of the names).
sbv_manifest_paths() {
  python3 - "$1/manifest.tsv" "$2" <<'PY' || sb_die "manifest rewrite failed"
import sys, unicodedata
path, expr = sys.argv[1], sys.argv[2]
rows = [l.rstrip("\n").split("\t", 3) for l in open(path, encoding="utf-8") if l.strip()]
with open(path, "w", encoding="utf-8") as f:
    for state, size, sha, p in rows:
        f.write("\t".join([state, size, sha, eval(expr, {"unicodedata": unicodedata, "p": p})]) + "\n")
PY
}

# sbv_ext4 IMAGE MIB TREE SRC WORK: an ext4 volume of MIB MiB in the file
# IMAGE, written by the kernel through a loop mount in the scoreboard's
# order (sb_play), checked against the manifest before it is unmounted.
sbv_ext4() {
  local img=$1 mib=$2 tree=$3 src=$4 work=$5 dev mnt
  sb_need mkfs.ext4 mount umount
  sb_make_tree "$src" "$tree"
  rm -f "$img" && truncate -s "${mib}M" "$img"
  mkfs.ext4 -q -L SCOREBOARD "$img" || sb_die "mkfs.ext4 failed"
  dev=$(sb_loop "$img")
  mnt=$(sb_mountpoint "$work")
  mount "$dev" "$mnt" || sb_die "mount failed"
  sbv_folder_ops "$mnt"
  sb_play "$src"
  sb_manifest "$work" "$src"
  sbv_check_live "$mnt" "$work"
  umount "$mnt" || sb_die "umount failed"
}

# sbv_plain_tree SRC DIR: the tree alone (no lists) in DIR, for writers that
# take a whole folder.
sbv_plain_tree() {
  mkdir -p "$2"
  cp -r "$1"/* "$2/" || sb_die "cp failed"
}
