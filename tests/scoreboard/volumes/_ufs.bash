# UFS written by makefs from a folder (sourced after lib.sh).
#   sb_ufs WORK VERSION ORDER     VERSION 1 or 2, ORDER le or be
# makefs cannot delete: live files only. UFS2 gets 64 KiB blocks, which put
# its superblock 64 KiB in as FreeBSD's newfs does (with makefs's own smaller
# default it stays at 8 KiB, where fls does not look).
sb_ufs() {
  local work=$1 version=$2 order=$3 opts=version=$2
  sb_need makefs
  [ "$version" = 2 ] && opts+=,bsize=65536,fsize=8192
  sb_make_tree "$work/src" normal
  sbv_plain_tree "$work/src" "$work/tree"
  makefs -t ffs -B "$order" -o "$opts" -s 64m "$work/ufs.img" "$work/tree" >/dev/null ||
    sb_die "makefs failed"
  rm -rf "${work:?}/tree"
  sb_manifest "$work" "$work/src" nodelete
  echo ufs.img >"$work/images"
  printf 'fls ufs.img 0\nphotorec ufs.img\n' >"$work/peers"
}
