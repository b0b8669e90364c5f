"""The wraps of the history tester: where the volume a writer made ends up
(bare, in a partition at an odd sector beside another, striped or mirrored
over RAID members with and without md metadata, on LVM2 physical volumes,
in a virtual disk over a parent holding an older state).

A wrap gives the images qm-scan takes, its flags, and for each image the
byte ranges that hold the volume's bytes (where a fault may land).
"""
import os
import random
import shutil
import subprocess
import sys

from .writers import run, WriterFailed

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "support"))
import lay_lvm  # noqa: E402

SECTOR = 512
RAID_UNIT = 65536

ALL = ["bare", "mbr", "gpt", "raid0", "raid1", "raid5_las", "raid5_ls", "md1", "md5", "md6", "lvm_linear",
       "lvm_striped", "qcow2", "vmdk"]
# Wraps that want the volume as it stood half way through its history.
NEEDS_MID = {"qcow2", "vmdk"}
# Wraps whose images are raw sectors (a FUSE file can serve them with bad
# sectors; a virtual disk names its parent by a path of its own).
RAW = {"bare", "mbr", "gpt", "raid0", "raid1", "raid5_las", "raid5_ls", "md1", "md5", "md6", "lvm_linear",
       "lvm_striped"}
MEMBERS = {"raid0", "raid1", "raid5_las", "raid5_ls", "md1", "md5", "md6", "lvm_linear", "lvm_striped"}
WEIGHTS = {"bare": 30, "mbr": 8, "gpt": 8, "raid0": 4, "raid1": 3, "raid5_las": 5, "raid5_ls": 5, "md1": 4,
           "md5": 6, "md6": 3, "lvm_linear": 4, "lvm_striped": 3, "qcow2": 5, "vmdk": 4}


# Wraps kept in modules of their own: name -> wrap(case, played, work,
# wrapped, build) filling wrapped as the wraps below do; their module adds
# the name to ALL, WEIGHTS and, where it holds, RAW, MEMBERS, NEEDS_MID.
EXTRA = {}


def wraps_for(wkind):
    return [w for w in ALL if w not in getattr(wkind, "no_wraps", ())]


class Wrapped:
    def __init__(self):
        self.images = []
        self.flags = []
        self.regions = []   # (image index, first byte, end byte) of the volume's bytes
        self.members = 1
        self.remake = None  # callable(volume image) -> list of member paths (an older state's members)


def _rng(case, salt):
    return random.Random(case["seed"] * 7919 + salt)


def wrap(case, played, work, build):
    name = case["wrap"]
    vol = played.image
    size = os.path.getsize(vol)
    w = Wrapped()
    if name == "bare":
        # A writer of several devices (played.extra) gives them all.
        w.images = [vol] + list(getattr(played, "extra", []))
        w.regions = [(i, 0, os.path.getsize(p)) for i, p in enumerate(w.images)]
        w.members = len(w.images)
    elif name in ("mbr", "gpt"):
        _partitioned(case, name, vol, size, work, w)
    elif name.startswith("raid"):
        _striped(case, name, vol, work, w)
    elif name.startswith("md"):
        _md(case, name, vol, work, w, build)
    elif name.startswith("lvm"):
        _lvm(case, name, vol, work, w)
    elif name in ("qcow2", "vmdk"):
        _chain(case, name, played, work, w)
    elif name in EXTRA:
        EXTRA[name](case, played, work, w, build)
    else:
        raise WriterFailed("unknown wrap %s" % name)
    return w


def _partitioned(case, label, vol, size, work, w):
    rng = _rng(case, 1)
    # The volume starts at an odd sector, after a small partition of its own.
    start = 4096 + 1 + 2 * rng.randint(0, 500)
    sectors = size // SECTOR
    disk = os.path.join(work, "disk.img")
    total = (start + sectors + 2048) * SECTOR
    with open(disk, "wb") as f:
        f.truncate(total)
    spec_type = case.get("part_type", "83")
    if label == "gpt":
        table = "label: gpt\nstart=2048, size=2048\nstart=%d, size=%d\n" % (start, sectors)
    else:
        table = "label: dos\nstart=2048, size=2048, type=83\nstart=%d, size=%d, type=%s\n" % (start, sectors,
                                                                                                spec_type)
    subprocess.run(["sfdisk", "-q", "--no-reread", disk], input=table.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _copy_into(vol, disk, start * SECTOR)
    w.images = [disk]
    w.regions = [(0, start * SECTOR, (start + sectors) * SECTOR)]
    w.table = (0, 0, 34 * SECTOR)


def _copy_into(src, dest, offset):
    with open(src, "rb") as i, open(dest, "r+b") as o:
        o.seek(offset)
        while True:
            b = i.read(1 << 20)
            if not b:
                break
            if b.count(0) == len(b):
                o.seek(len(b), 1)
            else:
                o.write(b)


def stripe(vol, out_paths, level, order, unit=RAID_UNIT):
    """Lays VOL over the members as a controller of that level and order
    would (RAID 5 left-asymmetric and left-symmetric, parity rotating from
    the last member down)."""
    n = len(out_paths)
    outs = [open(p, "wb") for p in out_paths]
    try:
        with open(vol, "rb") as src:
            row = 0
            while True:
                if level == 0:
                    chunks = [src.read(unit) for _ in range(n)]
                    if not chunks[0]:
                        break
                    for d, c in enumerate(chunks):
                        outs[d].write(c.ljust(unit, b"\0"))
                elif level == 1:
                    c = src.read(unit)
                    if not c:
                        break
                    for o in outs:
                        o.write(c)
                else:
                    data = [src.read(unit) for _ in range(n - 1)]
                    if not data[0]:
                        break
                    data = [c.ljust(unit, b"\0") for c in data]
                    parity_disk = n - 1 - row % n
                    acc = 0
                    for c in data:
                        acc ^= int.from_bytes(c, "little")
                    parity = acc.to_bytes(unit, "little")
                    place = [None] * n
                    place[parity_disk] = parity
                    for i, c in enumerate(data):
                        if order == "left-async":
                            d = i if i < parity_disk else i + 1
                        else:
                            d = (parity_disk + 1 + i) % n
                        place[d] = c
                    for d in range(n):
                        outs[d].write(place[d])
                row += 1
    finally:
        for o in outs:
            o.close()


def _striped(case, name, vol, work, w):
    rng = _rng(case, 2)
    if name == "raid0":
        n, level, order, layout = rng.choice([2, 3]), 0, "none", "0:none:%d" % RAID_UNIT
    elif name == "raid1":
        n, level, order, layout = 2, 1, "none", "1:none:%d" % RAID_UNIT
    else:
        order = "left-async" if name == "raid5_las" else "left-sync"
        n, level, layout = rng.choice([3, 4]), 5, "5:%s:%d" % (order, RAID_UNIT)
    paths = [os.path.join(work, "m%d.img" % i) for i in range(n)]
    stripe(vol, paths, level, order)
    w.images = paths
    w.flags = ["--raid", layout]
    w.regions = [(i, 0, os.path.getsize(p)) for i, p in enumerate(paths)]
    w.members = n
    w.remake = lambda older: _restripe(older, work, n, level, order)


def _restripe(older, work, n, level, order):
    paths = [os.path.join(work, "old_m%d.img" % i) for i in range(n)]
    stripe(older, paths, level, order)
    return paths


def _md(case, name, vol, work, w, build):
    rng = _rng(case, 3)
    level = int(name[2:])
    # The md writer takes three members at least: a mirror is of three.
    n = 3 if level == 1 else rng.choice([3, 4]) if level == 5 else 4
    gen = os.path.join(build, "bench", "make_md_members")
    out = os.path.join(work, "md")
    os.makedirs(out, exist_ok=True)
    args = [gen, "--level", str(level), "--events", "9"]
    run(args + ["1.2", vol, out, str(n)])
    w.images = [os.path.join(out, "member%d.img" % i) for i in range(n)]
    w.flags = ["--detect"]
    w.regions = [(i, 1 << 20, os.path.getsize(p)) for i, p in enumerate(w.images)]
    w.members = n

    def older(old_vol):
        o = os.path.join(work, "md_old")
        os.makedirs(o, exist_ok=True)
        run([gen, "--level", str(level), "--events", "5", "1.2", old_vol, o, str(n)])
        return [os.path.join(o, "member%d.img" % i) for i in range(n)]
    w.remake = older


def _lvm(case, name, vol, work, w):
    """Two physical volumes written by lvm2 (activation off: no
    device-mapper here), the volume's bytes laid on the extents lvm2
    reports for its logical volume."""
    size = os.path.getsize(vol)
    pv_size = (size // 2 + 16 * 1024 * 1024) // (1 << 20) * (1 << 20) + (1 << 20)
    pvs = [os.path.join(work, "pv%d.img" % i) for i in range(2)]
    for p in pvs:
        with open(p, "wb") as f:
            f.truncate(pv_size)
    loops = []
    vg = "qmh%d_%d" % (os.getpid(), case["seed"] % 100000)
    try:
        for p in pvs:
            loops.append(run(["losetup", "-f", "--show", p]).decode().strip())
        cfg = ('devices { filter = [ "a|^%s$|", "a|^%s$|", "r|.*|" ] use_devicesfile = 0 hints = "none" } '
               'global { activation = 0 } backup { backup = 0 archive = 0 }' % tuple(loops))
        env = dict(os.environ, LVM_SUPPRESS_FD_WARNINGS="1")

        def lvm(*args):
            return run(list(args) + ["--config", cfg], env=env).decode()
        lvm("pvcreate", "-q", *loops)
        lvm("vgcreate", "-q", vg, *loops)
        stripes = ["-i", "2", "-I", "64k"] if name == "lvm_striped" else []
        lvm("lvcreate", "-q", "-an", "-Zn", *stripes, "-L", "%db" % size, "-n", "data", vg)
        segs = lvm("lvs", "--segments", "--noheadings", "--separator", "|", "--units", "b", "--nosuffix", "-o",
                   "seg_start_pe,seg_size_pe,stripes,stripe_size,seg_pe_ranges", vg + "/data")
        starts = lvm("pvs", "--noheadings", "--separator", "|", "--units", "b", "--nosuffix", "-o",
                     "pv_name,pe_start", *loops)
        extent = int(lvm("vgs", "--noheadings", "--units", "b", "--nosuffix", "-o", "vg_extent_size",
                         vg).strip())
        lvm("vgchange", "-q", "-an", vg)
    finally:
        for d in loops:
            subprocess.run(["losetup", "-d", d], stderr=subprocess.DEVNULL)
    regions = [(loops.index(dev), a, b) for dev, a, b in
               lay_lvm.lay(vol, segs, starts, extent, dict(zip(loops, pvs)))]
    w.images = pvs
    w.flags = ["--detect"]
    w.regions = regions
    w.members = 2


def _chain(case, name, played, work, w):
    if not played.mid:
        raise WriterFailed("no older state was kept for the parent")
    fmt = name
    parent = os.path.join(work, "parent." + fmt)
    child = os.path.join(work, "child." + fmt)
    run(["qemu-img", "convert", "-O", fmt, played.mid, parent])
    # The child holds only what differs from its parent: an overlay over
    # the final volume, rebased onto the parent (qemu writes into it the
    # clusters the two differ in), then written in the chain's format.
    top = os.path.join(work, "top.qcow2")
    run(["qemu-img", "create", "-q", "-f", "qcow2", "-b", played.image, "-F", "raw", top])
    run(["qemu-img", "rebase", "-q", "-f", "qcow2", "-b", os.path.basename(parent), "-F", fmt, top], cwd=work)
    if fmt == "qcow2":
        os.rename(top, child)
    else:
        run(["qemu-img", "convert", "-O", fmt, "-B", os.path.basename(parent), "-F", fmt, top, child], cwd=work)
        os.unlink(top)
    w.images = [child]
    w.regions = [(0, 0, os.path.getsize(child))]
    w.parent = parent


# Wraps kept in modules of their own.
from . import vmdiff  # noqa: E402,F401
