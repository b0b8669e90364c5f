# Linux md RAID 5 sets of three members for the second table (sourced after
# lib.sh and _history.bash). This kernel has no md driver, so mdadm cannot
# assemble a set: the test tree's make_md_members stripes a volume, written
# first as a file, into members that `mdadm --examine` must accept.

# sbh_md WORK SOURCE OUTDIR: OUTDIR/member0.img ... member2.img (md 1.2)
# holding SOURCE.
sbh_md() {
  local work=$1 source=$2 out=$3 gen=${SB_BUILD:-}/bench/make_md_members
  [ -x "$gen" ] || sb_die "make_md_members is not built (SB_BUILD=${SB_BUILD:-unset}; ninja make_md_members)"
  sb_need mdadm
  mkdir -p "$out"
  "$gen" 1.2 "$source" "$out" 3 || sb_die "make_md_members failed"
}

# sbh_md_examine IMAGE PATTERN...: mdadm --examine must accept IMAGE as a
# member of a RAID 5 of three and print every PATTERN (grep -E).
sbh_md_examine() {
  local img=$1 out
  shift
  out=$(mdadm --examine "$img" 2>&1) || { echo "$out" >&2; sb_die "mdadm --examine refused $img"; }
  local p
  for p in "Raid Level : raid5" "Raid Devices : 3" "Checksum : .* correct" "$@"; do
    grep -Eq "$p" <<<"$out" || { echo "$out" >&2; sb_die "mdadm --examine of $img: no \"$p\""; }
  done
}

# sbh_md_later IMAGE EVENTS FAULTY_ROLE: the 1.2 superblock of IMAGE as md
# writes it once a member has failed: the event count and update time
# moved on, the role table marking FAULTY_ROLE's device faulty (0xfffe),
# the checksum written again.
sbh_md_later() {
  "$SB_PYTHON" - "$@" <<'PY' || sb_die "updating the superblock of $1 failed"
import struct, sys
path, events, faulty = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "r+b") as f:
    f.seek(4096)
    sb = bytearray(f.read(1024))
    assert struct.unpack_from("<I", sb, 0)[0] == 0xA92B4EFC
    max_dev = struct.unpack_from("<I", sb, 220)[0]
    struct.pack_into("<Q", sb, 192, struct.unpack_from("<Q", sb, 192)[0] + 86400)
    struct.pack_into("<Q", sb, 200, events)
    struct.pack_into("<H", sb, 256 + 2 * faulty, 0xFFFE)
    struct.pack_into("<I", sb, 216, 0)
    size = 256 + 2 * max_dev
    total = sum(struct.unpack_from("<%dI" % (size // 4), sb, 0))
    struct.pack_into("<I", sb, 216, ((total & 0xFFFFFFFF) + (total >> 32)) & 0xFFFFFFFF)
    f.seek(4096)
    f.write(sb)
PY
}
