# Volumes the kernel or a FUSE driver writes through a mount (sourced by
# the makers after lib.sh). The maker makes the empty volume, mounts it on
# SB_MNT and calls sb_mounted; sb_unmount ends the mount before the image
# is read.
vol_tree() { cp -r "$1"/* "$SB_MNT/" || sb_die "copying the tree failed"; }
vol_put() { cp "$1" "$SB_MNT/$2" || sb_die "writing $2 failed"; }
vol_rm() { rm "$SB_MNT/$1" || sb_die "deleting $1 failed"; }
vol_rmdir() { rm -r "$SB_MNT/$1" || sb_die "deleting $1 failed"; }
# Each step reaches the volume before the next: a file written and deleted
# at once would otherwise never get its clusters (delayed allocation).
vol_sync() { sync -f "$SB_MNT" || sync; }

# sb_mount_loop WORK IMAGE [MOUNT OPTIONS...]: a kernel mount over a loop device.
sb_mount_loop() {
  local work=$1 img=$2 dev
  shift 2
  dev=$(sb_loop "$img")
  SB_MNT=$(sb_mountpoint "$work")
  mount "$@" "$dev" "$SB_MNT" || sb_die "mount of $img failed"
}

# sb_unmount: ends the mount (a FUSE driver writes its last blocks then).
sb_unmount() {
  umount "$SB_MNT" || sb_die "umount failed"
}

# sb_times WORK ROOT: times.tsv, the modification time (whole seconds) the
# mounted volume under ROOT shows for each file, by its path.
sb_times() {
  (cd "$2" && find . -type f -printf '%P\t%Ts\n') | LC_ALL=C sort >"$1/times.tsv" || sb_die "listing the times failed"
}

# sb_mounted WORK TREE IMAGE...: the tree and its deletions through the
# mount on SB_MNT, then the lists (times.tsv too when SB_TIMES is set).
sb_mounted() {
  local work=$1 tree=$2
  shift 2
  sb_make_tree "$work/src" "$tree"
  sb_play "$work/src"
  [ -n "${SB_TIMES:-}" ] && sb_times "$work" "$SB_MNT"
  sb_unmount
  sb_manifest "$work" "$work/src"
  local img
  : >"$work/images"
  for img in "$@"; do echo "${img#"$work/"}" >>"$work/images"; done
}

# sb_kernel WORK IMAGE SIZE PEERS MKFS [MKFS OPTIONS...]: an empty image of
# SIZE made by MKFS (its options before the image), written by the kernel
# through a loop mount (with the options in SB_MOUNT_OPTIONS, if set);
# PEERS the peers that read it (fls, photorec).
sb_kernel() {
  local work=$1 img="$1/$2" size=$3 peers=$4 mkfs=$5 peer
  shift 5
  sb_need "$mkfs" mount umount losetup
  truncate -s "$size" "$img"
  "$mkfs" "$@" "$img" >/dev/null || sb_die "$mkfs failed"
  sb_mount_loop "$work" "$img" ${SB_MOUNT_OPTIONS:+-o "$SB_MOUNT_OPTIONS"}
  sb_mounted "$work" normal "$img"
  : >"$work/peers"
  for peer in $peers; do
    case $peer in
      fls) echo "fls ${img#"$work/"} 0" ;;
      *) echo "$peer ${img#"$work/"}" ;;
    esac >>"$work/peers"
  done
}
