# Steps of the rows of volumes inside pools, containers, RAID and virtual
# disks, and of the rows whose writer takes a folder (sourced after lib.sh).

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

# sbv_check_image WORK IMAGE: the same check on IMAGE, mounted read-only by
# the kernel (an ext volume, so the journal is not replayed).
sbv_check_image() {
  sb_mount_loop "$1" "$2" -o ro,noload
  sbv_check_live "$SB_MNT" "$1"
  umount "$SB_MNT" || sb_die "umount failed"
}

# sbv_inner WORK ext|fat: the volume a container, RAID set or virtual disk
# holds, made as its own row's maker makes it, in WORK/inner; its manifest
# becomes WORK's. SBV_INNER is its image, relative to WORK.
sbv_inner() {
  local work=$1
  mkdir -p "$work/inner"
  case $2 in
    ext)
      source "$SB_HERE/volumes/_mount.bash"
      source "$SB_HERE/volumes/_ext.bash"
      sb_ext "$work/inner" mkfs.ext4
      SBV_INNER=inner/ext.img
      ;;
    fat)
      source "$SB_HERE/volumes/_fat.bash"
      sb_fat "$work/inner" 32 64 normal
      SBV_INNER=inner/fat32.img
      ;;
    *) sb_die "unknown inner volume $2" ;;
  esac
  mv "$work/inner/manifest.tsv" "$work/manifest.tsv"
  rm -rf "$work/inner/images" "$work/inner/peers" "$work/inner/src"
  [ "$2" = ext ] && sbv_check_image "$work" "$work/$SBV_INNER"
  return 0
}

# sbv_plain_tree SRC DIR: the tree alone (no lists) in DIR, for writers that
# take a whole folder.
sbv_plain_tree() {
  mkdir -p "$2"
  cp -r "$1"/* "$2/" || sb_die "cp failed"
}
