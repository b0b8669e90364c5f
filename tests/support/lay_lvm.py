#!/usr/bin/env python3
"""Lays a volume's bytes on the extents lvm2 reports for its logical
volume, as the activated volume would write them (this kernel has no
device-mapper: lvm2 writes labels and metadata with activation off).

  lay_lvm.py VOLUME SEGMENTS PVS EXTENT DEVICE=IMAGE...

SEGMENTS: `lvs --segments --noheadings --separator '|' --units b --nosuffix
-o seg_start_pe,seg_size_pe,stripes,stripe_size,seg_pe_ranges`; PVS: `pvs
--noheadings --separator '|' --units b --nosuffix -o pv_name,pe_start`;
EXTENT: the group's extent size in bytes; each DEVICE (as lvm2 names it) is
written in IMAGE, the file behind it.
"""
import sys


def lay(volume, segments, pvs, extent, files):
    """Writes VOLUME's bytes into the FILES (device -> image path); returns
    (device, first byte, end byte) of every run of the volume's bytes."""
    pe_start = {}
    for line in pvs.splitlines():
        if line.strip():
            name, start = [f.strip() for f in line.split("|")]
            pe_start[name] = int(start)
    regions = []
    with open(volume, "rb") as src:
        out = {name: open(path, "r+b") for name, path in files.items()}
        try:
            for line in segments.splitlines():
                if not line.strip():
                    continue
                start_pe, size_pe, n, unit, ranges = [f.strip() for f in line.split("|")]
                start, length, n = int(start_pe) * extent, int(size_pe) * extent, int(n)
                places = []
                for r in ranges.split():
                    dev, span = r.rsplit(":", 1)
                    places.append((dev, pe_start[dev] + int(span.split("-")[0]) * extent))
                unit = int(unit) if n > 1 else length
                for k in range(length // unit):
                    dev, base = places[k % n]
                    src.seek(start + k * unit)
                    out[dev].seek(base + (k // n) * unit)
                    out[dev].write(src.read(unit))
                for dev, base in places:
                    regions.append((dev, base, base + length // n))
        finally:
            for f in out.values():
                f.close()
    return regions


if __name__ == "__main__":
    volume, segments, pvs, extent = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    files = dict(a.split("=", 1) for a in sys.argv[5:])
    lay(volume, open(segments).read(), open(pvs).read(), extent, files)
