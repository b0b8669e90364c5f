#!/usr/bin/env bash
# A Linux md RAID 5 of three (metadata 1.2) one of whose members dropped out
# earlier: members 0 and 2 hold the set as it is now (events 9, the device
# of role 1 marked faulty), member 1 an older copy of the whole set (events
# 1, every role active) from before the user's later session (sbh_change).
# A reader must read the set degraded from the fresh members: every current
# file byte-exact, nothing of the older state shown as current.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
source "$(dirname "$0")/_md.bash"
work=$1
sbh_ext_history "$work"
sbh_md "$work" "$work/old.img" "$work/old"
sbh_md "$work" "$work/new.img" "$work"
mv "$work/old/member1.img" "$work/member1.img"
rm -rf "$work/old" "$work/old.img" "$work/new.img"
sbh_md_later "$work/member0.img" 9 1
sbh_md_later "$work/member2.img" 9 1
sbh_md_examine "$work/member0.img" "Events : 9" "Array State : A\.A"
sbh_md_examine "$work/member2.img" "Events : 9" "Array State : A\.A"
sbh_md_examine "$work/member1.img" "Events : 1" "Array State : AAA"
printf 'member0.img\nmember1.img\nmember2.img\n' >"$work/images"
echo --detect >"$work/flags"
