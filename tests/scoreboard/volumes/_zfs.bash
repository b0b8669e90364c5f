# ZFS pools written by zfs-fuse on file vdevs (sourced after lib.sh,
# _vol.bash and _mount.bash).
#   sb_zfs WORK LAYOUT     LAYOUT disk, mirror, raidz or stripe
# Each vdev is a 128 MiB file d0.img, d1.img ...; the tree goes into the
# child dataset home/user, and the reader lists a child dataset's files under
# the dataset's path, so the manifest's paths start with home/user/.
source "$SB_HERE/../fixtures/zfs_fuse_daemon.sh"
sb_zfs() {
  local work=$1 layout=$2 name mnt v
  sb_need zfs-fuse zpool zfs
  local vdevs=()
  case $layout in
    disk) vdevs=("$work/d0.img") ;;
    mirror) vdevs=(mirror "$work/d0.img" "$work/d1.img") ;;
    raidz) vdevs=(raidz "$work/d0.img" "$work/d1.img" "$work/d2.img") ;;
    stripe) vdevs=("$work/d0.img" "$work/d1.img") ;;
    *) sb_die "unknown ZFS layout $layout" ;;
  esac
  sb_make_tree "$work/src" small
  name=$(sb_tag zfs)
  zfs_fuse_up || sb_die "no zfs-fuse daemon"
  sb_on_exit zfs_fuse_down
  mnt=$(sb_mountpoint "$work")
  sb_on_exit "timeout 60 zpool destroy -f $name"
  for v in "${vdevs[@]}"; do case $v in mirror | raidz) ;; *) truncate -s 128M "$v" ;; esac; done
  timeout 120 zpool create -f -m "$mnt" "$name" "${vdevs[@]}" 2>/dev/null || sb_die "zpool create failed"
  timeout 120 zfs create -p "$name/home/user" || sb_die "zfs create failed"
  SB_MNT=$mnt/home/user
  # A sync through FUSE need not reach zfs-fuse's disks: the tree must be in
  # a committed transaction group before its files are deleted, so that an
  # older uberblock still reaches them, and only an export is sure to commit.
  SBV_ZFS_SYNCED=0
  vol_sync() {
    [ $SBV_ZFS_SYNCED -eq 1 ] && return 0
    SBV_ZFS_SYNCED=1
    timeout 120 zpool export "$name" || sb_die "zpool export failed"
    timeout 120 zpool import -d "$work" "$name" || sb_die "zpool import failed"
  }
  sb_play "$work/src"
  sb_manifest "$work" "$work/src"
  sbv_manifest_paths "$work" '"home/user/" + p'
  sbv_check_live "$mnt" "$work"
  timeout 120 zpool export "$name" || sb_die "zpool export failed"
  for v in "${vdevs[@]}"; do case $v in mirror | raidz) ;; *) echo "${v#"$work/"}" ;; esac; done >"$work/images"
  [ "$layout" = disk ] || echo --detect >"$work/flags"
  echo "photorec d0.img" >"$work/peers"
}
