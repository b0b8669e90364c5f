#!/usr/bin/env python3
"""Writes the scoreboard's user-style source tree (see lib.sh, sb_make_tree).

    make_tree.py SRC small|normal PHOTO_DIR

Everything is drawn from a fixed seed, so one size always gives the same
tree. Every file's content is unique (a 1-byte file included), so a sha256
names one file of the volume.
"""
import hashlib
import os
import random
import shutil
import sys

src, size, photos = sys.argv[1], sys.argv[2], sys.argv[3]
small = size == "small"
rng = random.Random(83 if small else 8300)
used = set()


def content(n):
    while True:
        data = rng.randbytes(n)
        digest = hashlib.sha256(data).hexdigest()
        if digest not in used:
            used.add(digest)
            return data


def draw_size():
    # Mostly small files, some of a few hundred KiB: what a home folder holds.
    r = rng.random()
    if r < 0.08:
        return rng.randint(1, 600)
    if r < 0.70:
        return rng.randint(600, 24 * 1024 if small else 48 * 1024)
    return rng.randint(24 * 1024, 96 * 1024 if small else 320 * 1024)


written = []


def put(rel, data):
    path = os.path.join(src, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    written.append(rel)


photo_files = sorted(p for p in os.listdir(photos) if p.endswith(".jpg"))
photo_at = 0


def photo(rel):
    global photo_at
    name = photo_files[photo_at % len(photo_files)]
    photo_at += 1
    path = os.path.join(src, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(os.path.join(photos, name), path)
    with open(path, "rb") as f:
        used.add(hashlib.sha256(f.read()).hexdigest())
    written.append(rel)


# Folders 2-4 deep; the second field is how many random files each holds in
# the normal tree (the small tree takes about half).
folders = [
    ("Documents/Work/Reports/2025", 14),
    ("Documents/Work/Letters", 10),
    ("Documents/Private", 12),
    ("Music/Albums/Some Artist", 12),
    ("Projects/code/src/lib", 16),
    ("Projects/notes", 10),
    ("Downloads", 14),
    ("Old Stuff/Archive 2019", 8),
]
exts = [".bin", ".dat", ".txt", ".doc", ".mp3", ".cfg"]
shots_live = 30 if not small else 10
shots_gone = 8 if not small else 4
for i in range(shots_live):
    photo("DCIM/100CAMERA/Photo_%04d.jpg" % (i + 1))
for i in range(shots_gone):
    photo("Pictures/Trip Lisbon/Lisbon_%03d.jpg" % (i + 1))
for folder, count in folders:
    n = count
    for i in range(n):
        ext = exts[rng.randrange(len(exts))]
        put("%s/%s_item_%02d%s" % (folder, folder.split("/")[-1].replace(" ", "_"), i + 1, ext),
            content(draw_size()))
for i in range(3 if not small else 2):
    put("Pictures/Trip Lisbon/travel_notes_%d.txt" % (i + 1), content(draw_size()))
# A name with letters outside ASCII, and the edges of the size range.
put("Documents/Private/Grüße aus Köln – Übersicht.txt", content(2345))
put("Downloads/one_byte_file.bin", content(1))
put("Downloads/tiny_7_bytes.txt", content(7))
if not small:
    put("Downloads/large_download_1.iso", content(2 * 1024 * 1024 + 4321))
    put("Downloads/large_download_2.tar", content(1024 * 1024 + 17))
else:
    put("Downloads/large_download_1.iso", content(300 * 1024 + 5))

extra = os.path.join(src, ".extra")
os.makedirs(extra, exist_ok=True)


def put_extra(name, n):
    with open(os.path.join(extra, name), "wb") as f:
        f.write(content(n))
    return ".extra/" + name


# Deleted from folders that stay: a third of the camera's photos and some
# files of every other folder but the one deleted whole.
camera = [w for w in written if w.startswith("DCIM/")]
others = [w for w in written if not w.startswith(("DCIM/", "Pictures/", "Downloads/large", "Downloads/one_byte",
                                                     "Downloads/tiny", "Documents/Private/Grüße"))]
delete_files = camera[1::3] + others[2::6]
# The one deleted and overwritten: a file in a folder that stays.
candidates = [w for w in written if w.startswith("Documents/Private/") and w not in delete_files
              and "Grüße" not in w and os.path.getsize(os.path.join(src, w)) > 4096]
reuse = candidates[0]
reuse_size = os.path.getsize(os.path.join(src, reuse))
reuse_with = put_extra("reuse_with.bin", reuse_size)
# A, B, then C larger than A: C fills A's hole and goes on after B.
piece = 40 * 1024 if small else 96 * 1024
frag_a = put_extra("frag_a.bin", piece)
frag_b = put_extra("frag_b.bin", piece // 2 + 111)
frag_c = put_extra("frag_c.bin", piece * 3 + 999)


def write_list(name, lines):
    with open(os.path.join(src, name), "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")


write_list(".delete_files", delete_files)
write_list(".delete_folder", ["Pictures/Trip Lisbon"])
write_list(".reuse", [reuse])
write_list(".reuse_with", ["%s\tDocuments/Private/new_notes_after_delete.bin" % reuse_with])
write_list(".fragment", [
    "%s\tProjects/notes/fragment_first_A.bin" % frag_a,
    "%s\tProjects/notes/fragment_second_B.bin" % frag_b,
    "%s\tProjects/notes/fragmented_C.bin" % frag_c,
])

# SIZE<TAB>SHA256<TAB>PATH of every file written, the tree's and .extra's.
sums = []
for top, dirs, files in os.walk(src):
    dirs[:] = [d for d in dirs if d == ".extra" or not d.startswith(".")]
    for name in files:
        path = os.path.join(top, name)
        rel = os.path.relpath(path, src)
        if rel.startswith(".") and not rel.startswith(".extra/"):
            continue
        with open(path, "rb") as f:
            data = f.read()
        sums.append("%d\t%s\t%s" % (len(data), hashlib.sha256(data).hexdigest(), rel))
write_list(".sums", sorted(sums, key=lambda s: s.split("\t", 2)[2].encode()))
