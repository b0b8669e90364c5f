# LVM2 volume groups written by lvm2 on loop devices (sourced after lib.sh
# and _vol.bash).
#   sb_lvm WORK linear|striped
# Two 64 MiB physical volumes pv0.img and pv1.img hold one group; its one
# logical volume runs from the first into the second (linear: ext4 written
# by the kernel) or lies over both in 64 KiB stripes (striped: FAT32 written
# by mtools). This kernel has no device-mapper, so lvm2 writes the labels
# and metadata with activation off and the volume's bytes, written first as
# a file, are laid on the extents lvm2 reports for it. The peers read that
# file: what a reader of the activated volume would see.
sb_lvm() {
  local work=$1 kind=$2
  sb_need pvcreate vgcreate lvcreate lvs pvs vgs vgchange
  [ "$kind" = linear ] || [ "$kind" = striped ] || sb_die "unknown LVM layout $kind"
  local inner
  if [ "$kind" = linear ]; then sbv_inner "$work" ext; else sbv_inner "$work" fat; fi
  inner=$SBV_INNER
  truncate -s 64M "$work/pv0.img" "$work/pv1.img"
  local d0 d1 vg cfg
  d0=$(sb_loop "$work/pv0.img")
  d1=$(sb_loop "$work/pv1.img")
  vg=$(sb_tag vg)
  # Only our two devices, no activation, no backup copies under /etc/lvm.
  cfg="devices { filter = [ \"a|^$d0\$|\", \"a|^$d1\$|\", \"r|.*|\" ] use_devicesfile = 0 hints = \"none\" }
       global { activation = 0 } backup { backup = 0 archive = 0 }"
  export LVM_SUPPRESS_FD_WARNINGS=1
  lvm_q() { "$@" --config "$cfg" 2> >(grep -v "Activation disabled\|not zeroed\|NOT backed up" >&2); }
  lvm_q pvcreate -q "$d0" "$d1" >/dev/null || sb_die "pvcreate failed"
  lvm_q vgcreate -q "$vg" "$d0" "$d1" >/dev/null || sb_die "vgcreate failed"
  local size stripes=()
  size=$(stat -c %s "$work/$inner")
  [ "$kind" = striped ] && stripes=(-i 2 -I 64k)
  lvm_q lvcreate -q -an -Zn "${stripes[@]}" -L "${size}b" -n data "$vg" >/dev/null || sb_die "lvcreate failed"
  lvm_q lvs --segments --noheadings --separator '|' --units b --nosuffix \
    -o seg_start_pe,seg_size_pe,stripes,stripe_size,seg_pe_ranges "$vg/data" >"$work/segments" ||
    sb_die "lvs failed"
  lvm_q pvs --noheadings --separator '|' --units b --nosuffix -o pv_name,pe_start \
    "$d0" "$d1" >"$work/pvs" || sb_die "pvs failed"
  local extent
  extent=$(lvm_q vgs --noheadings --units b --nosuffix -o vg_extent_size "$vg" | tr -d ' ')
  lvm_q vgchange -q -an "$vg" >/dev/null || sb_die "vgchange failed"
  "$SB_PYTHON" "$SB_HERE/../support/lay_lvm.py" "$work/$inner" "$work/segments" "$work/pvs" "$extent" \
    "$d0=$work/pv0.img" "$d1=$work/pv1.img" || sb_die "laying the volume on its extents failed"
  rm -f "$work/segments" "$work/pvs"
  printf 'pv0.img\npv1.img\n' >"$work/images"
  echo --detect >"$work/flags"
  printf 'fls %s 0\nphotorec %s\n' "$inner" "$inner" >"$work/peers"
}
