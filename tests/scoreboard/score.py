#!/usr/bin/env python3
"""Scores the scoreboard's rows (see run.sh).

    score.py row ROWDIR        writes ROWDIR/score.tsv from the row's lists
    score.py set-row ROWDIR    writes ROWDIR/score-sets.tsv (a row of the
                               second table: sets and histories)
    score.py table OUT FLOORS EVERY SETS_FLOORS
                               prints the table of every row, then the
                               second table, then the failures against
                               FLOORS and SETS_FLOORS; exit 1 on a failure
    score.py floors OUT        prints today's figures as a floors table
    score.py set-floors OUT    the same for the second table
"""
import hashlib
import os
import re
import sys

FIELDS = ["row", "mode", "exit", "live", "live_total", "twice", "deleted", "deleted_total", "deleted_at_path",
          "in_live_folder", "in_live_folder_total",
          "carved", "wrong", "reused_shown", "duplicates", "fls_deleted", "tsk_deleted", "photorec",
          "times", "times_total", "phantoms"]
# The second table's: rows of RAID sets, virtual-disk chains, disks and
# cards that hold more than one state of their files (sets/*.sh).
SET_FIELDS = ["row", "mode", "exit", "said", "live", "live_total", "twice", "deleted", "deleted_total",
              "deleted_at_path", "carved", "marked", "wrong", "old_shown", "reused_shown"]


def read_manifest(path):
    entries = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            state, size, sha, name = line.split("\t", 3)
            entries.append((state, int(size), sha, name))
    return entries


def read_listing(path):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t", 3)
            if len(parts) != 4 or not parts[0] or parts[0][0] not in "LDC":
                continue
            rows.append((parts[0][0], parts[0].endswith("!"), parts[2], parts[3]))
    return rows


def read_lines(path):
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [l.rstrip("\n") for l in f if l.strip()]


def score_mode(manifest, rows):
    live = [e for e in manifest if e[0] == "L"]
    gone = [e for e in manifest if e[0] == "D"]
    named = {e[3]: e for e in manifest}
    twice = 0
    live_ok = 0
    for e in live:
        n = sum(1 for r in rows if r[3] == e[3] and r[2] == e[2])
        intact = any(r[0] == "L" and not r[1] and r[3] == e[3] and r[2] == e[2] for r in rows)
        live_ok += 1 if intact else 0
        twice += 1 if n > 1 else 0
    deleted_shas = {r[2] for r in rows if r[0] == "D" and not r[1]}
    deleted_at = {(r[3], r[2]) for r in rows if r[0] == "D" and not r[1]}
    carved_shas = {r[2] for r in rows if r[0] == "C" and not r[1]}
    deleted = sum(1 for e in gone if e[2] in deleted_shas)
    at_path = sum(1 for e in gone if (e[3], e[2]) in deleted_at)
    carved = sum(1 for e in gone if e[2] not in deleted_shas and e[2] in carved_shas)
    # Deleted from a folder that stays (one holding a live file), apart from
    # the folder deleted whole.
    kept = {os.path.dirname(e[3]) for e in live}
    in_kept = [e for e in gone if os.path.dirname(e[3]) in kept]
    in_kept_ok = sum(1 for e in in_kept if e[2] in deleted_shas)
    wrong = 0
    reused = 0
    for r in rows:
        # A row without a hash is one the program says it holds no bytes of
        # (its blocks are no longer recorded): listed, but not as intact.
        if r[0] == "C" or r[1] or r[2] == "-" or r[3] not in named:
            continue
        e = named[r[3]]
        if r[2] == e[2]:
            continue
        if e[0] == "R":
            reused += 1
        else:
            wrong += 1
    once = {}
    for e in manifest:
        once[e[2]] = once.get(e[2], 0) + 1
    listed = {}
    for r in rows:
        # An overwritten file shown with its new bytes is counted above.
        if r[0] != "C" and not (r[3] in named and named[r[3]][0] == "R"):
            listed[r[2]] = listed.get(r[2], 0) + 1
    duplicates = sum(n - 1 for sha, n in listed.items() if once.get(sha) == 1 and n > 1)
    return {"live": live_ok, "live_total": len(live), "twice": twice, "deleted": deleted,
            "deleted_total": len(gone), "deleted_at_path": at_path,
            "in_live_folder": in_kept_ok, "in_live_folder_total": len(in_kept), "carved": carved, "wrong": wrong,
            "reused_shown": reused, "duplicates": duplicates}


def sha_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def folder_shas(path):
    shas = set()
    if os.path.isdir(path):
        for top, _, files in os.walk(path):
            for name in files:
                shas.add(sha_of(os.path.join(top, name)))
    return shas


def peer_counts(rowdir, manifest):
    gone = [e for e in manifest if e[0] == "D"]
    all_shas = {e[2] for e in manifest}
    out = {"fls_deleted": "-", "tsk_deleted": "-", "photorec": "-"}
    fls = read_lines(os.path.join(rowdir, "peers", "fls.txt"))
    if fls is not None:
        names = set()
        for line in fls:
            # "r/r * 123(realloc):\tpath": a deleted name carries the star.
            head, _, name = line.partition(":\t")
            if " * " in head + " " and (head.startswith("r/") or head.startswith("-/r")):
                names.add(name)
        out["fls_deleted"] = sum(1 for e in gone if e[3] in names)
        got = folder_shas(os.path.join(rowdir, "peers", "tsk"))
        out["tsk_deleted"] = sum(1 for e in gone if e[2] in got)
    if os.path.isdir(os.path.join(rowdir, "peers", "photorec")):
        got = folder_shas(os.path.join(rowdir, "peers", "photorec"))
        out["photorec"] = len(all_shas & got)
    return out


def time_counts(rowdir, manifest):
    # Live files saved byte-exact by the fast analysis whose modification
    # time is the one the writer's mount showed.
    times = read_lines(os.path.join(rowdir, "vol", "times.tsv"))
    if times is None:
        return {"times": "-", "times_total": "-"}
    want = dict(l.split("\t", 1) for l in times)
    ok = total = 0
    for state, size, sha, name in manifest:
        path = os.path.join(rowdir, "saved", name)
        if state != "L" or name not in want or not os.path.isfile(path) or sha_of(path) != sha:
            continue
        total += 1
        # The save sets whole seconds, rounded.
        ok += 1 if abs(os.stat(path).st_mtime - int(want[name])) <= 1 else 0
    return {"times": ok, "times_total": total}


def score_row(rowdir):
    row = os.path.basename(rowdir.rstrip("/"))
    manifest_path = os.path.join(rowdir, "vol", "manifest.tsv")
    lines = []
    if not os.path.exists(manifest_path):
        for mode in ("fast", "full"):
            lines.append({"row": row, "mode": mode, "exit": "maker"})
    else:
        manifest = read_manifest(manifest_path)
        peers = peer_counts(rowdir, manifest)
        peers.update(time_counts(rowdir, manifest))
        undeleted = os.path.exists(os.path.join(rowdir, "vol", "undeleted"))
        for mode in ("fast", "full"):
            got = score_mode(manifest, read_listing(os.path.join(rowdir, mode + ".txt")))
            rc = read_lines(os.path.join(rowdir, mode + ".rc")) or ["?"]
            got.update(peers)
            got.update({"row": row, "mode": mode, "exit": rc[0]})
            if undeleted:
                # Deleted rows of a volume where nothing was deleted.
                got["phantoms"] = sum(1 for r in read_listing(os.path.join(rowdir, mode + ".txt")) if r[0] == "D")
            lines.append(got)
    with open(os.path.join(rowdir, "score.tsv"), "w", encoding="utf-8") as f:
        for got in lines:
            f.write("\t".join(str(got.get(k, "-")) for k in FIELDS) + "\n")


def score_set_mode(manifest, rows):
    """The second table's figures: a path may have several contents (the
    current one, L, and older ones, D), so a listed file is wrong only when
    its bytes are none of its path's."""
    of_path = {}
    for e in manifest:
        of_path.setdefault(e[3], []).append(e)
    live = [e for e in manifest if e[0] == "L"]
    gone = [e for e in manifest if e[0] == "D"]
    twice = 0
    live_ok = 0
    for e in live:
        n = sum(1 for r in rows if r[3] == e[3] and r[2] == e[2])
        live_ok += 1 if any(r[0] == "L" and not r[1] and r[3] == e[3] and r[2] == e[2] for r in rows) else 0
        twice += 1 if n > 1 else 0
    # An older content counts wherever and however it is listed whole (the
    # files of a lost volume found again are that volume's live files).
    found_shas = {r[2] for r in rows if r[0] != "C" and not r[1]}
    found_at = {(r[3], r[2]) for r in rows if r[0] != "C" and not r[1]}
    carved_shas = {r[2] for r in rows if r[0] == "C" and not r[1]}
    deleted = sum(1 for e in gone if e[2] in found_shas)
    at_path = sum(1 for e in gone if (e[3], e[2]) in found_at)
    carved = sum(1 for e in gone if e[2] not in found_shas and e[2] in carved_shas)
    marked = wrong = old = reused = 0
    for r in rows:
        if r[0] == "C" or r[3] not in of_path:
            continue
        if r[1]:
            marked += 1
            continue
        if r[2] == "-":
            continue
        mine = of_path[r[3]]
        if any(e[2] == r[2] for e in mine):
            # The bytes of an older state (or of a file deleted since)
            # shown as the current file of its path.
            if r[0] == "L" and not any(e[0] == "L" and e[2] == r[2] for e in mine):
                old += 1
            continue
        if any(e[0] == "R" for e in mine):
            reused += 1
        else:
            wrong += 1
    return {"live": live_ok, "live_total": len(live), "twice": twice, "deleted": deleted,
            "deleted_total": len(gone), "deleted_at_path": at_path, "carved": carved, "marked": marked,
            "wrong": wrong, "old_shown": old, "reused_shown": reused}


# What qm-scan names on stderr on every run, a fault or none: the sets,
# groups and candidate layouts it found, the partitions it placed, each
# parent of a virtual disk it used.
INVENTORY = re.compile(r"qm-scan: (candidate |chosen |raid |lvm volume |lvm2 group |  pv |  lv |found .* at sector "
                       r"|sub-drive |device reads |[^ ]+: parent [^ ]+$)")


def said(path):
    """The lines qm-scan says on stderr besides its summary and inventory."""
    return sum(1 for l in read_lines(path) or [] if l.startswith("qm-scan:") and not INVENTORY.match(l))


def score_set_row(rowdir):
    row = os.path.basename(rowdir.rstrip("/"))
    manifest_path = os.path.join(rowdir, "vol", "manifest.tsv")
    lines = []
    for mode in ("fast", "full"):
        if not os.path.exists(manifest_path):
            lines.append({"row": row, "mode": mode, "exit": "maker"})
            continue
        got = score_set_mode(read_manifest(manifest_path), read_listing(os.path.join(rowdir, mode + ".txt")))
        rc = read_lines(os.path.join(rowdir, mode + ".rc")) or ["?"]
        got.update({"row": row, "mode": mode, "exit": rc[0], "said": said(os.path.join(rowdir, mode + ".err"))})
        lines.append(got)
    with open(os.path.join(rowdir, "score-sets.tsv"), "w", encoding="utf-8") as f:
        for got in lines:
            f.write("\t".join(str(got.get(k, "-")) for k in SET_FIELDS) + "\n")


def load_scores(out, name="score.tsv", fields=FIELDS):
    scores = []
    rows = os.path.join(out, "rows")
    for row in sorted(os.listdir(rows)):
        for line in read_lines(os.path.join(rows, row, name)) or []:
            scores.append(dict(zip(fields, line.split("\t"))))
    return scores


def print_table(title, head, body):
    widths = [max(len(str(r[i])) for r in [head] + body) for i in range(len(head))]
    print(title)
    for r in [head] + body:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())


def read_floors(path, fields):
    floors = {}
    for line in read_lines(path) or []:
        if line.startswith("#"):
            continue
        f = line.split()
        if len(f) == fields:
            floors[(f[0], f[1])] = f[2:]
    return floors


def maker_failed(out, s, failures):
    if s["mode"] == "fast":
        log = read_lines(os.path.join(out, "rows", s["row"], "make.log")) or ["(no output)"]
        failures.append("%s: the volume maker failed: %s (rows/%s/make.log)" % (s["row"], log[-1], s["row"]))


def reused_ceiling(s, key, failures):
    # A deleted name listed with the bytes of the file that took its place
    # hands the user another file under that name: never right, on any row.
    if int(s["reused_shown"]) > 0:
        failures.append("%s %s: %s overwritten files listed intact with the bytes that took their place, at most 0"
                        % (key + (s["reused_shown"],)))


def volumes_table(out, floors_path, every, failures):
    scores = load_scores(out)
    if not scores and not every:
        return
    head = ["row", "mode", "exit", "live", "twice", "deleted", "at path", "kept dir", "carved", "wrong", "R shown",
            "dup", "fls del", "tsk del", "photorec", "times"]
    body = []
    for s in scores:
        if s.get("exit") == "maker":
            body.append([s["row"], s["mode"], "maker failed"] + [""] * (len(head) - 3))
            continue
        body.append([s["row"], s["mode"], s["exit"], "%s/%s" % (s["live"], s["live_total"]), s["twice"],
                     "%s/%s" % (s["deleted"], s["deleted_total"]), s["deleted_at_path"],
                     "%s/%s" % (s["in_live_folder"], s["in_live_folder_total"]), s["carved"], s["wrong"],
                     s["reused_shown"], s["duplicates"], s["fls_deleted"], s["tsk_deleted"], s["photorec"],
                     "-" if s.get("times", "-") == "-" else "%s/%s" % (s["times"], s["times_total"])])
    print_table("""recovery scoreboard
  live      live files listed byte-exact at their path, of the manifest's
  twice     live files listed more than once
  deleted   deleted files listed byte-exact (by content, wherever listed)
  at path   of those, listed at their own path
  kept dir  deleted from folders that stay, byte-exact (the rest: the folder deleted whole)
  carved    deleted files found carved only
  wrong     files listed intact whose bytes differ from the manifest's
  R shown   overwritten files listed intact with the bytes that took their place (ceiling 0: any fails)
  dup       one content listed twice (an overwritten file aside)
  fls del   deleted names fls -r -p lists at their path; tsk del: deleted byte-exact by tsk_recover -e
  photorec  manifest contents PhotoRec carves
  times     live files the fast analysis saves byte-exact with the time the writer's mount shows (rows with times)""",
                head, body)
    floors = read_floors(floors_path, 7)
    for s in scores:
        key = (s["row"], s["mode"])
        if s.get("exit") == "maker":
            maker_failed(out, s, failures)
            continue
        if int(s["twice"]):
            failures.append("%s %s: %s live files listed twice" % (key + (s["twice"],)))
        reused_ceiling(s, key, failures)
        if s["mode"] == "fast" and s.get("times", "-") not in ("-", s.get("times_total")):
            failures.append("%s %s: %s of %s live files saved with another time than the writer's" %
                            (key + (int(s["times_total"]) - int(s["times"]), s["times_total"])))
        if s.get("phantoms", "-") not in ("-", "0"):
            failures.append("%s %s: %s deleted rows on a volume where nothing was deleted" % (key + (s["phantoms"],)))
        if s["mode"] == "fast" and s.get("times_total", "-") == "0":
            failures.append("%s %s: no live file saved to check its time" % key)
        if key not in floors:
            failures.append("%s %s: no floor in floors.tsv" % key)
            continue
        live, deleted, wrong, dup, rc = floors[key]
        if int(s["live"]) < int(live):
            failures.append("%s %s: %s live files byte-exact, floor %s" % (key + (s["live"], live)))
        if int(s["deleted"]) < int(deleted):
            failures.append("%s %s: %s deleted files byte-exact, floor %s" % (key + (s["deleted"], deleted)))
        if int(s["wrong"]) > int(wrong):
            failures.append("%s %s: %s files listed intact with wrong bytes, at most %s" %
                            (key + (s["wrong"], wrong)))
        if int(s["duplicates"]) > int(dup):
            failures.append("%s %s: %s contents listed twice, at most %s" % (key + (s["duplicates"], dup)))
        if s["exit"] != rc:
            failures.append("%s %s: exit %s, expected %s" % (key + (s["exit"], rc)))
    for key in sorted(set(floors) - {(s["row"], s["mode"]) for s in scores} if every else []):
        failures.append("%s %s: a floor without a row" % key)


def sets_table(out, floors_path, every, failures):
    scores = load_scores(out, "score-sets.tsv", SET_FIELDS)
    if not scores and not every:
        return
    head = ["row", "mode", "exit", "said", "live", "twice", "older", "at path", "carved", "marked !", "wrong",
            "old as live", "R shown"]
    body = []
    for s in scores:
        if s.get("exit") == "maker":
            body.append([s["row"], s["mode"], "maker failed"] + [""] * (len(head) - 3))
            continue
        body.append([s["row"], s["mode"], s["exit"], s["said"], "%s/%s" % (s["live"], s["live_total"]), s["twice"],
                     "%s/%s" % (s["deleted"], s["deleted_total"]), s["deleted_at_path"], s["carved"], s["marked"],
                     s["wrong"], s["old_shown"], s["reused_shown"]])
    print()
    print_table("""recovery scoreboard, sets and histories
  said        lines qm-scan writes on stderr besides its summary and the sets, layouts and parents it names on
              every run (a row that ends with exit 0 must say something)
  live        current files listed byte-exact at their path, of the manifest's
  twice       current files listed more than once
  older       files of an older state (deleted, rewritten since, lost with a re-format) listed
              byte-exact (by content, wherever listed, as a lost volume's live file too)
  at path     of those, listed at their own path
  carved      older files found carved only
  marked !    files of the manifest's paths listed with `!` (bytes not read)
  wrong       files listed intact whose bytes are none of their path's (current or older)
  old as live files listed as existing with the bytes their path had in an older state
  R shown     overwritten files listed intact with the bytes that took their place (ceiling 0: any
              fails)""", head, body)
    floors = read_floors(floors_path, 7)
    for s in scores:
        key = (s["row"], s["mode"])
        if s.get("exit") == "maker":
            maker_failed(out, s, failures)
            continue
        if int(s["twice"]):
            failures.append("%s %s: %s current files listed twice" % (key + (s["twice"],)))
        reused_ceiling(s, key, failures)
        # Current files that are not listed whole must be explained; what an
        # older state kept is scored by the older floor.
        if s["exit"] == "0" and int(s["said"]) == 0 and int(s["live"]) < int(s["live_total"]):
            failures.append("%s %s: exit 0 and nothing said, %s of %s current files listed whole" %
                            (key + (s["live"], s["live_total"])))
        if key not in floors:
            failures.append("%s %s: no floor in %s" % (key + (os.path.basename(floors_path),)))
            continue
        live, deleted, wrong, old, rc = floors[key]
        if int(s["live"]) < int(live):
            failures.append("%s %s: %s current files byte-exact, floor %s" % (key + (s["live"], live)))
        if int(s["deleted"]) < int(deleted):
            failures.append("%s %s: %s older files byte-exact, floor %s" % (key + (s["deleted"], deleted)))
        if int(s["wrong"]) > int(wrong):
            failures.append("%s %s: %s files listed intact with wrong bytes, at most %s" %
                            (key + (s["wrong"], wrong)))
        if old != "-" and int(s["old_shown"]) > int(old):
            failures.append("%s %s: %s files listed as existing with an older state's bytes, at most %s" %
                            (key + (s["old_shown"], old)))
        if s["exit"] != rc:
            failures.append("%s %s: exit %s, expected %s" % (key + (s["exit"], rc)))
    for key in sorted(set(floors) - {(s["row"], s["mode"]) for s in scores} if every else []):
        failures.append("%s %s: a floor without a row" % key)


def table(out, floors_path, every, sets_floors_path):
    failures = []
    volumes_table(out, floors_path, every, failures)
    sets_table(out, sets_floors_path, every, failures)
    if failures:
        print("scoreboard failures:")
        for f in failures:
            print("  " + f)
        return 1
    print("scoreboard: every row at or above its floor")
    return 0


def floors(out):
    print("#volume\tmode\tlive\tdeleted\twrong\tduplicates\texit")
    for s in load_scores(out):
        if s.get("exit") != "maker":
            print("\t".join([s["row"], s["mode"], s["live"], s["deleted"], s["wrong"], s["duplicates"],
                             s["exit"]]))


def set_floors(out):
    print("#row\tmode\tlive\tolder\twrong\told_as_live\texit")
    for s in load_scores(out, "score-sets.tsv", SET_FIELDS):
        if s.get("exit") != "maker":
            print("\t".join([s["row"], s["mode"], s["live"], s["deleted"], s["wrong"], s["old_shown"], s["exit"]]))


if __name__ == "__main__":
    if sys.argv[1] == "row":
        score_row(sys.argv[2])
    elif sys.argv[1] == "set-row":
        score_set_row(sys.argv[2])
    elif sys.argv[1] == "table":
        sys.exit(table(sys.argv[2], sys.argv[3], sys.argv[4] == "1", sys.argv[5]))
    elif sys.argv[1] == "floors":
        floors(sys.argv[2])
    elif sys.argv[1] == "set-floors":
        set_floors(sys.argv[2])
