#!/usr/bin/env bash
# A camera card re-formatted: a 64 MiB FAT32 (mkfs.fat; 512-byte clusters,
# as FAT32 needs 65525 clusters at least and 4 KiB ones would take a card
# of 256 MiB) where the camera wrote 24 photos into DCIM/100CANON and deleted two, then
# `mkfs.fat -F 16 -s 32` over it (16 KiB clusters), the camera's folders
# made again and 6 new photos taken, numbered from IMG_0001 again. mtools
# writes as the camera would. The old photos are D rows of their paths: a
# reader must list them right, or mark them `!`, or carve them, never show
# other bytes under their names.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
work=$1
sb_need mkfs.fat mcopy mmd mdel
export MTOOLSRC=/dev/null
photos=$(sb_photos)
mapfile -t jpgs < <(ls "$photos"/*.jpg | LC_ALL=C sort)
img="$work/card.img"
truncate -s 64M "$img"
mkfs.fat -F 32 -s 1 -n CANON "$img" >/dev/null || sb_die "mkfs.fat -F 32 failed"
mmd -i "$img" ::/DCIM ::/DCIM/100CANON || sb_die "mmd failed"
mkdir -p "$work/shots"
: >"$work/manifest.tsv"
shot() {  # shot STATE INDEX PHOTO TEXT
  local name f
  name=$(printf 'IMG_%04d.JPG' "$2")
  f="$work/shots/$4-$name"
  sbh_photo "${jpgs[$3]}" "$f" "$4 $name"
  mcopy -i "$img" "$f" "::/DCIM/100CANON/$name" || sb_die "mcopy failed on $name"
  # The reader shows a short name's extension in lower case.
  printf '%s\t%s\t%s\tDCIM/100CANON/%s\n' "$1" "$(stat -c %s "$f")" "$(sha256sum <"$f" | cut -c1-64)" "${name%.JPG}.jpg" >>"$work/manifest.tsv"
}
for i in $(seq 1 24); do shot D "$i" $(((i - 1) % ${#jpgs[@]})) old; done
mdel -i "$img" ::/DCIM/100CANON/IMG_0003.JPG ::/DCIM/100CANON/IMG_0010.JPG || sb_die "mdel failed"
mkfs.fat -F 16 -s 32 -n CANON "$img" >/dev/null || sb_die "mkfs.fat -F 16 failed"
mmd -i "$img" ::/DCIM ::/DCIM/100CANON ::/MISC || sb_die "mmd failed"
for i in $(seq 1 6); do shot L "$i" $(((i * 5 + 2) % ${#jpgs[@]})) new; done
# The card holds what the manifest's current rows say.
mkdir -p "$work/check"
mcopy -s -i "$img" ::/DCIM "$work/check/" || sb_die "mcopy of the card failed"
for f in "$work"/check/DCIM/100CANON/*.JPG; do mv "$f" "${f%.JPG}.jpg"; done
sbv_check_live "$work/check" "$work"
rm -rf "$work/shots" "$work/check"
LC_ALL=C sort -t$'\t' -k4,4 -k1,1 -o "$work/manifest.tsv" "$work/manifest.tsv"
echo card.img >"$work/images"
