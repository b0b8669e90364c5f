#!/usr/bin/env bash
# The md RAID 5 of three of md_stale.sh's current state (metadata 1.2) with
# member 1 copied to a quarter of its length, as a disk that failed while
# it was imaged leaves it. What lies past its end is that member's missing
# sectors: a reader must rebuild them from the other two (every current
# file byte-exact), never read zeros in their place, and say the member is
# cut short.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
source "$(dirname "$0")/_md.bash"
work=$1
sbh_ext_history "$work"
sbh_md "$work" "$work/new.img" "$work"
rm -f "$work/old.img" "$work/new.img"
size=$(stat -c %s "$work/member1.img")
head -c $((size / 4)) "$work/member1.img" >"$work/member1.cut" || sb_die "cutting member 1 failed"
mv "$work/member1.cut" "$work/member1.img"
sbh_md_examine "$work/member0.img" "Events : 1"
sbh_md_examine "$work/member1.img" "Events : 1"
sbh_md_examine "$work/member2.img" "Events : 1"
printf 'member0.img\nmember1.img\nmember2.img\n' >"$work/images"
echo --detect >"$work/flags"
