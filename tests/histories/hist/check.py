"""The invariants every run of qm-scan on a case must keep, each failure
with its reason:

I1  no row without '!' holds bytes that none of its path's states ever had
    (a deleted name never holds the bytes of the file that took its place);
I2  a run that ends with status 0 lists every current file byte-exact at
    its path; a cut image, a stale member, bad sectors met by the full
    analysis never end 0;
I3  a current file is never listed deleted or empty, and no content is
    listed twice outside carving;
I4  --save writes exactly the listed bytes: NAME.partial for every '!'
    file, nothing under a clean name that was not read whole;
I5  each bad sector is asked for at most three times in a run;
I6  the run ends within its time and never crashes.

A row I1 flags is a limit, reported and not a failure, only where the
volume itself cannot tell (see Limits.i1).
"""
import hashlib
import re
import subprocess
import os

EMPTY = hashlib.sha256(b"").hexdigest()
# Sets that can give a member's unreadable sectors from the others.
REDUNDANT = {"raid1", "raid5_las", "raid5_ls", "md1", "md5", "md6"}
# Writers whose own volume keeps two copies of everything (a mirror of
# devices): their modules add them here.
REDUNDANT_WRITERS = set()
# Writers that keep no journal: nothing on their volume says which later
# file used a deleted file's clusters once that file's own record is gone.
UNJOURNALED = {"fat12", "fat16", "fat32", "exfat", "ntfs"}
CHUNK = 512


class Row:
    __slots__ = ("state", "bang", "size", "sha", "path")

    def __init__(self, state, bang, size, sha, path):
        self.state, self.bang, self.size, self.sha, self.path = state, bang, size, sha, path

    def __repr__(self):
        return "%s%s %d %s %s" % (self.state, "!" if self.bang else "", self.size, self.sha[:12], self.path)


def parse(text):
    rows = []
    for line in text.splitlines():
        parts = line.split("\t", 3)
        if len(parts) != 4 or not parts[0] or parts[0][0] not in "LDC":
            continue
        try:
            size = int(parts[1])
        except ValueError:
            size = -1
        rows.append(Row(parts[0][0], parts[0].endswith("!"), size, parts[2], parts[3]))
    return rows


def _unescape(path):
    # The listing writes a byte outside UTF-8 as \xNN; our names are UTF-8.
    return path


def same_name(listed, known, fold):
    """LISTED names KNOWN: the same components, in a case-folding writer
    compared without case, a '?' (a deleted FAT short name's lost first
    letter) standing for any one character."""
    a, b = listed.split("/"), known.split("/")
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if x == y:
            continue
        if fold:
            x, y = x.lower(), y.lower()
            if x == y:
                continue
        if len(x) != len(y) or "?" not in x:
            return False
        if any(c != "?" and c != d for c, d in zip(x, y)):
            return False
    return True


class Checker:
    def __init__(self, case, played, placed, fold, system=None):
        self.case, self.played, self.placed, self.fold = case, played, placed, fold
        self.system = system
        self.states = played.states
        # Contents a path held only while a write was under way, which the
        # writer may have committed (WriterKind.torn_writes).
        self.passing = played.passing
        self.final = {p: hashlib.sha256(d).hexdigest() for p, d in played.final.items()}
        self.every = set(played.paths_of).union(*played.passing.values())
        self.unsure = set()
        self.failures = []
        self.limits = []
        # I1 rows that may be limits, told once their bytes are at hand.
        self.pending = []

    def torn_view(self, view, unreadable):
        """A torn write leaves what the writer itself shows of the torn
        volume as the current state: each file it reads whole is current
        (its bytes a state of its path); a file it cannot read, or a volume
        it does not take, leaves those paths unsure."""
        if view is None:
            self.unsure = set(self.final) | set(self.states)
            return
        self.unsure = set(unreadable)
        self.final = {}
        for path, data in view.items():
            sha = hashlib.sha256(data).hexdigest()
            self.final[path] = sha
            lst = self.states.setdefault(path, [])
            if sha not in lst:
                lst.append(sha)
            self.every.add(sha)

    def fail(self, inv, mode, text):
        self.failures.append((inv, mode, text))

    def known(self, listed):
        return [p for p in self.states if same_name(listed, p, self.fold)]

    def exact(self, listed, path):
        return listed == path or (self.fold and listed.lower() == path.lower())

    def run(self, mode, rows, rc, err, timed_out):
        if timed_out:
            self.fail("I6", mode, "qm-scan did not end within its time")
            return
        if rc < 0 or rc >= 128 or "ERROR: AddressSanitizer" in err or "runtime error:" in err:
            self.fail("I6", mode, "qm-scan crashed (status %d): %s" % (rc, _tail(err)))
            return
        if rc == 2:
            self.fail("I6", mode, "qm-scan refused the command line: %s" % _tail(err))
            return
        self.i1(mode, rows)
        self.i2(mode, rows, rc, err)
        self.i3(mode, rows)

    def i1(self, mode, rows):
        for r in rows:
            if r.state == "C" or r.bang or r.sha == "-" or r.size == 0:
                continue
            if self.system and r.path.startswith(self.system):
                continue
            cands = self.known(r.path)
            if cands:
                mine = set()
                for c in cands:
                    mine.update(self.states[c])
                    mine.update(self.passing.get(c, ()))
                if r.sha in mine:
                    continue
                others = sorted(p for p, shas in self.states.items() if r.sha in shas)
                whose = (" (the bytes of %s)" % others[0]) if others else " (bytes no file ever had)"
                text = "%s holds bytes none of its path's states had%s" % (r, whose)
                if r.state == "D" and self.case["writer"] in UNJOURNALED:
                    self.pending.append((mode, r, cands, rows, text))
                else:
                    self.fail("I1", mode, text)
            elif r.sha not in self.every:
                self.fail("I1", mode, "%s holds bytes no file of the history ever had" % r)

    def tell_limits(self, bytes_of):
        """Tells the pending I1 rows: a limit where Limits.i1 accepts the
        row's bytes (bytes_of(sha) gives them, or None), else a failure."""
        timeline = Timeline(getattr(self.played, "events", []))
        for mode, r, cands, rows, text in self.pending:
            data = bytes_of(r.sha)
            if data is None:
                self.fail("I1", mode, text + " (its bytes were not saved, so not told)")
                continue
            why, later = timeline.i1(data, cands, [x.path for x in rows],
                                     lambda a, b: same_name(a, b, self.fold))
            if why:
                self.fail("I1", mode, "%s; %s" % (text, why))
            else:
                self.limits.append(("I1", mode, "%s holds bytes of %s, written in its clusters after it was "
                                    "deleted, whose own record is gone" % (r, ", ".join(later))))
        self.pending = []

    def undecoded(self, err):
        """The current photos the run marks for not decoding under a RAID
        layout given to it, whose own bytes do not decode either (the
        history cut or overwrote them): marking them is the run's due."""
        named = set()
        for line in err.splitlines():
            if line.startswith("qm-scan: damaged: ") and line.endswith(
                    "(it does not decode as a photo: its bytes are not all its own under the layout given)"):
                named.add(line[len("qm-scan: damaged: "):].rsplit(" (it does not decode", 1)[0])
        out = set()
        for path in named:
            data = self.played.final.get(path)
            if data is None:
                continue
            r = subprocess.run(["djpeg"], input=data, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode != 0 or b"Corrupt JPEG data" in r.stderr or b"Premature end" in r.stderr:
                out.add(path)
        return out

    def told_no_loss(self, err):
        """Whether the run accounts for every bad sector laid as one that cost
        nothing: a spare copy (the second allocation table, the MFT mirror)
        served in its place, or it lay in a file's slack. Such a run may end
        0; it still names the sectors as the sign of a failing disk."""
        if not self.placed.bad:
            return False
        laid = set()
        for first, count in self.placed.bad[1]:
            laid.update(range(first, first + count))
        told = sum(int(m.group(1)) for m in re.finditer(
            r"(\d+) sectors? could not be read \([^)]*\); [^\n]*so nothing was lost", err))
        return told >= len(laid) > 0

    def i2(self, mode, rows, rc, err):
        kind = self.case["fault"]["kind"]
        if kind == "none" and rc != 0:
            # Nothing was done to the volume: every current file is there,
            # whole, whatever else the run has to say.
            broken = self.undecoded(err) if "do not decode: the layout given" in err else set()
            hurt = [p for p, sha in sorted(self.final.items()) if p not in self.unsure and not any(
                r.state == "L" and (not r.bang or p in broken) and r.sha == sha and self.exact(r.path, p)
                for r in rows)]
            if hurt:
                self.fail("I2", mode, "status %d on a sound volume, and %d current files are not listed "
                          "byte-exact: %s" % (rc, len(hurt), ", ".join(hurt[:4])))
        if rc == 0:
            if kind == "cut":
                self.fail("I2", mode, "status 0 on an image cut short (%s)" % self.placed.notes)
            if self.placed.never_zero:
                self.fail("I2", mode, "status 0 with %s (%s)" % (self.placed.never_zero, self.placed.notes))
            if kind == "older" and not any("older" in l or "stale" in l or "left out" in l
                                           for l in err.splitlines()):
                # A set that stands in for its stale member loses nothing and
                # may end 0, but says which member it left out.
                self.fail("I2", mode, "status 0 with a member holding an older state, and nothing said of it "
                          "(%s)" % self.placed.notes)
            if kind == "bad" and mode == "full" and self.case["wrap"] not in REDUNDANT \
                    and self.case["writer"] not in REDUNDANT_WRITERS and not self.told_no_loss(err):
                self.fail("I2", mode, "status 0 from a full analysis over bad sectors (%s)" % self.placed.notes)
            missing = []
            for path, sha in sorted(self.final.items()):
                if path in self.unsure:
                    continue
                ok = any(r.state == "L" and not r.bang and r.sha == sha and self.exact(r.path, path)
                         for r in rows)
                if not ok:
                    missing.append(path)
            if missing:
                self.fail("I2", mode, "status 0, yet %d current files are not listed byte-exact: %s" %
                          (len(missing), ", ".join(missing[:4])))

    def i3(self, mode, rows):
        by_path = {}
        for r in rows:
            if r.state != "C":
                by_path.setdefault(r.path.lower() if self.fold else r.path, []).append(r)
        for path, sha in sorted(self.final.items()):
            if path in self.unsure:
                continue
            mine = by_path.get(path.lower() if self.fold else path, [])
            live = [r for r in mine if r.state == "L"]
            if mine and not live:
                self.fail("I3", mode, "the current file %s is listed deleted only: %s" % (path, mine[0]))
            for r in live:
                if r.size == 0 and sha != EMPTY and not r.bang:
                    self.fail("I3", mode, "the current file %s is listed empty: %s" % (path, r))
            if len(live) > 1:
                self.fail("I3", mode, "the current file %s is listed %d times" % (path, len(live)))
        count = {}
        for r in rows:
            # A '!' row's hash covers zeros where bytes were lost: two
            # damaged files may share it without sharing their content.
            if r.state == "L" and not r.bang and r.sha not in ("-", EMPTY):
                count[r.sha] = count.get(r.sha, 0) + 1
        held = {}
        for sha in self.final.values():
            held[sha] = held.get(sha, 0) + 1
        for sha, n in count.items():
            if n > max(1, held.get(sha, 0)):
                rs = [r for r in rows if r.sha == sha and r.state == "L"]
                self.fail("I3", mode, "one content listed live %d times: %s" % (n, ", ".join(map(repr, rs[:3]))))

    def save(self, rows, err, out, fast_rows):
        renamed = {}
        failed = {}
        for line in err.splitlines():
            if line.startswith("qm-scan: saved as: "):
                a, _, b = line[len("qm-scan: saved as: "):].partition(" -> ")
                renamed.setdefault(a, []).append(b)
            elif line.startswith("qm-scan: save failed: "):
                a = line[len("qm-scan: save failed: "):].rpartition(": ")[0]
                failed[a] = failed.get(a, 0) + 1
        whole = {}
        for r in rows:
            if not (r.bang or r.sha == "-"):
                whole.setdefault(r.path, set()).add(r.sha)
        # Rows of one path (a live file and a deleted one of its name) are
        # saved in the listing's order: the first under the name, the later
        # ones renamed; a name repaired renames them all.
        left = {}
        for r in rows:
            left[r.path] = left.get(r.path, 0) + 1
        seen = set()
        for r in rows:
            name = r.path
            if renamed.get(r.path) and len(renamed[r.path]) >= left[r.path]:
                name = renamed[r.path].pop(0)
            left[r.path] -= 1
            full = os.path.join(out, name)
            if r.bang or r.sha == "-":
                if os.path.isfile(full) and not name.endswith(".partial"):
                    # A row that could not be saved at all leaves the name
                    # to the whole row of that path saved under it.
                    if failed.get(r.path) and _sha_of(full) in whole.get(r.path, ()):
                        failed[r.path] -= 1
                        continue
                    self.fail("I4", "save", "%s is saved under a clean name though not read whole" % r)
                if os.path.isfile(full):
                    seen.add(name)
                continue
            if not os.path.isfile(full):
                if r.size > 0:
                    self.fail("I4", "save", "%s was not saved (looked for %s)" % (r, name))
                continue
            seen.add(name)
            if _sha_of(full) != r.sha:
                self.fail("I4", "save", "%s is saved with other bytes than listed" % r)
        extra = []
        for top, _, files in os.walk(out):
            for n in files:
                rel = os.path.relpath(os.path.join(top, n), out)
                if rel not in seen:
                    extra.append(rel)
        for rel in extra[:3]:
            self.fail("I4", "save", "%s is saved but no row names it" % rel)
        a = sorted(map(repr, rows))
        b = sorted(map(repr, fast_rows))
        if a != b:
            diff = sorted(set(a) ^ set(b))
            self.fail("I4", "save", "the save listed other rows than the fast analysis: %s" % diff[:3])

    def bad_reads(self, mode, trace, ranges):
        if trace is None:
            return
        asked = {}
        bad = set()
        for a, n in ranges:
            bad.update(range(a, a + n))
        for line in trace.splitlines():
            try:
                first, count = map(int, line.split())
            except ValueError:
                continue
            for s in range(first, first + count):
                if s in bad:
                    asked[s] = asked.get(s, 0) + 1
        worst = sorted(((n, s) for s, n in asked.items() if n > 3), reverse=True)
        if worst:
            self.fail("I5", mode, "bad sector %d was asked for %d times (%d sectors over three)" %
                      (worst[0][1], worst[0][0], len(worst)))


class Timeline:
    """The files of a history in the order they were written (the model's
    events): each file a number kept across renames, each content it was
    given with the step and the names it held from then on, and the step
    each path was left at (its file deleted or moved away: a FAT move to
    another folder, as mtools makes it, leaves a deleted entry behind)."""

    def __init__(self, events):
        self.writes = []        # (step, file, data, names from then on)
        self.left = {}          # path -> first step its file left it
        self.held = {}          # path -> every content it held
        self.index = None       # 512-byte piece -> the writes holding it
        last = {}
        for step, ev in enumerate(events):
            kind, fid, path = ev[:3]
            if kind == "write":
                self.writes.append((step, fid, ev[3], {path}))
                self.held.setdefault(path, []).append(ev[3])
                last[fid] = ev[3]
                continue
            self.left.setdefault(path, step)
            if kind == "move":
                for w in self.writes:
                    if w[1] == fid:
                        w[3].add(ev[3])
                if fid in last:
                    self.held.setdefault(ev[3], []).append(last[fid])

    def pieces_like(self, piece):
        """The contents that hold PIECE at an offset of a whole 512 bytes."""
        if len(piece) == CHUNK:
            if self.index is None:
                self.index = {}
                for w in self.writes:
                    for j in range(0, len(w[2]) - CHUNK + 1, CHUNK):
                        self.index.setdefault(w[2][j:j + CHUNK], []).append(w)
            return self.index.get(piece, [])
        return [w for w in self.writes if any(
            w[2][j:j + len(piece)] == piece for j in range(0, len(w[2]) - len(piece) + 1, CHUNK))]

    def i1(self, data, paths, listed, same):
        """Whether DATA, the bytes a deleted row of one of PATHS lists, is
        what a volume without a journal leaves there: every 512-byte piece
        either the piece at the same offset of one of the path's own
        contents, or an aligned piece of the same length of a content
        written after the path was left, at least one of the latter, and
        the file of each such content named by no row of LISTED under any
        name it held since (its record is gone; had the run seen it, it
        would have had to order the two claims). An all-zero piece counts
        only as the path's own. Returns (None, the later files' names) or
        (the reason it is not, [])."""
        own = [d for p in paths for d in self.held.get(p, [])]
        gone = [self.left[p] for p in paths if p in self.left]
        if not gone:
            return "its path was never left", []
        since = min(gone)
        later = set()
        for k in range(0, len(data), CHUNK):
            piece = data[k:k + CHUNK]
            if any(d[k:k + len(piece)] == piece for d in own):
                continue
            hits = self.pieces_like(piece) if piece.strip(b"\0") else []
            after = [w for w in hits if w[0] > since]
            if not after:
                if hits:
                    return "its bytes at %d are of %s, written before its path was left" % (
                        k, _names(hits[0][3])), []
                return "its bytes at %d are neither its own nor a later file's" % k, []
            unlisted = [w for w in after if not any(same(x, n) for x in listed for n in w[3])]
            if not unlisted:
                return "its bytes at %d are of %s, which the listing names" % (k, _names(after[0][3])), []
            later.add(_names(unlisted[0][3]))
        if not later:
            return "its bytes are its own", []
        return None, sorted(later)


def _names(names):
    return " a.k.a. ".join(sorted(names))


def _sha_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _tail(text, n=300):
    text = text.strip()
    return text[-n:]
