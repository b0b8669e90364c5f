#!/usr/bin/env bash
# A Linux md RAID 5 set of three members (metadata 1.2, left-symmetric,
# 64 KiB chunks) holding ext4 that the kernel wrote through a loop mount.
# This kernel has no md driver, so mdadm cannot assemble a set: the test
# tree's make_md_members stripes the volume, written first as a file, into
# members that `mdadm --examine` must accept. The peers read that file: what
# a reader of the assembled set would see.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_vol.bash"
work=$1
gen=${SB_BUILD:-}/bench/make_md_members
[ -x "$gen" ] || sb_die "make_md_members is not built (SB_BUILD=${SB_BUILD:-unset}; ninja make_md_members)"
sb_need mdadm
sbv_inner "$work" ext
"$gen" 1.2 "$work/$SBV_INNER" "$work" 3 || sb_die "make_md_members failed"
for i in 0 1 2; do
  mdadm --examine "$work/member$i.img" >"$work/examine" 2>&1 || { cat "$work/examine" >&2; sb_die "mdadm --examine refused member $i"; }
  grep -q "Raid Level : raid5" "$work/examine" && grep -q "Raid Devices : 3" "$work/examine" &&
    grep -q "Checksum : .* correct" "$work/examine" || { cat "$work/examine" >&2; sb_die "mdadm --examine: member $i is not what was made"; }
done
rm -f "$work/examine"
printf 'member0.img\nmember1.img\nmember2.img\n' >"$work/images"
echo --detect >"$work/flags"
printf 'fls %s 0\nphotorec %s\n' "$SBV_INNER" "$SBV_INNER" >"$work/peers"
