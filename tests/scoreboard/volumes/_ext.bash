# ext2, ext3 and ext4 written by the kernel (sourced after lib.sh and _mount.bash).
#   sb_ext WORK MKFS [MKFS OPTIONS...]
sb_ext() {
  local work=$1 mkfs=$2
  shift 2
  sb_need "$mkfs" mount umount losetup
  local img="$work/ext.img"
  truncate -s 64M "$img"
  "$mkfs" -q -F -L scoreboard "$@" "$img" >/dev/null || sb_die "$mkfs failed"
  sb_mount_loop "$work" "$img"
  sb_mounted "$work" normal "$img"
  printf 'fls ext.img 0\nphotorec ext.img\n' >"$work/peers"
}
