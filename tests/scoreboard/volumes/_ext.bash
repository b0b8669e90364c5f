# ext2, ext3 and ext4 written by the kernel on a 64 MiB image (sourced
# after lib.sh and _mount.bash; container rows take their inner volume
# from it).
#   sb_ext WORK MKFS [MKFS OPTIONS...]
sb_ext() {
  local work=$1 mkfs=$2
  shift 2
  sb_kernel "$work" ext.img 64M "fls photorec" "$mkfs" -q -F -L scoreboard "$@"
}
