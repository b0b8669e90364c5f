#!/usr/bin/env bash
# The md RAID 5 of three of md_stale.sh's current state (metadata 1.2) whose
# member 1 serves bad sectors: run.sh serves it through the tests' FUSE file
# (faulty_disk; there is no device-mapper here) while qm-scan reads it, its
# reads failing with EIO in seven runs spread over the member. A reader must
# take those sectors from the other two (every current file byte-exact),
# never zeros in their place, and say where the member failed.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
source "$(dirname "$0")/_md.bash"
work=$1
[ -x "${SB_BUILD:-}/bench/faulty_disk" ] || sb_die "faulty_disk is not built (SB_BUILD=${SB_BUILD:-unset}; ninja faulty_disk)"
sbh_ext_history "$work"
sbh_md "$work" "$work/new.img" "$work"
rm -f "$work/old.img" "$work/new.img"
sbh_md_examine "$work/member0.img" "Events : 1"
sbh_md_examine "$work/member1.img" "Events : 1"
sbh_md_examine "$work/member2.img" "Events : 1"
# Mount folder, image, faults: see run.sh.
echo "failing member1.img --bad 6000:200 --bad 10000:300 --bad 14000:300 --bad 20000:64 --bad 30000:300 --bad 41000:500 --bad 60000:100" >"$work/serve"
printf 'member0.img\nfailing/disk\nmember2.img\n' >"$work/images"
echo --detect >"$work/flags"
