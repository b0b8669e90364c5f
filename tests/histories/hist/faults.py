"""The faults of the history tester, laid on the wrapped images: none, an
image or member cut at a byte, bad sectors served by the faulty-disk FUSE
file, a member holding an older state of the history, a wiped partition
table, a wiped first superblock, a torn sector of the last write, two
members of a RAID 5 set missing (more than its parity stands in for).

A fault is drawn as fractions and choices (plain data in the case); it is
placed on the images when the case runs, so a shrunk history keeps it.
"""
import hashlib
import os
import random
import shutil

from . import wraps as wraps_mod

SECTOR = 512
WEIGHTS = {"none": 30, "cut": 12, "bad": 14, "older": 10, "wipe_table": 6, "wipe_super": 8, "torn": 10,
           "missing": 6}
# The striped sets read through --raid, where a member is handed in as "-".
STRIPED_PARITY = ("raid5_las", "raid5_ls")


# Faults kept in modules of their own: name -> (applies(wkind, wrap, ops),
# draw(rng, f, case) adding its choices to f, apply(case, played, wrapped,
# work, placed)); their module adds the name to WEIGHTS. A fault after which
# no run may end 0 sets placed.never_zero to its reason.
EXTRA = {}


def faults_for(wkind, wrap, ops):
    out = ["none", "cut"]
    if wrap in ("bare", "mbr", "gpt"):
        out.append("wipe_super")
    if wrap in wraps_mod.RAW:
        out.append("bad")
    # A stale member is told by its metadata only (md's event count).
    if wrap in ("md5", "md6", "md1"):
        out.append("older")
    if wrap in ("mbr", "gpt"):
        out.append("wipe_table")
    if wrap in STRIPED_PARITY:
        out.append("missing")
    if wkind.mutable and wrap in ("bare", "mbr", "gpt") and len(ops) > 1 and not any(o[0] == "crash" for o in ops):
        out.append("torn")
    out += [k for k, (ok, _, _) in EXTRA.items() if ok(wkind, wrap, ops)]
    return out


def draw(rng, kind, case):
    f = {"kind": kind}
    if kind == "cut":
        f["member"] = rng.random()
        f["at"] = rng.uniform(0.05, 0.98)
    elif kind == "bad":
        f["member"] = rng.random()
        f["ranges"] = [[rng.choice(["meta", "any"]), rng.random(), rng.randint(1, 8)]
                       for _ in range(rng.randint(1, 5))]
    elif kind == "older":
        f["member"] = rng.random()
    elif kind == "missing":
        f["member"] = rng.random()
        f["second"] = rng.random()
    elif kind == "torn":
        f["pick"] = rng.random()
    elif kind in EXTRA:
        EXTRA[kind][1](rng, f, case)
    return f


def needs(case):
    """What the player must keep for the case's wrap and fault."""
    kind = case["fault"]["kind"]
    return {"needs_mid": case["wrap"] in wraps_mod.NEEDS_MID or kind == "older",
            "needs_before_last": kind == "torn"}


class Placed:
    """A fault as laid on this run's images."""

    def __init__(self):
        self.cut = None          # (image index, new size)
        self.bad = None          # (image index, [(first sector, count)])
        self.older = None        # image index holding the older state
        self.wiped = None
        self.torn = None         # (image index, sector)
        self.never_zero = None   # why no run may end 0
        self.notes = []


def _member(f, wrapped):
    # Only a member that holds some of the volume's bytes can be hurt: a
    # second LVM disk the volume's extents never reach holds none of them.
    holding = sorted({i for i, _, _ in wrapped.regions}) if wrapped.regions else []
    if not holding or len(holding) == wrapped.members:
        return min(int(f.get("member", 0) * wrapped.members), wrapped.members - 1)
    return holding[min(int(f.get("member", 0) * len(holding)), len(holding) - 1)]


def _regions_of(wrapped, idx):
    return [(a, b) for i, a, b in wrapped.regions if i == idx] or [(0, os.path.getsize(wrapped.images[idx]))]


def _place(regions, frac):
    total = sum(b - a for a, b in regions)
    at = int(frac * total)
    for a, b in regions:
        if at < b - a:
            return a + at
        at -= b - a
    return regions[-1][1] - 1


def apply(case, played, wrapped, work):
    f = case["fault"]
    p = Placed()
    kind = f["kind"]
    if kind == "cut":
        idx = _member(f, wrapped)
        at = _place(_regions_of(wrapped, idx), f["at"])
        os.truncate(wrapped.images[idx], at)
        p.cut = (idx, at)
        p.notes.append("image %d cut at byte %d" % (idx, at))
    elif kind == "bad":
        idx = _member(f, wrapped)
        regions = _regions_of(wrapped, idx)
        ranges = []
        for where, frac, count in f["ranges"]:
            if where == "meta":
                # The volume's first sectors and its superblock's place:
                # where its tables and records start.
                a = regions[0][0]
                first = a // SECTOR + int(frac * 64)
            else:
                first = _place(regions, frac) // SECTOR
            ranges.append((first, count))
        p.bad = (idx, ranges)
        p.notes.append("bad sectors on image %d: %s" % (idx, ranges))
    elif kind == "older":
        if not wrapped.remake or not played.mid:
            raise_skip("the wrap keeps no older member")
        idx = _member(f, wrapped)
        old = wrapped.remake(played.mid)
        shutil.copyfile(old[idx], wrapped.images[idx])
        p.older = idx
        p.notes.append("member %d holds the state of step %d" % (idx, len(case["ops"]) // 2))
    elif kind == "missing":
        if case["wrap"] not in STRIPED_PARITY:
            raise_skip("members are handed in as missing on striped parity sets only")
        first = _member(f, wrapped)
        rest = [i for i in range(wrapped.members) if i != first]
        second = rest[min(int(f["second"] * len(rest)), len(rest) - 1)]
        for idx in sorted((first, second)):
            wrapped.images[idx] = "-"
        p.never_zero = "two members of a RAID 5 set missing"
        p.notes.append("members %d and %d handed in as missing" % tuple(sorted((first, second))))
    elif kind == "wipe_table":
        _zero(wrapped.images[0], 0, 34 * SECTOR)
        p.wiped = "table"
        p.notes.append("partition table wiped")
    elif kind == "wipe_super":
        from .writers import WRITERS
        off, length = WRITERS[case["writer"]].super_at
        _wipe_volume_bytes(wrapped, off, length)
        p.wiped = "super"
        p.notes.append("first superblock wiped (%d bytes at %d)" % (length, off))
    elif kind == "torn":
        _tear(case, played, wrapped, f, p)
    elif kind in EXTRA:
        EXTRA[kind][2](case, played, wrapped, work, p)
    return p


class Skip(Exception):
    pass


def raise_skip(why):
    raise Skip(why)


def _zero(path, off, length):
    with open(path, "r+b") as fh:
        fh.seek(off)
        fh.write(b"\0" * length)


def _volume_to_image(wrapped, vol_off):
    """Where byte VOL_OFF of the volume lies: only bare and partitioned
    wraps map one to one (a set's superblock is wiped on the volume before
    striping, see _wipe_volume_bytes)."""
    i, a, _ = wrapped.regions[0]
    return i, a + vol_off


def _wipe_volume_bytes(wrapped, off, length):
    if wrapped.members > 1 or not os.path.basename(wrapped.images[0]).endswith(".img"):
        raise_skip("the superblock wipe is laid on bare and partitioned volumes only")
    i, at = _volume_to_image(wrapped, off)
    _zero(wrapped.images[i], at, length)


def _tear(case, played, wrapped, f, p):
    """One sector the last step wrote, a sector of the volume's own
    records (not of a file's bytes, which no reader can tell from a file
    changed), keeps what it held before that step: the write tore."""
    if wrapped.members > 1:
        raise_skip("a torn write is laid on bare and partitioned volumes only")
    before, after = played.before_last, played.image
    if not before:
        raise_skip("no copy before the last step")
    chunks = played.data_chunks
    changed = []
    with open(before, "rb") as a, open(after, "rb") as b:
        sector = 0
        while True:
            x, y = a.read(1 << 20), b.read(1 << 20)
            if not x and not y:
                break
            if x != y:
                for k in range(0, max(len(x), len(y)), SECTOR):
                    sx, sy = x[k:k + SECTOR], y[k:k + SECTOR]
                    if sx != sy and hashlib.sha256(sy).digest() not in chunks and \
                            hashlib.sha256(sx).digest() not in chunks:
                        changed.append(sector + k // SECTOR)
            sector += (1 << 20) // SECTOR
    if not changed:
        raise_skip("the last step changed no record sector")
    s = changed[int(f["pick"] * len(changed))]
    with open(before, "rb") as a:
        a.seek(s * SECTOR)
        old = a.read(SECTOR)
    i, at = _volume_to_image(wrapped, s * SECTOR)
    with open(wrapped.images[i], "r+b") as fh:
        fh.seek(at)
        fh.write(old)
    p.torn = (i, s)
    # The volume as torn, for the writer's own view of it.
    p.torn_volume = os.path.join(os.path.dirname(before), "torn_volume.img")
    shutil.copyfile(after, p.torn_volume)
    with open(p.torn_volume, "r+b") as fh:
        fh.seek(s * SECTOR)
        fh.write(old)
    p.notes.append("torn: volume sector %d keeps its content from before the last step" % s)
