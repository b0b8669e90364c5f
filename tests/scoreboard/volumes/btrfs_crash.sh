#!/usr/bin/env bash
# Btrfs written by the kernel, the image taken as a crash leaves it: after
# the scoreboard's steps (each committed), files are written with fsync and
# others removed with their folder fsync'd, and the image is copied while
# still mounted, with its superblocks as the last fsync left them (a sync
# anywhere on the machine commits and drops the log tree; see
# fixtures/btrfs_supers.py). The last of those changes are only in the log
# tree (the maker checks that, and makes the volume again when a sync
# elsewhere came amid them); the manifest is the volume as the kernel's
# mount replays it (the maker checks that on a copy): the new files live,
# the removed ones deleted.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
source "$(dirname "$0")/_vol.bash"
work=$1
sb_need mkfs.btrfs btrfs mount umount losetup
sb_make_tree "$work/src" normal
SB_MNT=$(sb_mountpoint "$work")
for attempt in 1 2 3 4 5 6; do
rm -f "$work/btrfs.img" "$work/supers"
truncate -s 128M "$work/btrfs.img"
mkfs.btrfs -q -f -L scoreboard "$work/btrfs.img" >/dev/null || sb_die "mkfs.btrfs failed"
dev=$(sb_loop "$work/btrfs.img")
# The maker's syncs are its only commits (see btrfs.sh); nodiscard: the
# copy keeps blocks that a commit amid it frees, which the kernel would
# otherwise trim from the image after a while.
mount -o commit=300,nodiscard "$dev" "$SB_MNT" || sb_die "mount failed"
sb_play "$work/src"
sb_manifest "$work" "$work/src"
"$SB_PYTHON" - "$SB_MNT" "$work/manifest.tsv" "$SB_HERE/../fixtures" "$work/btrfs.img" "$work/supers" <<'PY' ||
import hashlib, os, random, sys
mnt, manifest, fixtures, img, saved = sys.argv[1:]
sys.path.insert(0, fixtures)
import btrfs_supers
rows = [l.rstrip("\n").split("\t", 3) for l in open(manifest, encoding="utf-8") if l.strip()]
# Six live files of one folder that keeps others, removed one by one.
live = [r for r in rows if r[0] == "L" and "/" in r[3]]
folder = sorted({os.path.dirname(r[3]) for r in live},
                key=lambda d: -sum(1 for r in live if os.path.dirname(r[3]) == d))[0]
gone = [r for r in live if os.path.dirname(r[3]) == folder][:6]
for r in gone:
    os.unlink(os.path.join(mnt, r[3]))
    r[0] = "D"
fd = os.open(os.path.join(mnt, folder), os.O_RDONLY)
os.fsync(fd)
os.close(fd)
with open(img + ".gone", "w", encoding="utf-8") as f:
    for r in gone:
        f.write(os.path.basename(r[3]) + "\n")
# Ten new files, each fsync'd, in a new folder fsync'd too.
rng = random.Random(4242)
new = [rng.randbytes(rng.randint(3000, 200000)) for i in range(10)]
os.mkdir(os.path.join(mnt, "Crash"))
for i, data in enumerate(new):
    fd = os.open(os.path.join(mnt, "Crash/new%02d.bin" % i), os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
fd = os.open(os.path.join(mnt, "Crash"), os.O_RDONLY)
os.fsync(fd)
os.close(fd)
btrfs_supers.keep(img, saved)
for i, data in enumerate(new):
    rows.append(["L", str(len(data)), hashlib.sha256(data).hexdigest(), "Crash/new%02d.bin" % i])
with open(manifest, "w", encoding="utf-8") as f:
    for r in sorted(rows, key=lambda r: r[3]):
        f.write("\t".join(r) + "\n")
PY
  sb_die "the crash steps failed"
# No sync: a commit would write the log's changes home and drop the log.
cp --sparse=always "$work/btrfs.img" "$work/crash.img" || sb_die "copying the image failed"
sb_unmount
# The copy has the volume's id: the kernel must forget this device first.
btrfs device scan --forget "$dev" >/dev/null 2>&1 || true
losetup -d "$dev" || sb_die "losetup -d failed"
"$SB_PYTHON" "$SB_HERE/../fixtures/btrfs_supers.py" put "$work/crash.img" "$work/supers" ||
  sb_die "putting the superblocks back failed"
mv "$work/crash.img" "$work/btrfs.img"
# The state asked for: a log tree to replay, without which the last new
# file is not on the volume.
state=ok
btrfs inspect-internal dump-super "$work/btrfs.img" | awk '$1 == "log_root" {exit $2 == 0}' || state="no log tree"
btrfs inspect-internal dump-tree -t 5 "$work/btrfs.img" >"$work/fstree.txt" || state="the file tree could not be dumped"
grep -q '^[[:space:]]*name: new09\.bin$' "$work/fstree.txt" && state="Crash/new09.bin committed"
# The removals too are only in the log: a commit amid them writes them home
# and frees their blocks for the new files, which is another state.
while IFS= read -r name; do
  awk -v n="name: $name" '{ sub(/^[ \t]+/, "") } $0 == n { f = 1 } END { exit !f }' "$work/fstree.txt" ||
    state="the removal of $name committed"
done <"$work/btrfs.img.gone"
rm -f "$work/fstree.txt"
[ "$state" = ok ] && break
echo "btrfs_crash: $state (a commit came amid the crash steps, making $attempt)" >&2
[ "$attempt" -lt 6 ] || sb_die "no making of six held the crash state"
done
# The oracle: the kernel's mount of a copy replays the log.
cp --sparse=always "$work/btrfs.img" "$work/replayed.img"
dev=$(sb_loop "$work/replayed.img")
mount "$dev" "$SB_MNT" || sb_die "mount of the copy failed"
sbv_check_live "$SB_MNT" "$work"
umount "$SB_MNT" || sb_die "umount failed"
btrfs device scan --forget "$dev" >/dev/null 2>&1 || true
rm -f "$work/replayed.img"
echo btrfs.img >"$work/images"
echo "photorec btrfs.img" >"$work/peers"
