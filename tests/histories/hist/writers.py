"""The writers of the history tester: each makes an empty volume with its
real tool and plays a history on it through the writer's own interface
(the kernel or a FUSE driver through a mount, mtools on the image), then
reads the volume back through the same writer: that view, not the model,
is what the volume holds.
"""
import ctypes
import errno
import hashlib
import os
import shutil
import subprocess

from . import case as case_mod

MiB = 1024 * 1024
HERE_FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "fixtures")
LIBC = ctypes.CDLL(None, use_errno=True)


class WriterFailed(Exception):
    """The writer or the machine could not play the case (a tool refused,
    the volume filled up): the case says so and counts as not run."""


class CrashRaced(WriterFailed):
    """The crash image holds more than the history had made durable: a
    sync from elsewhere on the machine committed the volume after its last
    sync or unmount. The state depends on that outside timing, so the case
    is played again rather than judged on it."""


class WriterKind:
    def __init__(self, name, kind, size, mkfs, fold_case=False, ascii_only=False, crash=False, mutable=True,
                 mount=None, mount_options=None, super_at=(0, 512), part_type="83", tool=None, system=None,
                 no_spaces=False):
        self.name = name
        self.kind = kind
        self.size = size
        self.capacity = size
        self.mkfs = mkfs
        self.fold_case = fold_case
        self.ascii_only = ascii_only
        self.crash = crash
        self.mutable = mutable
        self.mount = mount
        self.mount_options = mount_options
        self.super_at = super_at
        self.part_type = part_type
        self.tool = tool or mkfs[0]
        # Where the reader lists the volume's own files (not the history's).
        self.system = system
        # A writer that takes a protofile parts its fields at spaces.
        self.no_spaces = no_spaces
        # A writer that may commit a file while one write to it is under way
        # (case.Model.pass_through): what it committed there is a state of
        # the file too.
        self.torn_writes = False


def _ext(name, opts, size=48 * MiB, mkfs="mkfs.ext4", crash=True):
    return WriterKind(name, "kernel", size, [mkfs, "-q", "-F", "-E", "nodiscard,lazy_itable_init=0,lazy_journal_init=0"]
                + opts, crash=crash, mount_options="commit=300" if mkfs != "mkfs.ext2" else None,
                super_at=(1024, 1024))


WRITERS = {s.name: s for s in [
    WriterKind("fat12", "mtools", 8 * MiB, ["mkfs.fat", "-F", "12"], fold_case=True, ascii_only=True, part_type="01"),
    WriterKind("fat16", "mtools", 32 * MiB, ["mkfs.fat", "-F", "16"], fold_case=True, ascii_only=True, part_type="06"),
    WriterKind("fat32", "mtools", 64 * MiB, ["mkfs.fat", "-F", "32"], fold_case=True, ascii_only=True, part_type="0c"),
    WriterKind("exfat", "fuse", 48 * MiB, ["mkfs.exfat"], fold_case=True, mount=["mount.exfat-fuse"],
         part_type="07"),
    WriterKind("ntfs", "fuse", 48 * MiB, ["mkntfs", "-q", "-F", "-f"], mount=["ntfs-3g"], part_type="07",
         tool="ntfs-3g", system="$\u00a0System Data/"),
    _ext("ext2", ["-b", "4096"], mkfs="mkfs.ext2", crash=False),
    _ext("ext2_1k", ["-b", "1024"], mkfs="mkfs.ext2", crash=False),
    _ext("ext3", [], mkfs="mkfs.ext3"),
    _ext("ext4", []),
    _ext("ext4_1k", ["-b", "1024"], size=32 * MiB),
    _ext("ext4_meta_bg", ["-O", "meta_bg,^resize_inode"]),
    _ext("ext4_no_flex", ["-O", "^flex_bg"]),
    _ext("ext4_bigalloc", ["-O", "bigalloc", "-C", "16384"], size=64 * MiB),
    _ext("ext4_inline", ["-O", "inline_data"]),
    _ext("ext4_fast_commit", ["-O", "fast_commit"]),
    WriterKind("xfs", "kernel", 300 * MiB, ["mkfs.xfs", "-q", "-f", "-m", "bigtime=1,reflink=1"], crash=True,
         super_at=(0, 512)),
    WriterKind("btrfs", "kernel", 256 * MiB, ["mkfs.btrfs", "-q", "-f"], crash=True, mount_options="commit=300",
         super_at=(65536, 4096)),
    WriterKind("btrfs_dup", "kernel", 256 * MiB, ["mkfs.btrfs", "-q", "-f", "-m", "dup", "-d", "dup"], crash=True,
         mount_options="commit=300", super_at=(65536, 4096)),
    WriterKind("btrfs_zlib", "kernel", 256 * MiB, ["mkfs.btrfs", "-q", "-f"], crash=True,
         mount_options="commit=300,compress-force=zlib", super_at=(65536, 4096)),
    # Writers that make a volume from a folder: one state, live files only.
    WriterKind("ufs1_le", "tree", 64 * MiB, ["makefs", "-t", "ffs", "-B", "le", "-o", "version=1"], mutable=False,
         super_at=(8192, 1536), part_type="a5"),
    WriterKind("ufs1_be", "tree", 64 * MiB, ["makefs", "-t", "ffs", "-B", "be", "-o", "version=1"], mutable=False,
         super_at=(8192, 1536), part_type="a5"),
    WriterKind("ufs2_le", "tree", 64 * MiB, ["makefs", "-t", "ffs", "-B", "le", "-o",
                                        "version=2,bsize=65536,fsize=8192"], mutable=False,
         super_at=(65536, 1536), part_type="a5"),
    WriterKind("ufs2_be", "tree", 64 * MiB, ["makefs", "-t", "ffs", "-B", "be", "-o",
                                        "version=2,bsize=65536,fsize=8192"], mutable=False,
         super_at=(65536, 1536), part_type="a5"),
    WriterKind("hfsplus", "tree", 64 * MiB, ["make_hfs.sh"], mutable=False, ascii_only=True, super_at=(1024, 512),
         part_type="af", tool="xorriso"),
    WriterKind("xfs_v4", "tree", 300 * MiB, ["mkfs.xfs", "-q", "-f", "-m", "crc=0", "-n", "ftype=0"], mutable=False,
         no_spaces=True, ascii_only=True),
]}
for _s in WRITERS.values():
    # A volume is filled to half at most: the history's files, not the
    # writer's reserve, decide what is overwritten.
    _s.capacity = _s.size // 2 if _s.size < 100 * MiB else 32 * MiB


# Writers kept in modules of their own register a play function here by
# their WriterKind's kind: play(player, image) makes the volume at IMAGE (and
# may set player.played.image to a list's first image, player.played.extra
# to the others), plays player.case["ops"] through player.model
# (case.apply_model), keeps player.played.mid where player.wanted() asks,
# and checks the writer's view with player._agree(view).
PLAYERS = {}
# and, where the writer's own view of a volume (a torn one) is not a mount
# of one image: VIEWS[kind] = view(wkind, image, work) as view_of returns.
VIEWS = {}


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise WriterFailed("%s failed (%d): %s" % (" ".join(map(str, cmd[:3])), r.returncode,
                                                   r.stderr.decode(errors="replace").strip()[-300:]))
    return r.stdout


def syncfs(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        LIBC.syncfs(fd)
    finally:
        os.close(fd)


def walk_view(root, unreadable=None):
    """path -> bytes of every file under ROOT (what the writer shows). With
    UNREADABLE (a set), a file the writer cannot read is put there instead
    of ending the walk."""
    out = {}
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        if rel == "." and "lost+found" in dirs:
            dirs.remove("lost+found")
        for name in files:
            p = os.path.join(top, name)
            key = name if rel == "." else rel + "/" + name
            if os.path.islink(p):
                continue
            try:
                with open(p, "rb") as f:
                    out[key] = f.read()
            except OSError:
                if unreadable is None:
                    raise
                unreadable.add(key)
    return out


class Mount:
    """A mount of IMAGE through a loop device (the kernel) or a FUSE
    driver, undone whatever happens."""

    def __init__(self, wkind, image, point, options=None):
        self.wkind, self.image, self.point = wkind, image, point
        self.options = options if options is not None else wkind.mount_options
        self.loop = None

    def __enter__(self):
        os.makedirs(self.point, exist_ok=True)
        # exfat-fuse takes a block device only: every writer but ntfs-3g
        # gets a loop device.
        if self.wkind.tool != "ntfs-3g":
            self.loop = run(["losetup", "-f", "--show", self.image]).decode().strip()
        if self.wkind.kind == "kernel":
            cmd = ["mount"] + (["-o", self.options] if self.options else []) + [self.loop, self.point]
        else:
            cmd = self.wkind.mount + [self.loop or self.image, self.point]
        try:
            run(cmd)
        except WriterFailed:
            self._detach()
            raise
        return self

    def _detach(self):
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], stderr=subprocess.DEVNULL)
            self.loop = None

    def close(self):
        if self.point and os.path.ismount(self.point):
            r = subprocess.run(["umount", self.point], stderr=subprocess.PIPE)
            if r.returncode != 0:
                subprocess.run(["umount", "-l", self.point], stderr=subprocess.DEVNULL)
        self._detach()

    def __exit__(self, *exc):
        self.close()


def _mkfs(wkind, image):
    with open(image, "wb") as f:
        f.truncate(wkind.size)
    cmd = list(wkind.mkfs)
    if wkind.name.startswith("fat"):
        cmd += ["-i", "12345678"]
    run(cmd + [image])


class Player:
    """Plays a case's history on its writer in the folder WORK."""

    def __init__(self, case, work, photos):
        self.case, self.work, self.photos = case, work, photos
        self.wkind = WRITERS[case["writer"]]
        self.model = case_mod.Model(self.wkind.fold_case, self.wkind.torn_writes)
        self.played = case_mod.Played()
        self.seed = case["seed"]
        # What a power cut keeps when nothing commits between syncs: the
        # files as of the last sync, unmount, snapshot (Btrfs) or the empty
        # new volume.
        self.durable = {}

    # The points at which a copy of the volume is kept for a wrap or a
    # fault: the middle of the history (an older state) and the step before
    # the last (a torn last write).
    def wanted(self):
        ops = self.case["ops"]
        # A crash ends the history: the older state is taken before it.
        end = next((i for i, o in enumerate(ops) if o[0] == "crash"), len(ops))
        mid = min(len(ops) // 2, end) if self.case.get("needs_mid") else None
        last = len(ops) - 1 if self.case.get("needs_before_last") else None
        return mid, last

    def play(self):
        image = os.path.join(self.work, "vol.img")
        self.played.image = image
        if self.wkind.kind in PLAYERS:
            # A writer of its own module (see PLAYERS).
            PLAYERS[self.wkind.kind](self, image)
        elif self.wkind.kind == "tree":
            self._play_tree(image)
        else:
            _mkfs(self.wkind, image)
        if self.wkind.kind in PLAYERS or self.wkind.kind == "tree":
            pass
        elif self.wkind.kind == "mtools":
            self._play_mtools(image)
        else:
            self._play_mounted(image)
        self.played.states = self.model.states
        self.played.passing = self.model.passing
        self.played.paths_of = self.model.paths_of
        self.played.final = dict(self.model.files)
        self.played.data_chunks = self.model.chunks
        self.played.events = self.model.events
        return self.played

    def _keep(self, image, name):
        dest = os.path.join(self.work, name)
        shutil.copyfile(image, dest)
        return dest

    def _steps(self, do, keep, pause=None, resume=None, crash=None):
        """Plays the case's operations through do(op, step) and follows
        them in the model. Before the middle and the last step the state is
        kept (keep("mid") gives the kept image's path), the writer put down
        first (pause) where only that commits what went before, and taken up
        again (resume). A crash step ends the play with what crash() gives."""
        mid, last = self.wanted()
        for i, op in enumerate(self.case["ops"]):
            if i in (mid, last):
                if pause:
                    pause()
                    self.durable = dict(self.model.files)
                if i == mid:
                    self.played.mid = keep("mid")
                if i == last:
                    self.played.before_last = keep("before_last")
                if resume:
                    resume()
            if op[0] == "crash" and crash:
                return crash()
            before = dict(self.model.files)
            if not case_mod.apply_model(self.model, op, self.seed, self.photos, None):
                continue
            do(op, i)
            if op[0] == "fsync":
                self.durable = dict(self.model.files)
            self._changed(before)
        return None

    def _mid_missed(self):
        """True when the history asked for its middle state and ended before it."""
        return self.wanted()[0] is not None and self.played.mid is None

    # mtools works on the image itself: each op is one command.
    def _play_mtools(self, image):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
        tmp = os.path.join(self.work, "put")

        def m(*args):
            run(list(args), env=env)

        def put(path, data):
            with open(tmp, "wb") as f:
                f.write(data)
            m("mcopy", "-o", "-i", image, tmp, "::" + path)

        def do(op, step):
            kind = op[0]
            if kind in ("create", "write", "append", "truncate"):
                put(op[1], self.model.files[op[1]])
            elif kind == "rename":
                m("mren", "-i", image, "::" + op[1], "::" + op[2])
            elif kind == "move":
                m("mmove", "-i", image, "::" + op[1], "::" + op[2])
            elif kind == "delete":
                m("mdel", "-i", image, "::" + op[1])
            elif kind == "rmdir":
                m("mdeltree", "-i", image, "::" + op[1])
            elif kind == "mkdir":
                m("mmd", "-i", image, "::" + op[1])

        self._steps(do, lambda name: self._keep(image, name + ".img"))
        if self._mid_missed():
            self.played.mid = self._keep(image, "mid.img")
        out = os.path.join(self.work, "view")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        if self.model.files or len(self.model.dirs) > 1:
            run(["mcopy", "-s", "-n", "-i", image, "::*", out], env=env)
        self._agree(walk_view(out))
        shutil.rmtree(out, ignore_errors=True)

    def _play_tree(self, image):
        """The history's folders and files laid in a folder, then the
        volume made from it by the writer."""
        tree = os.path.join(self.work, "tree")
        os.makedirs(tree)
        mid, _ = self.wanted()
        for i, op in enumerate(self.case["ops"]):
            if i == mid:
                self.played.mid = os.path.join(self.work, "mid.img")
                self._make_from_tree(tree, self.played.mid, keep_model=True)
            if not case_mod.apply_model(self.model, op, self.seed, self.photos, None):
                continue
            if op[0] == "mkdir":
                os.mkdir(os.path.join(tree, op[1]))
            elif op[0] == "create":
                with open(os.path.join(tree, op[1]), "wb") as f:
                    f.write(self.model.files[op[1]])
        if mid is not None and self.played.mid is None:
            self.played.mid = os.path.join(self.work, "mid.img")
            self._make_from_tree(tree, self.played.mid, keep_model=True)
        self._make_from_tree(tree, image)
        shutil.rmtree(tree, ignore_errors=True)

    def _make_from_tree(self, tree, image, keep_model=False):
        wkind = self.wkind
        if wkind.tool == "xorriso":
            script = os.path.join(HERE_FIXTURES, "make_hfs.sh")
            run(["bash", script, image, tree, "2048"])
            # HFS+ keeps its names decomposed, and so they are listed.
            import unicodedata
            for path in ([] if keep_model else list(self.model.files)):
                nfd = unicodedata.normalize("NFD", path)
                if nfd != path:
                    self.model.put(nfd, self.model.files.pop(path))
        elif wkind.mkfs[0] == "makefs":
            run(wkind.mkfs + ["-s", str(wkind.size), image, tree])
        else:
            proto = os.path.join(self.work, "proto")
            lines = ["/dev/null", "0 0", "d--755 0 0"]

            def walk(path, depth):
                pad = " " * depth
                for name in sorted(os.listdir(path)):
                    full = os.path.join(path, name)
                    if os.path.isdir(full):
                        lines.append("%s%s d--755 0 0" % (pad, name))
                        walk(full, depth + 1)
                        lines.append(pad + "$")
                    else:
                        lines.append("%s%s ---644 0 0 %s" % (pad, name, full))
            walk(tree, 1)
            lines.append("$")
            with open(proto, "w") as f:
                f.write("\n".join(lines) + "\n")
            with open(image, "wb") as f:
                f.truncate(wkind.size)
            run(wkind.mkfs + ["-p", proto, image])

    def _changed(self, before):
        after = self.model.files
        self.played.last_changed = {p for p in set(before) | set(after) if before.get(p) != after.get(p)}

    def _play_mounted(self, image):
        point = os.path.join(self.work, "mnt")
        mnt = [Mount(self.wkind, image, point).__enter__()]

        def resume():
            mnt[0] = Mount(self.wkind, image, point).__enter__()

        try:
            # A crash: the image as a power cut would leave it, what reached
            # the device by now, the rest still in memory.
            crashed = self._steps(lambda op, step: self._do(point, op),
                                  lambda name: self._keep(image, name + ".img"),
                                  pause=lambda: mnt[0].close(), resume=resume,
                                  crash=lambda: self._keep(image, "crash.img"))
            if crashed is None:
                self._agree(walk_view(point))
            if self._mid_missed():
                mnt[0].close()
                self.played.mid = self._keep(image, "mid.img")
        except OSError as e:
            raise WriterFailed("the writer refused an operation: %s" % e)
        finally:
            mnt[0].close()
        if crashed:
            self._after_crash(crashed)

    def _do(self, root, op):
        kind = op[0]
        p = os.path.join(root, op[1]) if len(op) > 1 else None
        if kind in ("create", "write", "append", "truncate"):
            data = self.model.files[op[1]]
            if kind == "create":
                with open(p, "wb") as f:
                    f.write(data)
            elif kind == "write":
                with open(p, "r+b") as f:
                    f.seek(op[2])
                    f.write(data[op[2]:op[2] + op[3]])
            elif kind == "append":
                with open(p, "ab") as f:
                    f.write(data[len(data) - op[2]:])
            else:
                os.truncate(p, op[2])
        elif kind in ("rename", "move"):
            try:
                os.rename(p, os.path.join(root, op[2]))
            except OSError as e:
                # Across subvolumes or datasets a rename is refused: moved
                # as mv does it.
                if e.errno != errno.EXDEV:
                    raise
                shutil.copyfile(p, os.path.join(root, op[2]))
                data = self.model.files[op[2]]
                self.model.pass_through(op[2], b"", data, 0, len(data))
                os.unlink(p)
        elif kind == "delete":
            os.unlink(p)
        elif kind == "rmdir":
            shutil.rmtree(p)
        elif kind == "mkdir":
            os.mkdir(p)
        elif kind == "fsync":
            syncfs(root)

    def _after_crash(self, crashed):
        """The state the kernel recovers from the crash image (a copy of
        it mounted, its journal or log replayed) is the current one."""
        replay = self._keep(crashed, "replay.img")
        point = os.path.join(self.work, "mnt")
        try:
            with Mount(self.wkind, replay, point, options=None):
                view = walk_view(point)
        except WriterFailed as e:
            raise WriterFailed("the kernel does not mount the crash image: %s" % e)
        finally:
            os.unlink(replay)
        self.crash_state_asked(view)
        self.model.files = {}
        for path, data in view.items():
            self.model.put(path, data)
        self.played.image = crashed
        self.played.last_changed = set()
        self.played.notes.append("crash state: %d files after the kernel's replay" % len(view))

    def crash_state_asked(self, view):
        """Raises CrashRaced when the kernel's replay of the crash image is
        not the state as of the history's last sync: something else
        committed the volume in between (see CrashRaced)."""
        key = (lambda p: p.lower()) if self.wkind.fold_case else (lambda p: p)
        want = {key(p): hashlib.sha256(d).digest() for p, d in self.durable.items()}
        got = {key(p): hashlib.sha256(d).digest() for p, d in view.items()}
        if want != got:
            differ = sorted(k for k in set(want) | set(got) if want.get(k) != got.get(k))
            raise CrashRaced("the crash state differs from the history's last synced state (%s): an outside "
                             "sync committed the volume" % ", ".join(differ[:3]))

    def _agree(self, view):
        """The writer's view must be the model's: a difference is the
        writer's word on what the volume holds, and the case is set by it."""
        model = self.model.files
        key = (lambda p: p.lower()) if self.wkind.fold_case else (lambda p: p)
        mine = {key(p): p for p in model}
        theirs = {key(p): p for p in view}
        if set(mine) != set(theirs):
            raise WriterFailed("the writer's view differs from the history: only in the history %s, only on "
                               "the volume %s" % (sorted(set(mine) - set(theirs))[:3],
                                                  sorted(set(theirs) - set(mine))[:3]))
        for k, p in mine.items():
            if hashlib.sha256(view[theirs[k]]).digest() != hashlib.sha256(model[p]).digest():
                raise WriterFailed("the writer's view of %s differs from the history" % p)


def view_of(wkind, image, work):
    """What the writer itself shows of IMAGE (a copy is mounted, so a
    journal may be replayed): path -> bytes, and the paths it lists but
    cannot read. None when the writer does not take the volume at all."""
    if wkind.kind in VIEWS:
        return VIEWS[wkind.kind](wkind, image, work)
    copy = os.path.join(work, "view.img")
    shutil.copyfile(image, copy)
    point = os.path.join(work, "viewmnt")
    unreadable = set()
    try:
        if wkind.kind == "mtools":
            out = os.path.join(work, "viewout")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
            r = subprocess.run(["mcopy", "-s", "-n", "-i", copy, "::*", out], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            view = walk_view(out)
            shutil.rmtree(out, ignore_errors=True)
            return (view, unreadable) if r.returncode == 0 or view else (None, unreadable)
        try:
            with Mount(wkind, copy, point, options=None):
                return walk_view(point, unreadable), unreadable
        except WriterFailed:
            return None, unreadable
    finally:
        if os.path.exists(copy):
            os.unlink(copy)



# Writers kept in modules of their own.
from . import btrfs_multi, zfs  # noqa: E402,F401
