"""Differencing VirtualBox (VDI) and Hyper-V (VHDX) children over a parent
holding the history's middle state, and the fault of a parent written
again after its child was made.

No standard tool writes either child (qemu-img reads neither, and writes
no VDI or VHDX child), so the children are written here from the formats'
published layouts: the VDI header (version 1.1) with its four identifiers
and block map; the VHDX file identifier, two headers and region tables
(CRC-32C), BAT with its sector bitmap entries, and metadata with a parent
locator. The parents are qemu-img's. Each child is made together with a
twin that has no parent and every block the child reads through it (the
same writer, parent fields off): qemu-img must find that twin equal to
the final volume, so the layout the child is written in is checked on
every case by a reader that is not ours.
"""
import os
import random
import struct
import subprocess
import uuid

from . import check as check_mod
from . import faults as faults_mod
from . import wraps as wraps_mod
from .writers import run, WriterFailed

MiB = 1 << 20
SECTOR = 512

# ---------------------------------------------------------------- CRC-32C

_CRC_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0x82F63B78 if _c & 1 else _c >> 1
    _CRC_TABLE.append(_c)


def crc32c(data):
    crc = 0xFFFFFFFF
    t = _CRC_TABLE
    for b in data:
        crc = t[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def guid_le(text):
    """A GUID as Windows and VirtualBox store it (the first three fields
    little-endian)."""
    return uuid.UUID(text).bytes_le


def guid_text(raw):
    return "{%s}" % uuid.UUID(bytes_le=bytes(raw))


def _rand_guid(rng):
    return str(uuid.UUID(int=rng.getrandbits(128), version=4))


def _blocks(path, size, block):
    with open(path, "rb") as f:
        for i in range(0, size, block):
            yield i // block, f.read(block).ljust(min(block, size - i), b"\0")


# ---------------------------------------------------------------- VDI

VDI_SIGNATURE = 0xBEDA107F
VDI_VERSION = 0x00010001
VDI_HEADER_BYTES = 0x190   # the 1.1 header after the pre-header
VDI_TYPE_NORMAL, VDI_TYPE_DIFF = 1, 4
VDI_FREE, VDI_ZERO = 0xFFFFFFFF, 0xFFFFFFFE


def write_vdi(path, size, blocks, ids, kind):
    """A VDI of 1 MiB blocks. BLOCKS maps a block number to its bytes or
    to "zero" (a block written as zeros); the others are free (the
    parent's, or zeros on a disk without one). IDS: create, modify, link,
    parent_modify (GUID text or None). Returns the end of the bytes the
    disk is read from."""
    bs = MiB
    n = (size + bs - 1) // bs
    h = bytearray(512)
    text = b"<<< Oracle VM VirtualBox Disk Image >>>\n"
    h[0:len(text)] = text
    off_blocks = 512
    off_data = (off_blocks + 4 * n + MiB - 1) // MiB * MiB
    struct.pack_into("<III", h, 0x40, VDI_SIGNATURE, VDI_VERSION, VDI_HEADER_BYTES)
    struct.pack_into("<II", h, 0x4C, kind, 0)
    struct.pack_into("<II", h, 0x154, off_blocks, off_data)
    # Legacy geometry (left to the reader), sector size, then the disk.
    struct.pack_into("<IIII", h, 0x15C, 0, 0, 0, SECTOR)
    allocated = sorted(k for k, v in blocks.items() if v != "zero")
    struct.pack_into("<QIIII", h, 0x170, size, bs, 0, n, len(allocated))
    for at, key in ((0x188, "create"), (0x198, "modify"), (0x1A8, "link"), (0x1B8, "parent_modify")):
        if ids.get(key):
            h[at:at + 16] = guid_le(ids[key])
    bmap = bytearray(struct.pack("<I", VDI_FREE) * n)
    for k, v in blocks.items():
        if v == "zero":
            struct.pack_into("<I", bmap, 4 * k, VDI_ZERO)
    with open(path, "wb") as f:
        f.write(h)
        f.seek(off_blocks)
        for slot, k in enumerate(allocated):
            struct.pack_into("<I", bmap, 4 * k, slot)
        f.write(bmap)
        for slot, k in enumerate(allocated):
            f.seek(off_data + slot * bs)
            f.write(blocks[k].ljust(bs, b"\0"))
        f.truncate(off_data + len(allocated) * bs)
    # The bytes the disk reads end with the last block, or with the block
    # map when no block is kept: the padding up to the data holds nothing.
    return off_data + len(allocated) * bs if allocated else off_blocks + 4 * n


def vdi_ids(path):
    with open(path, "rb") as f:
        h = f.read(512)
    if struct.unpack_from("<I", h, 0x40)[0] != VDI_SIGNATURE:
        raise WriterFailed("%s is not a VDI" % path)
    return {"create": guid_text(h[0x188:0x198]), "modify": guid_text(h[0x198:0x1A8])}


# ---------------------------------------------------------------- VHDX

VHDX_BAT = "2dc27766-f623-4200-9d64-115e9bfd4a08"
VHDX_METADATA = "8b7ca206-4790-4b9a-b8fe-575f050f886e"
MD_FILE_PARAMETERS = "caa16737-fa36-4d43-b3b6-33f0aa44e76b"
MD_DISK_SIZE = "2fa54224-cd1b-4876-b211-5dbed83bf4b8"
MD_PAGE83 = "beca12ab-b2e6-4523-93ef-c309e000c746"
MD_LOGICAL_SECTOR = "8141bf1d-a96f-4709-ba47-f233a8faab5f"
MD_PHYSICAL_SECTOR = "cda348c7-445d-4471-9cc9-e9885251c556"
MD_PARENT_LOCATOR = "a8d35f2d-b30b-454d-abf7-d3d84834ab0c"
LOCATOR_VHDX = "b04aefb7-d19e-4a81-b789-25b8e9445913"
BLOCK_NOT_PRESENT, BLOCK_ZERO, BLOCK_FULL, BLOCK_PARTIAL = 0, 2, 6, 7
SB_PRESENT = 6
# Where this writer lays its structures (each region on a MiB, as the
# format asks): log, metadata, BAT, sector bitmaps, then the blocks.
LOG_AT, METADATA_AT, BAT_AT, BITMAPS_AT = 1 * MiB, 2 * MiB, 3 * MiB, 4 * MiB


def _vhdx_header(seq, file_guid, data_guid):
    h = bytearray(4096)
    h[0:4] = b"head"
    struct.pack_into("<Q", h, 8, seq)
    h[16:32] = guid_le(file_guid)
    h[32:48] = guid_le(data_guid)
    # Log GUID left zero: nothing to replay.
    struct.pack_into("<HHIQ", h, 64, 0, 1, MiB, LOG_AT)
    struct.pack_into("<I", h, 4, crc32c(bytes(h)))
    return bytes(h)


def _vhdx_regions(bat_len):
    r = bytearray(64 * 1024)
    r[0:4] = b"regi"
    struct.pack_into("<I", r, 8, 2)
    r[16:32] = guid_le(VHDX_BAT)
    struct.pack_into("<QII", r, 32, BAT_AT, bat_len, 1)
    r[48:64] = guid_le(VHDX_METADATA)
    struct.pack_into("<QII", r, 64, METADATA_AT, MiB, 1)
    struct.pack_into("<I", r, 4, crc32c(bytes(r)))
    return bytes(r)


def _utf16(text):
    return text.encode("utf-16-le")


def _locator(pairs):
    head = bytearray(20 + 12 * len(pairs))
    head[0:16] = guid_le(LOCATOR_VHDX)
    struct.pack_into("<H", head, 18, len(pairs))
    body = bytearray()
    for i, (k, v) in enumerate(pairs):
        kb, vb = _utf16(k), _utf16(v)
        ko = len(head) + len(body)
        body += kb
        vo = len(head) + len(body)
        body += vb
        struct.pack_into("<IIHH", head, 20 + 12 * i, ko, vo, len(kb), len(vb))
    return bytes(head + body)


def write_vhdx(path, size, block, blocks, guids, parent=None, stale=b"QMH-STALE-SECTOR"):
    """A dynamic (PARENT None) or differencing VHDX with 512-byte sectors.
    BLOCKS maps a block number to ("full", bytes), ("zero",) or
    ("partial", bytes, set of sector numbers within the block that hold
    the child's own data): a partial block's other sectors are the
    parent's, and hold STALE here, bytes no file had, so a reader that
    takes them shows it. GUIDS: file, data, disk. PARENT: the locator's
    key and value pairs. Returns the end of the last byte that holds the
    disk's own data (past it a cut loses nothing the disk reads)."""
    chunk = (1 << 23) * SECTOR // block          # blocks one sector bitmap block covers
    n = (size + block - 1) // block
    chunks = (n + chunk - 1) // chunk
    entries = chunks * (chunk + 1)
    bat_len = (entries * 8 + MiB - 1) // MiB * MiB
    bat = bytearray(bat_len)
    payload_at = BITMAPS_AT + chunks * MiB
    bitmaps = {}
    needed = METADATA_AT + 64 * 1024
    with open(path, "wb") as f:
        ident = bytearray(64 * 1024)
        ident[0:8] = b"vhdxfile"
        creator = _utf16("quenmark histories")
        ident[8:8 + len(creator)] = creator
        f.write(ident)
        f.seek(64 * 1024)
        f.write(_vhdx_header(1, guids["file"], guids["data"]))
        f.seek(128 * 1024)
        f.write(_vhdx_header(2, guids["file"], guids["data"]))
        regions = _vhdx_regions(bat_len)
        f.seek(192 * 1024)
        f.write(regions)
        f.seek(256 * 1024)
        f.write(regions)
        at = payload_at
        for k in sorted(blocks):
            v = blocks[k]
            entry = k + k // chunk            # the sector bitmap entries interleave
            if v[0] == "zero":
                struct.pack_into("<Q", bat, entry * 8, BLOCK_ZERO)
                continue
            data = bytearray(v[1].ljust(block, b"\0"))
            state = BLOCK_FULL
            used = block
            if v[0] == "partial":
                state = BLOCK_PARTIAL
                used = (max(v[2]) + 1) * SECTOR if v[2] else 0
                bm = bitmaps.setdefault(k // chunk, bytearray(MiB))
                per = block // SECTOR
                first = (k % chunk) * per
                pad = (stale * (SECTOR // len(stale) + 1))[:SECTOR]
                for s in range(per):
                    if s in v[2]:
                        bit = first + s
                        bm[bit // 8] |= 1 << (bit % 8)
                    else:
                        data[s * SECTOR:(s + 1) * SECTOR] = pad
            f.seek(at)
            f.write(data)
            struct.pack_into("<Q", bat, entry * 8, state | (at // MiB) << 20)
            needed = max(needed, at + used)
            at += block
        for c, bm in bitmaps.items():
            f.seek(BITMAPS_AT + c * MiB)
            f.write(bm)
            needed = max(needed, BITMAPS_AT + c * MiB + len(bm.rstrip(b"\0")))
            struct.pack_into("<Q", bat, (c * (chunk + 1) + chunk) * 8, SB_PRESENT | ((BITMAPS_AT + c * MiB) // MiB) << 20)
        f.seek(BAT_AT)
        f.write(bat)
        # Metadata: the table, then its items from 64 KiB on.
        items = [(MD_FILE_PARAMETERS, struct.pack("<II", block, 2 if parent else 0), 4),
                 (MD_DISK_SIZE, struct.pack("<Q", size), 6),
                 (MD_PAGE83, guid_le(guids["disk"]), 6),
                 (MD_LOGICAL_SECTOR, struct.pack("<I", SECTOR), 6),
                 (MD_PHYSICAL_SECTOR, struct.pack("<I", 4096), 6)]
        if parent:
            items.append((MD_PARENT_LOCATOR, _locator(parent), 4))
        md = bytearray(64 * 1024)
        md[0:8] = b"metadata"
        struct.pack_into("<H", md, 10, len(items))
        values = bytearray()
        for i, (g, val, flags) in enumerate(items):
            e = 32 + 32 * i
            md[e:e + 16] = guid_le(g)
            struct.pack_into("<III", md, e + 16, 64 * 1024 + len(values), len(val), flags)
            values += val
            values += b"\0" * (-len(values) % 8)
        f.seek(METADATA_AT)
        f.write(md + values)
        f.truncate(max(at, METADATA_AT + MiB))
    return max(needed, BAT_AT + len(bat.rstrip(b"\0")))


def vhdx_data_guid(path):
    """The data write GUID of the newer valid header."""
    best = None
    with open(path, "rb") as f:
        for at in (64 * 1024, 128 * 1024):
            f.seek(at)
            h = bytearray(f.read(4096))
            if h[0:4] != b"head":
                continue
            crc = struct.unpack_from("<I", h, 4)[0]
            h[4:8] = b"\0\0\0\0"
            if crc32c(bytes(h)) != crc:
                continue
            seq = struct.unpack_from("<Q", h, 8)[0]
            if best is None or seq > best[0]:
                best = (seq, guid_text(h[32:48]))
    if best is None:
        raise WriterFailed("%s has no valid VHDX header" % path)
    return best[1]


# ---------------------------------------------------------------- wraps

def _rng(case, salt):
    return random.Random(case["seed"] * 6151 + salt)


def _twin_agrees(twin, final, fmt):
    """qemu-img reads the parentless twin as the final volume."""
    r = subprocess.run(["qemu-img", "compare", "-q", "-f", fmt, "-F", "raw", twin, final],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("the %s writer's twin differs from the volume (qemu-img compare %d: %s)" %
                           (fmt, r.returncode, r.stderr.decode(errors="replace")[-200:]))


def _vdi(case, played, work, w, build):
    if not played.mid:
        raise WriterFailed("no older state was kept for the parent")
    rng = _rng(case, 1)
    size = os.path.getsize(played.image)
    parent = os.path.join(work, "parent.vdi")
    run(["qemu-img", "convert", "-O", "vdi", played.mid, parent])
    pids = vdi_ids(parent)
    own, twin = {}, {}
    mids = dict(_blocks(played.mid, size, MiB))
    for k, data in _blocks(played.image, size, MiB):
        if data == mids.get(k):
            twin[k] = data
            continue
        # A block the guest zeroed may be kept as a zero block.
        own[k] = "zero" if not data.strip(b"\0") and rng.random() < 0.5 else data
        twin[k] = data
    child = os.path.join(work, "child.vdi")
    ids = {"create": _rand_guid(rng), "modify": _rand_guid(rng), "link": pids["create"],
           "parent_modify": pids["modify"]}
    needed = write_vdi(child, size, own, ids, VDI_TYPE_DIFF)
    tw = os.path.join(work, "twin.vdi")
    write_vdi(tw, size, {k: v for k, v in twin.items() if v.strip(b"\0")}, {"create": ids["create"],
                                                                          "modify": ids["modify"]}, VDI_TYPE_NORMAL)
    _twin_agrees(tw, played.image, "vdi")
    os.unlink(tw)
    w.images = [child]
    # A cut in the padding before the first block takes nothing away.
    w.regions = [(0, 0, needed)]
    w.parent = parent
    w.chain = "vdi"


def _vhdx(case, played, work, w, build):
    if not played.mid:
        raise WriterFailed("no older state was kept for the parent")
    rng = _rng(case, 2)
    size = os.path.getsize(played.image)
    block = rng.choice([1, 2]) * MiB
    parent = os.path.join(work, "parent.vhdx")
    run(["qemu-img", "convert", "-O", "vhdx", played.mid, parent])
    pdata = vhdx_data_guid(parent)
    partial = rng.random() < 0.6
    own, twin = {}, {}
    mids = dict(_blocks(played.mid, size, block))
    for k, data in _blocks(played.image, size, block):
        old = mids.get(k, b"")
        twin[k] = ("full", data)
        if data == old:
            continue
        if not data.strip(b"\0") and rng.random() < 0.3:
            own[k] = ("zero",)
            continue
        if partial:
            sectors = {s for s in range(block // SECTOR)
                       if data[s * SECTOR:(s + 1) * SECTOR] != old[s * SECTOR:(s + 1) * SECTOR]}
            own[k] = ("partial", data, sectors)
        else:
            own[k] = ("full", data)
    child = os.path.join(work, "child.vhdx")
    guids = {"file": _rand_guid(rng), "data": _rand_guid(rng), "disk": _rand_guid(rng)}
    # Hyper-V names the parent three ways; the reader looks beside the
    # child first.
    locator = [("parent_linkage", pdata), ("relative_path", ".\\parent.vhdx"),
               ("volume_path", "\\\\?\\Volume{%s}\\VMs\\parent.vhdx" % _rand_guid(rng)),
               ("absolute_win32_path", "D:\\VMs\\parent.vhdx")]
    needed = write_vhdx(child, size, block, own, guids, parent=locator)
    tw = os.path.join(work, "twin.vhdx")
    write_vhdx(tw, size, block, {k: v for k, v in twin.items() if v[1].strip(b"\0")}, guids)
    _twin_agrees(tw, played.image, "vhdx")
    os.unlink(tw)
    w.images = [child]
    # A partial block's sectors past its last own one hold nothing the
    # disk reads: a cut there takes nothing away.
    w.regions = [(0, 0, needed)]
    w.parent = parent
    w.chain = "vhdx"


for _name, _fn in (("vdi", _vdi), ("vhdx", _vhdx)):
    wraps_mod.EXTRA[_name] = _fn
    wraps_mod.ALL.append(_name)
    wraps_mod.WEIGHTS[_name] = 4
    wraps_mod.NEEDS_MID.add(_name)


# ---------------------------------------------------------------- the fault

# Chain wraps whose child names the state of its parent it was made over.
IDENTIFIED = {"vmdk", "vdi", "vhdx"}


def _parent_newer_applies(wkind, wrap, ops):
    return wrap in IDENTIFIED


def _parent_newer_draw(rng, f, case):
    pass


def _parent_newer(case, played, wrapped, work, p):
    """The parent is written again with the history's final state after
    the child was made: the same disk (its own identity kept), another
    state, so the identifier the child holds of it no longer matches."""
    parent = getattr(wrapped, "parent", None)
    if not parent:
        faults_mod.raise_skip("the wrap keeps no parent")
    fmt = os.path.splitext(parent)[1][1:]
    tmp = parent + ".new"
    if fmt == "vdi":
        old = vdi_ids(parent)
        run(["qemu-img", "convert", "-O", "vdi", played.image, tmp])
        # VirtualBox keeps a disk's creation id and gives each write a new
        # modification id: the new file is the same disk, written since.
        with open(tmp, "r+b") as f:
            f.seek(0x188)
            f.write(guid_le(old["create"]))
        if vdi_ids(tmp)["modify"] == old["modify"]:
            raise RuntimeError("qemu-img gave the rewritten parent the same modification id")
        what = "uuidModify %s, the child names %s" % (vdi_ids(tmp)["modify"], old["modify"])
    elif fmt == "vhdx":
        old = vhdx_data_guid(parent)
        run(["qemu-img", "convert", "-O", "vhdx", played.image, tmp])
        new = vhdx_data_guid(tmp)
        if new == old:
            raise RuntimeError("qemu-img gave the rewritten parent the same data write GUID")
        what = "data write GUID %s, the child names %s" % (new, old)
    elif fmt == "vmdk":
        with open(parent, "rb") as f:
            old = _cid(f.read(64 * 1024))
        run(["qemu-img", "convert", "-O", "vmdk", played.image, tmp])
        with open(tmp, "rb") as f:
            new = _cid(f.read(64 * 1024))
        if new == old:
            raise RuntimeError("qemu-img gave the rewritten parent the same CID")
        what = "CID %s, the child names %s" % (new, old)
    else:
        faults_mod.raise_skip("no identity in a %s parent" % fmt)
    os.replace(tmp, parent)
    p.never_zero = "a parent written since its child was made"
    p.notes.append("parent %s written again with the final state (%s)" % (os.path.basename(parent), what))


def _cid(head):
    """The CID of a monolithic sparse VMDK's embedded descriptor (one
    sector in, as qemu-img writes it)."""
    for line in head.split(b"\n"):
        if line.startswith(b"CID="):
            return line[4:].strip().decode()
    raise RuntimeError("no CID in the VMDK's descriptor")


faults_mod.EXTRA["parent_newer"] = (_parent_newer_applies, _parent_newer_draw, _parent_newer)
faults_mod.WEIGHTS["parent_newer"] = 10
