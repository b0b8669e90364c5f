"""Btrfs writers beyond one plain device: a raid1 volume over two devices
(data and metadata mirrored, both images given to qm-scan, which joins
them by their superblocks), and a volume whose folders are subvolumes and
snapshots (a made folder may be a new subvolume or a snapshot of one,
read-only or not; a removed one is deleted as a subvolume). A snapshot's
files are paths of their own in the model, holding what their source held
when it was taken.
"""
import os
import shutil
import subprocess

from . import check as check_mod
from . import writers as writers_mod
from .writers import MiB, WriterKind, WriterFailed, run, walk_view


class Only:
    """A writer's no_wraps: every wrap but these."""

    def __init__(self, *keep):
        self.keep = keep

    def __contains__(self, wrap):
        return wrap not in self.keep


# ---------------------------------------------------------------- subvolumes

def decorate(rng, ops):
    """Marks some folders made as subvolumes, some as snapshots (of a
    subvolume picked when the history is played); a snapshot is read-only
    only when no later operation writes under it."""
    for i, op in enumerate(ops):
        if op[0] != "mkdir":
            continue
        r = rng.random()
        if r < 0.4:
            op.append("subvol")
        elif r < 0.75:
            under = op[1] + "/"
            later = any(len(o) > 1 and any(isinstance(x, str) and x.startswith(under) for x in o[1:3])
                        for o in ops[i + 1:])
            op += ["snapshot", rng.random(), (not later) and rng.random() < 0.5]


def _inside(path, folder):
    return folder == "" or path == folder or path.startswith(folder + "/")


def _rel(path, folder):
    return path if folder == "" else path[len(folder) + 1:]


def _btrfs(*args):
    run(["btrfs"] + list(args))


def _do_subvol(player, root, op):
    subvols = player.__dict__.setdefault("subvols", set())
    kind = op[0]
    model = player.model
    if kind == "mkdir" and len(op) > 2 and op[2] == "subvol":
        _btrfs("subvolume", "create", os.path.join(root, op[1]))
        subvols.add(op[1])
    elif kind == "mkdir" and len(op) > 2 and op[2] == "snapshot":
        _, path, _, pick, ro = op[:5]
        sources = [""] + sorted(subvols)
        src = sources[min(int(pick * len(sources)), len(sources) - 1)]
        _btrfs("subvolume", "snapshot", *(["-r"] if ro else []), os.path.join(root, src) if src else root,
               os.path.join(root, path))
        # What the snapshot holds: its source's files and folders, but not
        # those of subvolumes nested in it (they show as empty folders).
        nested = [s for s in subvols if s != src and _inside(s, src)]
        for f, data in sorted(model.files.items()):
            if _inside(f, src) and not any(_inside(f, s) for s in nested) and not _inside(f, path):
                model.put(path + "/" + _rel(f, src), data)
        for d in sorted(model.dirs):
            if d and d != src and d != path and _inside(d, src) and \
                    not any(_inside(d, s) and d != s for s in nested) and not _inside(d, path):
                model.dirs.add(path + "/" + _rel(d, src))
        subvols.add(path)
        player.played.notes.append("%s: a%s snapshot of %s" % (path, " read-only" if ro else "", src or "the top"))
        # A snapshot is taken by a commit of the whole volume.
        player.durable = dict(model.files)
    elif kind == "rmdir":
        # Subvolumes go as such, the deepest first; the rest of the folder
        # as files and folders.
        for s in sorted((s for s in subvols if _inside(s, op[1])), key=lambda s: -s.count("/")):
            _btrfs("subvolume", "delete", os.path.join(root, s))
            subvols.discard(s)
        if os.path.lexists(os.path.join(root, op[1])):
            shutil.rmtree(os.path.join(root, op[1]))
    else:
        writers_mod.Player._do(player, root, op)


def _play_subvol(player, image):
    writers_mod._mkfs(player.wkind, image)
    player._do = lambda root, op: _do_subvol(player, root, op)
    player._play_mounted(image)


# ---------------------------------------------------------------- raid1

class Devices:
    """Both devices of the volume through loop devices, mounted by the
    kernel, undone whatever happens (the kernel is made to forget them)."""

    def __init__(self, images, point, options="commit=300"):
        self.images, self.point, self.options = images, point, options
        self.loops = []

    def attach(self):
        for img in self.images:
            self.loops.append(run(["losetup", "-f", "--show", img]).decode().strip())
        return self.loops

    def __enter__(self):
        os.makedirs(self.point, exist_ok=True)
        try:
            self.attach()
            opts = ",".join(["device=%s" % d for d in self.loops] + ([self.options] if self.options else []))
            run(["mount", "-t", "btrfs", "-o", opts, self.loops[0], self.point])
        except WriterFailed:
            self.close()
            raise
        return self

    def close(self):
        if os.path.ismount(self.point):
            r = subprocess.run(["umount", self.point], stderr=subprocess.PIPE)
            if r.returncode != 0:
                subprocess.run(["umount", "-l", self.point], stderr=subprocess.DEVNULL)
        for d in self.loops:
            subprocess.run(["btrfs", "device", "scan", "--forget", d], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["losetup", "-d", d], stderr=subprocess.DEVNULL)
        self.loops = []

    def __exit__(self, *exc):
        self.close()


def _play_raid1(player, image):
    wkind = player.wkind
    images = [image, os.path.join(player.work, "vol2.img")]
    for img in images:
        with open(img, "wb") as f:
            f.truncate(wkind.size)
    made = Devices(images, os.path.join(player.work, "mnt"))
    try:
        loops = made.attach()
        run(wkind.mkfs + loops)
    finally:
        made.close()
    player.played.extra = images[1:]
    point = os.path.join(player.work, "mnt")

    def keep(name):
        return [player._keep(img, "%s%d.img" % (name, i)) for i, img in enumerate(images)]

    mnt = [Devices(images, point).__enter__()]

    def resume():
        mnt[0] = Devices(images, point).__enter__()

    try:
        # A crash: both devices as a power cut leaves them.
        crashed = player._steps(lambda op, step: player._do(point, op), lambda name: keep(name)[0],
                                pause=lambda: mnt[0].close(), resume=resume, crash=lambda: keep("crash"))
        if crashed is None:
            player._agree(walk_view(point))
        if player._mid_missed():
            mnt[0].close()
            player.played.mid = keep("mid")[0]
    except OSError as e:
        raise WriterFailed("the writer refused an operation: %s" % e)
    finally:
        mnt[0].close()
    if crashed:
        replay = [player._keep(c, "replay%d.img" % i) for i, c in enumerate(crashed)]
        try:
            with Devices(replay, point, options=None):
                view = walk_view(point)
        except WriterFailed as e:
            raise WriterFailed("the kernel does not mount the crash images: %s" % e)
        finally:
            for r in replay:
                os.unlink(r)
        player.crash_state_asked(view)
        player.model.files = {}
        for path, data in view.items():
            player.model.put(path, data)
        player.played.image = crashed[0]
        player.played.extra = crashed[1:]
        player.played.last_changed = set()
        player.played.notes.append("crash state: %d files after the kernel's replay" % len(view))


# ---------------------------------------------------------------- registration

_raid1 = WriterKind("btrfs_raid1", "btrfs_raid1", 256 * MiB, ["mkfs.btrfs", "-q", "-f", "-m", "raid1", "-d", "raid1"],
              crash=True, super_at=(65536, 4096))
# Both devices given bare: a wrap of one image does not hold the volume.
_raid1.no_wraps = Only("bare")
_subvol = WriterKind("btrfs_subvol", "btrfs_subvol", 256 * MiB, ["mkfs.btrfs", "-q", "-f"], crash=True,
               mount=["mount", "-o", "commit=300"], super_at=(65536, 4096))
_subvol.decorate = decorate
for _s in (_raid1, _subvol):
    _s.capacity = 32 * MiB
    writers_mod.WRITERS[_s.name] = _s
writers_mod.PLAYERS["btrfs_raid1"] = _play_raid1
writers_mod.PLAYERS["btrfs_subvol"] = _play_subvol
check_mod.REDUNDANT_WRITERS.add("btrfs_raid1")
