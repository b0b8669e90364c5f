"""A case of the history tester: a writer, a history of operations, a wrap
and a fault, all drawn from one seed, and the model that plays the history
(every path's contents after every step).

A case is plain data (a dict that goes to JSON and back), so a case shrunk
from a failing seed is kept as it stands, whatever the generator later
draws from that seed.
"""
import hashlib
import os
import random
import struct

from . import writers as writers_mod
from . import wraps as wraps_mod
from . import faults as faults_mod

OPS = ["create", "write", "append", "truncate", "rename", "move", "delete", "rmdir", "mkdir",
       "replace", "fsync", "crash"]
WEIGHTS = {"create": 30, "write": 8, "append": 8, "truncate": 5, "rename": 6, "move": 6, "delete": 15,
           "rmdir": 3, "mkdir": 6, "replace": 8, "fsync": 4, "crash": 2}


def content(seed, tag, size, kind, photos):
    """The bytes a create or write puts down: unique to (seed, tag), so a
    sha256 names one write of one case."""
    if kind == "photo" and photos:
        base = photos[tag % len(photos)]
        text = ("qmh %d %d " % (seed, tag)).encode().ljust(32, b".")
        body = base[:2] + b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text + base[2:]
        return body
    return hashlib.shake_256(b"qmh %d %d" % (seed, tag)).digest(size) if size else b""


class Model:
    """The files and folders the history leaves after each step, as the
    writer is told to make them. `states[path]` holds every content the
    path had, in order; `snap()` the whole tree at one moment.
    `passing[path]` holds the sha256 of the contents a path held only while
    one write was under way, kept for a writer that may commit them
    (torn_writes, see WriterKind)."""

    def __init__(self, fold_case, torn_writes=False):
        self.files = {}
        self.dirs = {""}
        self.fold = fold_case
        self.states = {}
        self.paths_of = {}
        # sha256 of every 512-byte piece of every content written (a last
        # piece padded with zeros): what a sector holding a file's bytes
        # looks like.
        self.chunks = set()
        self.torn_writes = torn_writes
        self.passing = {}
        # The history in order, for telling which file's bytes a place may
        # hold: ("write", file, path, data) for each content a write put
        # down, ("move", file, path, new), ("delete", file, path); a file is
        # a number kept across renames.
        self.events = []
        self.ids = {}
        self.next_id = 0

    def key(self, path):
        return path.lower() if self.fold else path

    def taken(self, path):
        k = self.key(path)
        return any(self.key(p) == k for p in list(self.files) + list(self.dirs))

    def put(self, path, data):
        self.files[path] = data
        self.record(path, data)

    def record(self, path, data):
        sha = hashlib.sha256(data).hexdigest()
        lst = self.states.setdefault(path, [])
        if not lst or lst[-1] != sha:
            lst.append(sha)
        self.paths_of.setdefault(sha, set()).add(path)
        for k in range(0, len(data), 512):
            self.chunks.add(hashlib.sha256(data[k:k + 512].ljust(512, b"\0")).digest())

    def pass_through(self, path, before, after, lo, hi):
        """The write that turned BEFORE into AFTER put down after[lo:hi]. The
        kernel hands a long write to the file system a page or a few at a
        time, so a writer that commits while one is under way leaves the
        file as AFTER up to a page boundary inside the range and BEFORE past
        it (a file being created: a prefix of its bytes)."""
        if not self.torn_writes:
            return
        seen = self.passing.setdefault(path, set())
        head = hashlib.sha256()
        done = 0
        for p in range((lo // PAGE + 1) * PAGE, hi, PAGE):
            head.update(after[done:p])
            done = p
            state = head.copy()
            state.update(before[p:])
            seen.add(state.hexdigest())

    def log(self, kind, path, *more):
        if kind == "write" and path not in self.ids:
            self.next_id += 1
            self.ids[path] = self.next_id
        fid = self.ids.get(path)
        if kind == "move":
            self.ids[more[0]] = self.ids.pop(path)
        elif kind == "delete":
            self.ids.pop(path, None)
        self.events.append((kind, fid, path) + more)

    def children(self, folder):
        pre = folder + "/" if folder else ""
        return [p for p in list(self.files) + list(self.dirs) if p != folder and p.startswith(pre)]


# The piece of a long write the kernel hands a file system at a time ends on
# a page boundary of the file.
PAGE = 4096


def parent(path):
    return path.rsplit("/", 1)[0] if "/" in path else ""


NAMES = ["IMG_%04d.JPG", "photo %d.jpg", "f%d.bin", "Notes-%d.txt", "a rather long file name %d.dat",
         "DSC%05d.jpg", "x%d", "report_%d.pdf"]
FOLDERS = ["DCIM", "Pictures %d", "d%d", "Documents", "old photos %d", "Work"]


def draw_size(rng, room):
    r = rng.random()
    if r < 0.03:
        size = 0
    elif r < 0.40:
        size = rng.randint(1, 8 * 1024)
    elif r < 0.82:
        size = rng.randint(8 * 1024, 200 * 1024)
    else:
        size = rng.randint(200 * 1024, 2 * 1024 * 1024)
    return max(0, min(size, room))


def generate(seed, writer=None, wrap=None, fault=None, ops=None):
    """The case of SEED (choices given fix that part of it)."""
    rng = random.Random(seed)
    w = writer or rng.choice(sorted(writers_mod.WRITERS))
    wkind = writers_mod.WRITERS[w]
    x = wrap or rng.choice(wraps_mod.wraps_for(wkind))
    count = ops if ops is not None else rng.randint(3, 40)
    budget = wkind.capacity // 2
    model = Model(wkind.fold_case)
    out = []
    tag = 0
    names = 0
    used = 0
    for _ in range(count):
        kinds = [k for k in OPS if k != "crash" or wkind.crash]
        if not wkind.mutable:
            kinds = ["create", "mkdir"]
        op = rng.choices(kinds, [WEIGHTS[k] for k in kinds])[0]
        files = sorted(model.files)
        folders = sorted(model.dirs)
        tag += 1
        if op in ("create", "replace") or (op in ("write", "append", "truncate", "rename", "move", "delete")
                                            and not files):
            folder = rng.choice(folders)
            if op == "replace" and files:
                victim = rng.choice(files)
                out.append(["delete", victim])
                model.files.pop(victim)
                folder = parent(victim)
            for _ in range(20):
                names += 1
                name = rng.choice(NAMES) % names
                if not wkind.ascii_only and rng.random() < 0.05:
                    name = "\u00e9t\u00e9 %d.jpg" % names
                if wkind.no_spaces:
                    name = name.replace(" ", "_")
                path = (folder + "/" if folder else "") + name
                if not model.taken(path):
                    break
            else:
                continue
            kind = "photo" if name.lower().endswith(".jpg") and rng.random() < 0.7 else "random"
            size = draw_size(rng, max(0, budget - used))
            out.append(["create", path, size, kind, tag])
            model.files[path] = size if kind == "random" else 100000
            used += model.files[path]
        elif op == "write":
            path = rng.choice(files)
            size = model.files[path]
            if size == 0:
                continue
            off = rng.randint(0, size - 1)
            length = rng.randint(1, min(size - off, 64 * 1024))
            out.append(["write", path, off, length, tag])
        elif op == "append":
            path = rng.choice(files)
            length = draw_size(rng, max(0, min(budget - used, 256 * 1024)))
            out.append(["append", path, length, tag])
            model.files[path] += length
            used += length
        elif op == "truncate":
            path = rng.choice(files)
            size = rng.randint(0, model.files[path])
            out.append(["truncate", path, size])
            model.files[path] = size
        elif op in ("rename", "move"):
            path = rng.choice(files)
            folder = parent(path) if op == "rename" else rng.choice(folders)
            names += 1
            name = rng.choice(NAMES) % names
            new = (folder + "/" if folder else "") + name
            if model.taken(new):
                continue
            out.append([op, path, new])
            model.files[new] = model.files.pop(path)
        elif op == "delete":
            path = rng.choice(files)
            out.append(["delete", path])
            model.files.pop(path)
        elif op == "rmdir":
            subs = [d for d in folders if d]
            if not subs:
                continue
            d = rng.choice(subs)
            out.append(["rmdir", d])
            for p in model.children(d):
                model.files.pop(p, None)
                model.dirs.discard(p)
            model.dirs.discard(d)
        elif op == "mkdir":
            base = rng.choice([f for f in folders if f.count("/") < 3])
            names += 1
            pick = rng.choice(FOLDERS)
            name = pick % names if "%" in pick else pick
            if wkind.no_spaces:
                name = name.replace(" ", "_")
            path = (base + "/" if base else "") + name
            if model.taken(path):
                continue
            out.append(["mkdir", path])
            model.dirs.add(path)
        elif op == "fsync":
            out.append(["fsync"])
        elif op == "crash":
            out.append(["crash"])
            break
    # A writer of its own module may give some operations a form of its own
    # (a folder made as a subvolume): from a generator of its own, so the
    # draws below stay those of every other writer.
    if getattr(wkind, "decorate", None):
        wkind.decorate(random.Random(seed * 104729 + 17), out)
    case = {"seed": seed, "writer": w, "wrap": x, "fault": None, "ops": out}
    case["fault"] = fault_for(rng, case, fault)
    return case


def fault_for(rng, case, name=None):
    wkind = writers_mod.WRITERS[case["writer"]]
    kinds = faults_mod.faults_for(wkind, case["wrap"], case["ops"])
    f = name or rng.choices(kinds, [faults_mod.WEIGHTS[k] for k in kinds])[0]
    return faults_mod.draw(rng, f, case)


class Played:
    """The result of playing a case's history on its writer: the volume
    image, the model's states, the paths that changed in the last step
    (for a torn last write), and what the writer's own view showed."""

    def __init__(self):
        self.image = None
        self.mid = None
        self.before_last = None
        self.final = {}
        self.states = {}
        self.passing = {}
        self.paths_of = {}
        self.last_changed = set()
        self.data_chunks = set()
        self.events = []
        self.notes = []


def apply_model(model, op, seed, photos, data_of):
    """Plays OP on MODEL; returns False when the op no longer applies (a
    shrunk history dropped what it needs). data_of(path) gives the content
    now at path."""
    kind = op[0]
    if kind == "create":
        _, path, size, ck, tag = op
        if model.taken(path) or parent(path) not in model.dirs:
            return False
        data = content(seed, tag, size, ck, photos)
        model.pass_through(path, b"", data, 0, len(data))
        model.put(path, data)
        model.log("write", path, data)
    elif kind in ("write", "append", "truncate"):
        path = op[1]
        if path not in model.files:
            return False
        old = model.files[path]
        if kind == "write":
            _, _, off, length, tag = op
            if off >= len(old):
                return False
            length = min(length, len(old) - off)
            data = old[:off] + content(seed, tag, length, "random", photos) + old[off + length:]
            model.pass_through(path, old, data, off, off + length)
        elif kind == "append":
            _, _, length, tag = op
            data = old + content(seed, tag, length, "random", photos)
            model.pass_through(path, old, data, len(old), len(data))
        else:
            # Truncating past the end makes the file longer, with zeros.
            data = old[:op[2]] + b"\0" * max(0, op[2] - len(old))
        model.put(path, data)
        model.log("write", path, data)
    elif kind in ("rename", "move"):
        _, path, new = op
        if path not in model.files or model.taken(new) or parent(new) not in model.dirs:
            return False
        model.put(new, model.files.pop(path))
        model.log("move", path, new)
    elif kind == "delete":
        if op[1] not in model.files:
            return False
        model.files.pop(op[1])
        model.log("delete", op[1])
    elif kind == "rmdir":
        d = op[1]
        if d not in model.dirs or not d:
            return False
        for p in model.children(d):
            if p in model.files:
                model.log("delete", p)
            model.files.pop(p, None)
            model.dirs.discard(p)
        model.dirs.discard(d)
    elif kind == "mkdir":
        if model.taken(op[1]) or parent(op[1]) not in model.dirs:
            return False
        model.dirs.add(op[1])
    return True


def load_photos(cache):
    """A few small JPEGs drawn once per cache folder (ImageMagick, one
    thread, fixed seeds, so every machine draws the same bytes)."""
    import subprocess
    d = os.path.join(cache, "photos")
    done = os.path.join(d, "done")
    if not os.path.exists(done):
        os.makedirs(d, exist_ok=True)
        env = dict(os.environ, MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")
        for i in range(6):
            w, h = 160 + 48 * i, 120 + 36 * i
            subprocess.run(["convert", "-seed", str(41 + i), "-size", "%dx%d" % (w // 8, h // 8), "xc:gray",
                            "+noise", "Random", "-resize", "%dx%d!" % (w, h), "-quality", "88",
                            os.path.join(d, "p%d.jpg" % i)], check=True, env=env)
        open(done, "w").close()
    return [open(os.path.join(d, "p%d.jpg" % i), "rb").read() for i in range(6)]
