#!/usr/bin/env python3
"""The history tester: cases drawn from seeds (a real writer, a history of
operations, a wrap, a fault) run through qm-scan's fast analysis, full
analysis and save, each checked against the invariants of hist/check.py.

  run.py BUILD [--minutes N | --count N] [--seed S] [--writer W] [--wrap X]
         [--fault F] [--ops N] [--jobs J] [--shrink] [--keep FILE]
         [--table FILE] [--asan-share F] [--logs DIR] [--case JSON]

Without --table it draws cases from consecutive seeds (from S, or from the
clock) until N cases ran or N minutes passed, prints each failure with its
reason and a table of cases run and failures by writer x wrap x fault.
--shrink makes each failing case smaller (fewer operations, smaller files)
while it fails the same way; --keep FILE appends the shrunk cases to a
table. --table FILE runs the rows of a table instead: a row is
NAME<TAB>EXPECT<TAB>CASE, CASE a case as JSON or "seed:S" (the case the
generator draws from S); EXPECT is "pass" or the invariants the row is
known to fail ("known I1,I3"). A pass row that fails, and a known row that
fails another way, fail the run. Exit status 0 when no row or case failed.
Runs as root (loop devices, mounts, FUSE).
"""
import argparse
import concurrent.futures
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from hist import case as case_mod  # noqa: E402
from hist import check as check_mod  # noqa: E402
from hist import faults as faults_mod  # noqa: E402
from hist import wraps as wraps_mod  # noqa: E402
from hist import writers as writers_mod  # noqa: E402

MODES = ("fast", "full", "save")


class Ctx:
    def __init__(self, build, cache, timeout, asan_share, logs, asan_build=None, all_logs=False):
        self.asan_build = asan_build
        self.all_logs = all_logs
        self.build = os.path.abspath(build)
        self.cache = cache
        self.timeout = timeout
        self.asan_share = asan_share
        self.logs = logs


def scanner(ctx, case):
    asan = os.path.join(ctx.asan_build or "", "bench", "qm-scan")
    if ctx.asan_share > 0 and os.path.exists(asan) and random.Random(case["seed"] * 31).random() < ctx.asan_share:
        return asan, True
    return os.path.join(ctx.build, "bench", "qm-scan"), False


class Served:
    """An image served with bad sectors by the faulty-disk FUSE file."""

    def __init__(self, ctx, image, ranges, point, trace):
        self.fuse = os.path.join(ctx.build, "bench", "faulty_disk")
        self.image, self.ranges, self.point, self.trace = image, ranges, point, trace
        self.proc = None

    def __enter__(self):
        os.makedirs(self.point, exist_ok=True)
        args = [self.fuse, self.image, self.point, "--trace", self.trace]
        for a, n in self.ranges:
            args += ["--bad", "%d:%d" % (a, n)]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(os.path.join(self.point, "disk")):
                return os.path.join(self.point, "disk")
            time.sleep(0.05)
        self.__exit__()
        raise writers_mod.WriterFailed("the faulty-disk file did not come up")

    def __exit__(self, *exc):
        subprocess.run(["fusermount3", "-u", self.point], stderr=subprocess.DEVNULL)
        if self.proc:
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def scan_once(ctx, scan, args, timeout, env):
    p = subprocess.Popen([scan] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                         stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out, err, False
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        return p.returncode, out, err, True


CRASH_PLAYS = 4


def play_asked(case, work, photos):
    """Plays the case's history; a crash state that an outside sync
    committed early is played again in a clean folder, up to CRASH_PLAYS
    times, and then the case is not run (its state cannot be had)."""
    for attempt in range(CRASH_PLAYS):
        try:
            return writers_mod.Player(case, work, photos).play()
        except writers_mod.CrashRaced as e:
            raced = e
            unmount_under(work)
            for name in os.listdir(work):
                p = os.path.join(work, name)
                shutil.rmtree(p) if os.path.isdir(p) else os.unlink(p)
    raise writers_mod.WriterFailed("%s, in each of %d plays" % (raced, CRASH_PLAYS))


def unmount_under(work):
    for top, dirs, _ in os.walk(work):
        for d in dirs:
            p = os.path.join(top, d)
            if os.path.ismount(p):
                subprocess.run(["umount", "-l", p], stderr=subprocess.DEVNULL)


def run_case(case, ctx, modes=MODES):
    """Plays, wraps, faults and checks one case; returns a result dict."""
    t0 = time.time()
    res = {"case": case, "status": "ok", "failures": [], "notes": [], "seconds": 0}
    work = tempfile.mkdtemp(prefix="qmh.")
    try:
        photos = case_mod.load_photos(ctx.cache)
        full_case = dict(case)
        full_case.update(faults_mod.needs(case))
        wkind = writers_mod.WRITERS[case["writer"]]
        full_case["part_type"] = wkind.part_type
        played = play_asked(full_case, work, photos)
        wrapped = wraps_mod.wrap(full_case, played, work, ctx.build)
        placed = faults_mod.apply(full_case, played, wrapped, work)
        res["notes"] = played.notes + placed.notes
        checker = check_mod.Checker(full_case, played, placed, wkind.fold_case, wkind.system)
        if placed.torn:
            view, unreadable = writers_mod.view_of(wkind, placed.torn_volume, work)
            checker.torn_view(view, unreadable)
            res["notes"].append("the writer's view of the torn volume: %s" % (
                "not taken" if view is None else "%d files, %d unreadable" % (len(view), len(unreadable))))
        scan, asan = scanner(ctx, case)
        env = dict(os.environ, LC_ALL="C.UTF-8")
        if asan:
            res["notes"].append("sanitizer build")
            env.update(ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                       UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
        timeout = ctx.timeout * (4 if asan else 1)
        fast_rows = None
        logs = {}
        for mode in modes:
            images = list(wrapped.images)
            args = ["--hash"]
            out = None
            if mode == "full":
                args.append("--full")
            if mode == "save":
                out = os.path.join(work, "saved")
                shutil.rmtree(out, ignore_errors=True)
                args += ["--save", out]
            trace = None
            served = None
            if placed.bad:
                idx, ranges = placed.bad
                trace = os.path.join(work, "trace." + mode)
                served = Served(ctx, images[idx], ranges, os.path.join(work, "fuse." + mode), trace)
                images[idx] = served.__enter__()
            try:
                rc, so, se, timed_out = scan_once(ctx, scan, args + wrapped.flags + images, timeout, env)
            finally:
                if served:
                    served.__exit__()
            so = so.decode("utf-8", "surrogateescape")
            se = se.decode("utf-8", "surrogateescape")
            logs[mode] = (rc, so, se)
            rows = check_mod.parse(so)
            res.setdefault("listed", {})[mode] = "%d/%d" % (sum(1 for r in rows if r.state == "L"), rc)
            checker.run(mode, rows, rc, se, timed_out)
            if placed.bad and trace:
                traced = open(trace).read() if os.path.exists(trace) else ""
                checker.bad_reads(mode, traced, placed.bad[1])
                se += "\n-- failed reads (first sector, count):\n" + traced
                logs[mode] = (rc, so, se)
            if mode == "fast":
                fast_rows = rows
            if mode == "save" and not timed_out and fast_rows is not None:
                checker.save(rows, se, out, fast_rows)
        if checker.pending:
            checker.tell_limits(saved_bytes(ctx, scan, checker, wrapped, work, timeout, env))
        res["failures"] = checker.failures
        res["limits"] = checker.limits
        res["status"] = "fail" if checker.failures else "ok"
        if ctx.logs and (checker.failures or checker.limits or ctx.all_logs):
            keep_logs(ctx, case, logs, played, res)
    except (writers_mod.WriterFailed, faults_mod.Skip) as e:
        res["status"] = "skip"
        res["notes"].append(str(e))
    except Exception:
        res["status"] = "fail"
        res["failures"] = [("tester", "-", traceback.format_exc()[-800:])]
    finally:
        unmount_under(work)
        shutil.rmtree(work, ignore_errors=True)
        res["seconds"] = round(time.time() - t0, 1)
    return res


def saved_bytes(ctx, scan, checker, wrapped, work, timeout, env):
    """The bytes of the rows I1 holds to be told, by sha256: from what the
    save wrote, and for rows only the full analysis lists, from a save of
    the full analysis. Bad sectors are not served here: a faulty case's
    rows are read from the whole image, which holds the same bytes where
    they were readable (a row of unreadable bytes is '!' and never told)."""
    want = {r.sha for _, r, _, _, _ in checker.pending}
    found = {}

    def walk(out):
        for top, _, files in os.walk(out):
            for n in files:
                with open(os.path.join(top, n), "rb") as f:
                    data = f.read()
                sha = check_mod.hashlib.sha256(data).hexdigest()
                if sha in want:
                    found[sha] = data

    walk(os.path.join(work, "saved"))
    if want - set(found):
        out = os.path.join(work, "saved-full")
        rc, _, _, timed_out = scan_once(ctx, scan, ["--hash", "--full", "--save", out] + wrapped.flags +
                                        list(wrapped.images), timeout, env)
        if not timed_out:
            walk(out)
    return found.get


def keep_logs(ctx, case, logs, played, res):
    d = os.path.join(ctx.logs, "seed%d" % case["seed"])
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "case.json"), "w") as f:
        json.dump(case, f)
    for mode, (rc, so, se) in logs.items():
        with open(os.path.join(d, mode + ".txt"), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(so)
        with open(os.path.join(d, mode + ".err"), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("status %d\n%s" % (rc, se))
    with open(os.path.join(d, "states.tsv"), "w", encoding="utf-8") as f:
        for path, shas in sorted(played.states.items()):
            f.write("%s\t%s\t%s\n" % (path, "L" if path in played.final else "-", " ".join(shas)))
    with open(os.path.join(d, "failures.txt"), "w", encoding="utf-8") as f:
        for inv, mode, text in res["failures"]:
            f.write("%s %s: %s\n" % (inv, mode, text))
        for inv, mode, text in res.get("limits", []):
            f.write("limit %s %s: %s\n" % (inv, mode, text))


def family(res):
    """What kind of failure a result is: its invariants."""
    return tuple(sorted({f[0] for f in res["failures"]}))


KINDS = [
    ("I1", "(the bytes of ", "a name lists another file's bytes"),
    ("I1", "bytes no file ever had", "a name lists bytes no state had (mixed or foreign)"),
    ("I1", "no file of the history", "an unknown name lists bytes no file had"),
    ("I2", "image cut short", "a cut image or member ends 0"),
    ("I2", "older state", "a member holding an older state ends 0"),
    ("I2", "parent written since", "a parent written since its child was made ends 0"),
    ("I2", "over bad sectors", "a full analysis over bad sectors ends 0"),
    ("I2", "on a sound volume", "a sound volume lacks current files"),
    ("I2", "not listed byte-exact", "status 0 with current files missing"),
    ("I3", "deleted only", "a current file listed deleted"),
    ("I3", "listed empty", "a current file listed empty"),
    ("I3", "times", "one file or content listed twice"),
    ("I4", "", "the save differs from the listing"),
    ("I5", "", "a bad sector asked for more than three times"),
    ("I6", "", "a run crashed or did not end"),
    ("tester", "", "the tester itself failed"),
]


def kinds_of(res):
    out = set()
    for inv, _, text in res["failures"]:
        for i, key, label in KINDS:
            if i == inv and key in text:
                out.add(label)
                break
    return out


def shrink(case, ctx, want, deadline):
    """The smallest case found that still fails with the invariants WANT:
    chunks of operations left out (halving), then files made smaller."""
    def fails(c):
        if time.time() > deadline:
            return False
        r = run_case(c, ctx)
        return r["status"] == "fail" and set(want) <= set(family(r))

    best = dict(case)
    n = 2
    while best["ops"] and time.time() < deadline:
        ops = best["ops"]
        size = max(1, len(ops) // n)
        cut = False
        for i in range(0, len(ops), size):
            trial = dict(best, ops=ops[:i] + ops[i + size:])
            if fails(trial):
                best = trial
                n = max(n - 1, 2)
                cut = True
                break
        if not cut:
            if size == 1 or len(ops) == 1:
                break
            n = min(n * 2, len(ops))
    # Operations that no longer apply (what they need was cut) are dropped.
    model = case_mod.Model(writers_mod.WRITERS[best["writer"]].fold_case)
    kept = [o for o in best["ops"] if o[0] in ("fsync", "crash") or case_mod.apply_model(model, o, best["seed"], [], None)]
    if kept != best["ops"] and fails(dict(best, ops=kept)):
        best = dict(best, ops=kept)
    smaller = dict(best, ops=[(o[:2] + [max(1, o[2] // 4)] + o[3:]) if o[0] == "create" and o[2] > 4096 else o
                              for o in best["ops"]])
    if smaller != best and fails(smaller):
        best = smaller
    return best


def draw(args, seed):
    return case_mod.generate(seed, writer=args.writer, wrap=args.wrap, fault=args.fault, ops=args.ops)


def table_rows(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, expect, wkind = line.rstrip("\n").split("\t", 2)
            rows.append((name, expect, wkind))
    return rows


def case_of(wkind):
    if wkind.startswith("seed:"):
        return case_mod.generate(int(wkind[5:]))
    return json.loads(wkind)


def describe(res):
    c = res["case"]
    ops = " ".join(o[0] for o in c["ops"])
    return "seed %d: %s %s %s, %d ops (%s)" % (c["seed"], c["writer"], c["wrap"], c["fault"]["kind"],
                                              len(c["ops"]), ops[:120])


def print_failure(res, out=sys.stdout):
    print("FAIL %s [%.0f s]" % (describe(res), res["seconds"]), file=out)
    for n in res["notes"]:
        print("    note: %s" % n, file=out)
    seen = set()
    for inv, mode, text in res["failures"]:
        key = (inv, mode, text[:60])
        if key in seen:
            continue
        seen.add(key)
        print("    %s %s: %s" % (inv, mode, text), file=out)
        if len(seen) >= 8:
            print("    ... %d more" % (len(res["failures"]) - 8), file=out)
            break
    print_limits(res, out)
    print("    case: %s" % json.dumps(res["case"], separators=(",", ":")), file=out)
    out.flush()


def print_limits(res, out=sys.stdout):
    """The rows held for limits (see hist/check.py), each with the later
    file whose bytes it lists."""
    for inv, mode, text in res.get("limits", []):
        print("    limit %s %s: %s" % (inv, mode, text), file=out)


def print_table(results):
    by = {}
    skips = {}
    for r in results:
        c = r["case"]
        k = (c["writer"], c["wrap"], c["fault"]["kind"])
        ran, failed, limited, invs = by.get(k, (0, 0, 0, set()))
        if r["status"] == "skip":
            reason = r["notes"][-1][:90] if r["notes"] else "?"
            skips[reason] = skips.get(reason, 0) + 1
            continue
        by[k] = (ran + 1, failed + (r["status"] == "fail"), limited + bool(r.get("limits")),
                 invs | set(family(r)))
    print("\nhistories: cases run and failed, by writer x wrap x fault (limits: cases with rows held for "
          "limits, not failures)")
    print("%-18s %-12s %-11s %5s %6s %6s  %s" % ("writer", "wrap", "fault", "run", "failed", "limits",
                                                "invariants"))
    for k in sorted(by):
        ran, failed, limited, invs = by[k]
        print("%-18s %-12s %-11s %5d %6d %6d  %s" % (k + (ran, failed, limited, ",".join(sorted(invs)))))
    tot = sum(v[0] for v in by.values())
    bad = sum(v[1] for v in by.values())
    lim = sum(v[2] for v in by.values())
    print("total: %d cases run, %d failed, %d with limits, %d not run" % (tot, bad, lim, sum(skips.values())))
    rows = sum(len(r.get("limits", [])) for r in results)
    if rows:
        print("limits: %d rows in %d cases (%s)" % (rows, lim, ", ".join(sorted(
            {"%s %s" % (r["case"]["writer"], r["case"]["seed"]) for r in results if r.get("limits")})[:8])))
    for reason, n in sorted(skips.items(), key=lambda x: -x[1]):
        print("  not run (%d): %s" % (n, reason))
    inv = {}
    for r in results:
        for i in family(r):
            inv[i] = inv.get(i, 0) + 1
    if inv:
        print("failed cases by invariant: " + ", ".join("%s %d" % kv for kv in sorted(inv.items())))
        fams = {}
        for r in results:
            for label in kinds_of(r):
                fams.setdefault(label, []).append(r)
        print("failed cases by kind (writers; first seeds):")
        for label, rs in sorted(fams.items(), key=lambda x: -len(x[1])):
            writers = sorted({r["case"]["writer"] for r in rs})
            print("  %3d  %s (%s; seeds %s)" % (len(rs), label, ", ".join(writers),
                                              " ".join(str(r["case"]["seed"]) for r in rs[:4])))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--minutes", type=float)
    ap.add_argument("--count", type=int)
    ap.add_argument("--seed", type=int)
    ap.add_argument("--writer", choices=sorted(writers_mod.WRITERS))
    ap.add_argument("--wrap", choices=wraps_mod.ALL)
    ap.add_argument("--fault", choices=sorted(faults_mod.WEIGHTS))
    ap.add_argument("--ops", type=int)
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--shrink", action="store_true")
    ap.add_argument("--keep")
    ap.add_argument("--table")
    ap.add_argument("--case")
    ap.add_argument("--asan-share", type=float, default=0.0)
    ap.add_argument("--asan-build")
    ap.add_argument("--timeout", type=int, default=300)
    ap.add_argument("--logs")
    ap.add_argument("--all-logs", action="store_true", help="keep the logs of passing cases too")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("histories: runs as root (loop devices, mounts, FUSE)", file=sys.stderr)
        return 1
    for tool in ["mkfs.fat", "mcopy", "mkfs.exfat", "mount.exfat-fuse", "mkntfs", "ntfs-3g", "mkfs.ext4",
                 "mkfs.xfs", "mkfs.btrfs", "sfdisk", "qemu-img", "pvcreate", "fusermount3", "convert"]:
        if not shutil.which(tool):
            print("histories: %s is missing (see scripts/packages/)" % tool, file=sys.stderr)
            return 1
    for binary in ("qm-scan", "faulty_disk", "make_md_members"):
        if not os.access(os.path.join(args.build, "bench", binary), os.X_OK):
            print("histories: %s is not built in %s" % (binary, args.build), file=sys.stderr)
            return 1
    cache = os.path.join(os.path.abspath(args.build), "histories")
    os.makedirs(cache, exist_ok=True)
    ctx = Ctx(args.build, cache, args.timeout, args.asan_share, args.logs, args.asan_build, args.all_logs)
    case_mod.load_photos(cache)
    results = []
    status = 0

    if args.table or args.case:
        rows = table_rows(args.table) if args.table else [("case", "pass", args.case)]
        jobs = [(name, expect, case_of(wkind)) for name, expect, wkind in rows]
        with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
            futs = {pool.submit(run_case, c, ctx): (name, expect) for name, expect, c in jobs}
            for fut in concurrent.futures.as_completed(futs):
                name, expect = futs[fut]
                r = fut.result()
                results.append(r)
                got = family(r)
                if expect == "pass":
                    if r["status"] == "fail":
                        status = 1
                        print("row %s:" % name)
                        print_failure(r)
                    elif r["status"] == "skip":
                        status = 1
                        print("row %s: not run: %s" % (name, r["notes"][-1] if r["notes"] else "?"))
                    else:
                        if not args.quiet or r.get("limits"):
                            print("row %s: passed [%.0f s]" % (name, r["seconds"]))
                        print_limits(r)
                else:
                    known = set(expect.split()[-1].split(","))
                    if r["status"] == "ok":
                        print("row %s: passes now (it was known to fail %s): mark it pass" % (name, expect.split()[-1]))
                        print_limits(r)
                    elif not set(got) <= known:
                        status = 1
                        print("row %s: fails otherwise than known (%s):" % (name, expect))
                        print_failure(r)
                    else:
                        print("row %s: fails as known (%s)" % (name, ",".join(got)))
                        print_limits(r)
        print_table(results)
        n_fail = sum(1 for r in results if r["status"] == "fail")
        print("%d passed, %d failed" % (len(results) - n_fail, n_fail))
        return status

    start = args.seed if args.seed is not None else int(time.time()) % 1000000 * 1000
    deadline = time.time() + args.minutes * 60 if args.minutes else None
    count = args.count if args.count else (None if deadline else 1)
    failing = []
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        running = set()
        seed = start
        submitted = 0

        def more():
            nonlocal seed, submitted
            if count is not None and submitted >= count:
                return False
            if deadline and time.time() > deadline:
                return False
            running.add(pool.submit(run_case, draw(args, seed), ctx))
            seed += 1
            submitted += 1
            return True

        for _ in range(args.jobs * 2):
            if not more():
                break
        while running:
            done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for fut in done:
                running.discard(fut)
                r = fut.result()
                results.append(r)
                if r["status"] == "fail":
                    failing.append(r)
                    print_failure(r)
                elif not args.quiet or r.get("limits"):
                    print("%s %s [%.0f s] %s%s" % ("skip" if r["status"] == "skip" else "ok  ", describe(r),
                                               r["seconds"], r.get("listed", ""),
                                               (": " + r["notes"][-1]) if r["status"] == "skip" else ""))
                    print_limits(r)
                    sys.stdout.flush()
                more()
    print_table(results)
    if args.shrink and failing:
        shrink_deadline = time.time() + 60 * 20
        kept = {}
        for r in failing:
            fam = (r["case"]["writer"], family(r))
            if fam in kept:
                continue
            small = shrink(r["case"], ctx, family(r), shrink_deadline)
            kept[fam] = small
            print("shrunk seed %d (%s) to %d ops: %s" % (r["case"]["seed"], ",".join(family(r)), len(small["ops"]),
                                                       json.dumps(small, separators=(",", ":"))))
            if args.keep:
                with open(args.keep, "a", encoding="utf-8") as f:
                    f.write("seed%d\tknown %s\t%s\n" % (small["seed"], ",".join(family(r)),
                                                       json.dumps(small, separators=(",", ":"))))
    n_fail = sum(1 for r in results if r["status"] == "fail")
    print("%d passed, %d failed" % (len(results) - n_fail, n_fail))
    return 1 if n_fail else 0


if __name__ == "__main__":
    sys.exit(main())
