#!/usr/bin/env bash
# The md RAID 5 of three of md_stale.sh's current state with member 1 dead
# (absent), run through the RAID parameter search as a user whose set's
# metadata was not recognised would: `--raid-search linux` over the two
# members left. Files must come right or marked `!`, never wrong.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
source "$(dirname "$0")/_md.bash"
work=$1
sbh_ext_history "$work"
sbh_md "$work" "$work/new.img" "$work"
rm -f "$work/old.img" "$work/new.img" "$work/member1.img"
sbh_md_examine "$work/member0.img" "Events : 1"
sbh_md_examine "$work/member2.img" "Events : 1"
printf 'member0.img\nmember2.img\n' >"$work/images"
echo --raid-search linux >"$work/flags"
