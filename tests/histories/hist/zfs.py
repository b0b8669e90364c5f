"""ZFS as zfs-fuse writes it: a pool on one image file, the history played
through its mounted datasets (a folder made at a dataset's top may be a
dataset of its own, and a removed one is destroyed as such), the writer's
view read back before the pool is exported.

zfs-fuse is driven as the tests' fixtures drive it
(tests/fixtures/zfs_fuse_daemon.sh): one pool at a time on the machine,
under the same lock, by a daemon started for it and stopped after it (a
daemon that already answers, the system's own, is used and left alone),
every pool command bounded in time.
"""
import errno
import fcntl
import os
import random
import re
import shutil
import signal
import subprocess
import time

from . import case as case_mod
from . import writers as writers_mod
from .writers import MiB, WriterKind, WriterFailed, walk_view

LOCK = "/run/qm-test-zfs-fuse.lock"
PIDFILE = "/run/qm-test-zfs-fuse.pid"
# A dataset's name takes letters, digits and "_-.:" only.
DATASET_NAME = re.compile(r"^[A-Za-z0-9_.:-]+$")


def _cmd(args, timeout=120):
    try:
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise WriterFailed("%s did not end in %d s (zfs-fuse wedged?)" % (" ".join(args[:3]), timeout))
    if r.returncode != 0:
        raise WriterFailed("%s failed (%d): %s" % (" ".join(args[:3]), r.returncode,
                                                   r.stderr.decode(errors="replace").strip()[-300:]))
    return r.stdout.decode(errors="replace")


def _answers():
    for _ in range(5):
        try:
            if subprocess.run(["zpool", "list"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=20).returncode == 0:
                return True
        except subprocess.TimeoutExpired:
            pass
        time.sleep(0.2)
    return False


class Daemon:
    """The lock held and a zfs-fuse daemon answering, for one pool."""

    def __init__(self):
        self.fd = None
        self.started = None

    def __enter__(self):
        self.fd = os.open(LOCK, os.O_WRONLY | os.O_CREAT, 0o644)
        deadline = time.time() + 600
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError as e:
                if e.errno not in (errno.EAGAIN, errno.EACCES) or time.time() > deadline:
                    self.close()
                    raise WriterFailed("another zfs-fuse user held the lock for 10 minutes")
                time.sleep(0.5)
        try:
            # A daemon of ours that outlived its maker goes; only a zfs-fuse
            # is killed (the number may have gone to another process).
            try:
                old = int(open(PIDFILE).read().strip())
                if open("/proc/%d/comm" % old).read().strip() == "zfs-fuse":
                    os.kill(old, signal.SIGKILL)
                    time.sleep(0.5)
            except (OSError, ValueError):
                pass
            if os.path.exists(PIDFILE):
                os.unlink(PIDFILE)
            if not _answers():
                subprocess.Popen(["zfs-fuse", "--no-kstat-mount", "-p", PIDFILE], cwd="/", stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=True).wait()
                for _ in range(300):
                    if os.path.exists(PIDFILE) and os.path.getsize(PIDFILE) > 0:
                        break
                    time.sleep(0.1)
                try:
                    self.started = int(open(PIDFILE).read().strip())
                except (OSError, ValueError):
                    self.started = None
                if not _answers():
                    raise WriterFailed("zfs-fuse does not answer")
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.started:
            try:
                os.kill(self.started, signal.SIGTERM)
                for _ in range(100):
                    os.kill(self.started, 0)
                    time.sleep(0.1)
                os.kill(self.started, signal.SIGKILL)
            except OSError:
                pass
            if os.path.exists(PIDFILE):
                os.unlink(PIDFILE)
            self.started = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __exit__(self, *exc):
        self.close()


class Pool:
    """The pool on the image in FOLDER, imported (or made) and mounted at
    POINT, exported when done."""

    def __init__(self, name, folder, point):
        self.name, self.folder, self.point = name, folder, point
        self.imported = False

    def create(self, image, props):
        args = ["zpool", "create", "-f", "-m", self.point]
        for k, v in props:
            args += ["-O", "%s=%s" % (k, v)]
        _cmd(args + [self.name, image])
        self.imported = True

    def import_(self, as_name=None):
        _cmd(["zpool", "import", "-d", self.folder, self.name] + ([as_name] if as_name else []))
        if as_name:
            self.name = as_name
        self.imported = True

    def export(self):
        if self.imported:
            _cmd(["zpool", "export", self.name])
            self.imported = False

    def drop(self):
        """Whatever happened: the pool goes from the daemon."""
        if self.imported:
            for args in (["zpool", "export", "-f", self.name], ["zpool", "destroy", "-f", self.name]):
                try:
                    _cmd(args, timeout=60)
                    break
                except WriterFailed:
                    continue
            self.imported = False
        if os.path.ismount(self.point):
            subprocess.run(["umount", "-l", self.point], stderr=subprocess.DEVNULL)


def _mounted_view(point):
    """The files the mounted datasets show (lost+found has no place here)."""
    return walk_view(point)


def _play_zfs(player, image):
    wkind = player.wkind
    rng = random.Random(player.seed * 2713 + 5)
    folder = os.path.join(player.work, "zpool")
    os.makedirs(folder)
    vdev = os.path.join(folder, "vol.img")
    player.played.image = vdev
    with open(vdev, "wb") as f:
        f.truncate(wkind.size)
    point = os.path.join(player.work, "zmnt")
    os.makedirs(point)
    name = "qmh%d_%d" % (os.getpid(), player.seed % 100000)
    props = [("compression", rng.choice(["off", "off", "lzjb", "gzip"])),
             ("checksum", rng.choice(["on", "on", "sha256"])),
             ("recordsize", rng.choice(["128k", "128k", "16k", "4k"]))]
    player.played.notes.append("pool %s" % ", ".join("%s=%s" % kv for kv in props))
    datasets = set()
    pool = Pool(name, folder, point)
    with Daemon():
        try:
            pool.create(vdev, props)
            # Only an export is sure to commit what went before a kept state.
            player._steps(lambda op, step: _do(player, pool, datasets, point, op, rng, step),
                          lambda name: player._keep(vdev, name + ".img"),
                          pause=pool.export, resume=pool.import_)
            player._agree(_mounted_view(point))
            pool.export()
            if player._mid_missed():
                player.played.mid = player._keep(vdev, "mid.img")
        except OSError as e:
            raise WriterFailed("the writer refused an operation: %s" % e)
        finally:
            pool.drop()
    if datasets:
        player.played.notes.append("datasets: %s" % ", ".join(sorted(datasets)))


def _do(player, pool, datasets, root, op, rng, step):
    kind = op[0]
    if kind == "mkdir":
        parent = case_mod.parent(op[1])
        base = op[1].rsplit("/", 1)[-1]
        # A folder at a dataset's top may be a dataset of its own.
        if (parent == "" or parent in datasets) and DATASET_NAME.match(base) and rng.random() < 0.5:
            _cmd(["zfs", "create", "%s/%s" % (pool.name, op[1])])
            datasets.add(op[1])
            return
        os.mkdir(os.path.join(root, op[1]))
    elif kind == "rmdir":
        inner = sorted((d for d in datasets if d == op[1] or d.startswith(op[1] + "/")),
                       key=lambda d: -d.count("/"))
        for d in inner:
            # FUSE lets go of a closed file after close() returns: a dataset
            # just written may still be busy for a moment.
            for attempt in range(10):
                try:
                    _cmd(["zfs", "destroy", "-r", "-f", "%s/%s" % (pool.name, d)])
                    break
                except WriterFailed as e:
                    if "busy" not in str(e) or attempt == 9:
                        raise
                    time.sleep(0.5)
            datasets.discard(d)
        if os.path.lexists(os.path.join(root, op[1])):
            shutil.rmtree(os.path.join(root, op[1]))
    elif kind == "fsync":
        writers_mod.syncfs(root)
        # A sync through FUSE need not reach the disk; a property set is
        # committed in a transaction group of its own.
        _cmd(["zfs", "set", "qm:step=%d" % step, pool.name])
    else:
        writers_mod.Player._do(player, root, op)


def _view(wkind, image, work):
    """What zfs-fuse shows of a copy of the pool's image (a torn one)."""
    folder = os.path.join(work, "zview")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    copy = os.path.join(folder, "vol.img")
    shutil.copyfile(image, copy)
    point = os.path.join(work, "zviewmnt")
    os.makedirs(point, exist_ok=True)
    unreadable = set()
    try:
        with Daemon():
            found = re.search(r"pool: (\S+)", subprocess.run(
                ["zpool", "import", "-d", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                timeout=120).stdout.decode(errors="replace"))
            if not found:
                return None, unreadable
            pool = Pool(found.group(1), folder, point)
            try:
                try:
                    pool.import_("qmhv%d" % os.getpid())
                    _cmd(["zfs", "set", "mountpoint=%s" % point, pool.name])
                except WriterFailed:
                    return None, unreadable
                return writers_mod.walk_view(point, unreadable), unreadable
            finally:
                pool.drop()
    except subprocess.TimeoutExpired:
        return None, unreadable
    finally:
        shutil.rmtree(folder, ignore_errors=True)


_spec = WriterKind("zfs", "zfs", 128 * MiB, ["zpool"], super_at=(0, 256 * 1024), part_type="bf", tool="zfs-fuse")
_spec.capacity = 32 * MiB
# zfs-fuse syncs a transaction group when its timer or its dirty data calls
# for one, also between the pieces of one long write: a file deleted before
# the next sync keeps on disk only the part written by then.
_spec.torn_writes = True
writers_mod.WRITERS["zfs"] = _spec
writers_mod.PLAYERS["zfs"] = _play_zfs
writers_mod.VIEWS["zfs"] = _view
