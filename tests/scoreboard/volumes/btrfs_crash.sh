#!/usr/bin/env bash
# Btrfs written by the kernel, the image taken as a crash leaves it: after
# the scoreboard's steps (each committed), files are written with fsync and
# others removed with their folder fsync'd, and the image is copied while
# still mounted, before the next commit. Those changes are only in the log
# tree; the manifest is the volume as the kernel's mount replays it (the
# maker checks that on a copy): the new files live, the removed ones
# deleted.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_mount.bash"
source "$(dirname "$0")/_vol.bash"
work=$1
sb_need mkfs.btrfs btrfs mount umount losetup
truncate -s 128M "$work/btrfs.img"
mkfs.btrfs -q -f -L scoreboard "$work/btrfs.img" >/dev/null || sb_die "mkfs.btrfs failed"
dev=$(sb_loop "$work/btrfs.img")
SB_MNT=$(sb_mountpoint "$work")
# The maker's syncs are its only commits (see btrfs.sh).
mount -o commit=300 "$dev" "$SB_MNT" || sb_die "mount failed"
sb_make_tree "$work/src" normal
sb_play "$work/src"
sb_manifest "$work" "$work/src"
"$SB_PYTHON" - "$SB_MNT" "$work/manifest.tsv" <<'PY' || sb_die "the crash steps failed"
import hashlib, os, random, sys
mnt, manifest = sys.argv[1], sys.argv[2]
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
# Ten new files, each fsync'd, in a new folder fsync'd too.
rng = random.Random(4242)
os.mkdir(os.path.join(mnt, "Crash"))
for i in range(10):
    data = rng.randbytes(rng.randint(3000, 200000))
    path = "Crash/new%02d.bin" % i
    fd = os.open(os.path.join(mnt, path), os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    rows.append(["L", str(len(data)), hashlib.sha256(data).hexdigest(), path])
fd = os.open(os.path.join(mnt, "Crash"), os.O_RDONLY)
os.fsync(fd)
os.close(fd)
with open(manifest, "w", encoding="utf-8") as f:
    for r in sorted(rows, key=lambda r: r[3]):
        f.write("\t".join(r) + "\n")
PY
# No sync: a commit would write the log's changes home and drop the log.
cp --sparse=always "$work/btrfs.img" "$work/crash.img" || sb_die "copying the image failed"
sb_unmount
# The copy has the volume's id: the kernel must forget this device first.
btrfs device scan --forget "$dev" >/dev/null 2>&1 || true
losetup -d "$dev" || sb_die "losetup -d failed"
mv "$work/crash.img" "$work/btrfs.img"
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
