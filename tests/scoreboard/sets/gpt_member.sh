#!/usr/bin/env bash
# A GPT disk of two partitions: p1 a FAT16 volume (mkfs.fat, files written
# by mtools), p2 an LVM2 physical volume whose one group holds a linear
# logical volume of ext4 the kernel wrote (the small tree, deletions and
# all). A reader must list p1's files byte-exact, plus those of the volume
# the group holds. This kernel has no device-mapper, so lvm2 writes the
# label and metadata with activation off on a file the size of p2, the
# volume's bytes are laid on the extents lvm2 reports for it, and the file
# is then written into p2.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_history.bash"
source "$SB_HERE/volumes/_mount.bash"
work=$1
sb_need sgdisk mkfs.fat mcopy mmd mkfs.ext4 pvcreate vgcreate lvcreate lvs pvs vgs vgchange
# The group's volume: ext4 of 32 MiB.
mkdir -p "$work/inner"
truncate -s 32M "$work/inner/ext.img"
mkfs.ext4 -q -F -L scoreboard "$work/inner/ext.img" || sb_die "mkfs.ext4 failed"
sb_mount_loop "$work/inner" "$work/inner/ext.img"
sb_mounted "$work/inner" small "$work/inner/ext.img"
mv "$work/inner/manifest.tsv" "$work/manifest.tsv"
sbv_check_image "$work" "$work/inner/ext.img"
# p1's files: scans and phone photos.
mkdir -p "$work/p1/Scans" "$work/p1/DCIM/101PHONE"
"$SB_PYTHON" - "$work/p1/Scans" <<'PY' || sb_die "making p1's files failed"
import os, random, sys
rng = random.Random(9201)
for i in range(12):
    with open(os.path.join(sys.argv[1], "scan %02d.pdf" % (i + 1)), "wb") as f:
        f.write(b"%PDF-1.4\n" + rng.randbytes(rng.randint(2000, 200 * 1024)))
PY
photos=$(sb_photos)
mapfile -t jpgs < <(ls "$photos"/*.jpg | LC_ALL=C sort)
for i in 1 2 3 4 5 6; do
  sbh_photo "${jpgs[$((i * 3))]}" "$work/p1/DCIM/101PHONE/PXL_$i.jpg" "phone $i"
done
(cd "$work/p1" && find . -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 sha256sum -- |
  while read -r sha path; do printf 'L\t%s\t%s\t%s\n' "$(stat -c %s "$path")" "$sha" "$path"; done) >>"$work/manifest.tsv"
export MTOOLSRC=/dev/null
truncate -s 16M "$work/p1.img"
mkfs.fat -F 16 -h 2048 -n PHONE "$work/p1.img" >/dev/null || sb_die "mkfs.fat failed"
mmd -i "$work/p1.img" ::/Scans ::/DCIM ::/DCIM/101PHONE || sb_die "mmd failed"
(cd "$work/p1" && find . -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 -I{} mcopy -i "$work/p1.img" {} "::/{}") || sb_die "mcopy failed"
# p2: the physical volume, the size of the partition.
truncate -s 56M "$work/disk.img"
sgdisk -n 1:2048:+16M -t 1:0700 -c 1:phone -n 2:0:0 -t 2:8e00 -c 2:lvm "$work/disk.img" >/dev/null 2>&1 ||
  sb_die "sgdisk failed"
sgdisk -v "$work/disk.img" | grep -q "No problems found" || sb_die "sgdisk -v finds problems"
p2=$(sgdisk -i 2 "$work/disk.img" | awk '/^First sector/ { f = $3 } /^Last sector/ { l = $3 } END { print f, l }')
read -r p2_first p2_last <<<"$p2"
truncate -s $(((p2_last - p2_first + 1) * 512)) "$work/pv.img"
dev=$(sb_loop "$work/pv.img")
vg=$(sb_tag vg)
cfg="devices { filter = [ \"a|^$dev\$|\", \"r|.*|\" ] use_devicesfile = 0 hints = \"none\" }
     global { activation = 0 } backup { backup = 0 archive = 0 }"
export LVM_SUPPRESS_FD_WARNINGS=1
lvm_q() { "$@" --config "$cfg" 2> >(grep -v "Activation disabled\|not zeroed\|NOT backed up" >&2); }
lvm_q pvcreate -q "$dev" >/dev/null || sb_die "pvcreate failed"
lvm_q vgcreate -q "$vg" "$dev" >/dev/null || sb_die "vgcreate failed"
lvm_q lvcreate -q -an -Zn -L 32m -n data "$vg" >/dev/null || sb_die "lvcreate failed"
ranges=$(lvm_q lvs --segments --noheadings --units b --nosuffix -o seg_pe_ranges "$vg/data" | tr -d ' ')
pe_start=$(lvm_q pvs --noheadings --units b --nosuffix -o pe_start "$dev" | tr -d ' ')
extent=$(lvm_q vgs --noheadings --units b --nosuffix -o vg_extent_size "$vg" | tr -d ' ')
lvm_q vgchange -q -an "$vg" >/dev/null || sb_die "vgchange failed"
first=${ranges##*:}
first=${first%-*}
[[ "$ranges" != *" "* && "$first" =~ ^[0-9]+$ ]] || sb_die "the volume is not one run of extents: $ranges"
dd if="$work/inner/ext.img" of="$work/pv.img" bs=1M seek=$((pe_start + first * extent)) oflag=seek_bytes \
  conv=notrunc status=none || sb_die "laying the volume failed"
dd if="$work/p1.img" of="$work/disk.img" bs=1M seek=1 conv=notrunc status=none || sb_die "writing p1 failed"
dd if="$work/pv.img" of="$work/disk.img" bs=1M seek=$((p2_first * 512)) oflag=seek_bytes conv=notrunc status=none ||
  sb_die "writing p2 failed"
rm -rf "$work/inner" "$work/p1" "$work/p1.img" "$work/pv.img"
LC_ALL=C sort -t$'\t' -k4,4 -o "$work/manifest.tsv" "$work/manifest.tsv"
echo disk.img >"$work/images"
echo --detect >"$work/flags"
