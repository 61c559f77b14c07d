"""python3 -m jbig.archive: convert, verify and report on archives of pages."""

import argparse
import errno
import fcntl
import json
import os
import signal
import sys
import time

from . import engines, manifest, task

SOURCE_EXTENSIONS = (".tif", ".tiff", ".pbm", ".pgm", ".ppm", ".pnm", ".png")
PROG = "jbig-archive"


def _say(*parts, stream=None):
    print(PROG + ":", *parts, file=stream or sys.stderr, flush=True)


def _bytes(n):
    for unit in ("bytes", "KB", "MB", "GB", "TB"):
        if n < 1000 or unit == "TB":
            return ("%d %s" % (n, unit)) if unit == "bytes" else ("%.1f %s" % (n, unit))
        n /= 1000.0
    return str(n)


def _duration(seconds):
    if seconds < 60:
        return "%.1f s" % seconds
    seconds = int(seconds + 0.5)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


class Progress:
    """Pages done, rate and ETA: one line rewritten on a terminal, a plain
    line every `every` seconds otherwise."""

    def __init__(self, total, quiet, stream=sys.stderr, every=10.0):
        self.total, self.quiet, self.stream = total, quiet, stream
        self.tty = stream.isatty()
        self.every = 0.25 if self.tty else every
        self.files = self.pages = self.failed = 0
        self.started = self.last = time.time()
        self.shown = False

    def add(self, entry):
        self.files += 1
        if entry["status"] == "done":
            self.pages += entry["pages"]
        else:
            self.failed += 1
            self.clear()
            _say("FAILED %s: %s" % (entry["path"], entry.get("error")), stream=self.stream)
        now = time.time()
        if not self.quiet and now - self.last >= self.every:
            self.last = now
            self.show(now)

    def line(self, now):
        elapsed = max(now - self.started, 1e-9)
        rate = self.pages / elapsed
        text = "%d of %d files, %d pages, %.1f pages/s" % (self.files, self.total, self.pages, rate)
        if self.failed:
            text += ", %d failed" % self.failed
        if 0 < self.files < self.total:
            text += ", ETA %s" % _duration(elapsed / self.files * (self.total - self.files))
        return text

    def show(self, now):
        if self.tty:
            self.stream.write("\r\033[K" + self.line(now))
            self.shown = True
        else:
            self.stream.write(PROG + ": " + self.line(now) + "\n")
        self.stream.flush()

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.shown = False


class Lock:
    """One run at a time on a DST: the lock dies with its process."""

    def __init__(self, dst):
        os.makedirs(dst, exist_ok=True)
        self.fd = os.open(os.path.join(dst, ".manifest.lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            os.close(self.fd)
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise SystemExit("%s: another run is working on %s" % (PROG, dst)) from None
            raise


def _walk(src, dst):
    """Relative paths of the candidate sources under src, sorted, leaving out
    dst when it lies inside src. Also the number of other files."""
    found, ignored = [], 0
    dst_real = os.path.realpath(dst)
    for folder, dirs, files in os.walk(src):
        dirs[:] = sorted(d for d in dirs if os.path.realpath(os.path.join(folder, d)) != dst_real)
        for name in sorted(files):
            if name.lower().endswith(SOURCE_EXTENSIONS) and not task.is_part_name(name):
                found.append(os.path.relpath(os.path.join(folder, name), src))
            else:
                ignored += 1
    return found, ignored


def _stem(path):
    base, _ = os.path.splitext(path)
    return base


def _is_current(entry, st, options, dst):
    """The entry says this source, as it is now, was converted with these
    options, and its outputs are there with their recorded sizes."""
    if entry.get("size") != st.st_size or entry.get("mtime_ns") != st.st_mtime_ns:
        return False
    if entry.get("options") != options:
        return False
    if entry.get("status") != "done":
        return True
    for out in entry.get("outputs", []):
        try:
            if os.stat(os.path.join(dst, out["path"])).st_size != out["bytes"]:
                return False
        except OSError:
            return False
    return True


def _failed_entry(job, message):
    return {"path": job["path"], "options": job["options"], "status": "failed", "error": message,
            "size": job.get("size"), "mtime_ns": job.get("mtime_ns"), "worker": None, "seconds": 0.0,
            "finished": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}


def _sweep_parts(folders):
    """Removes temporary outputs a killed worker left in these folders."""
    removed = 0
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if task.is_part_name(name):
                try:
                    os.unlink(os.path.join(folder, name))
                    removed += 1
                except OSError:
                    pass
    return removed


def convert(args):
    src, dst = os.path.abspath(args.src), os.path.abspath(args.dst)
    if not os.path.isdir(src):
        _say("%s is not a folder" % args.src)
        return 2
    src_real, dst_real = os.path.realpath(src), os.path.realpath(dst)
    if src_real == dst_real or src_real.startswith(dst_real.rstrip("/") + "/"):
        # Outputs could take the names of sources (x.tif with --to tiff).
        _say("DST must not be SRC nor hold it (DST inside SRC is fine: it is left out of the sources)")
        return 2
    if args.layers is not None and not 0 <= args.layers <= 28:
        _say("--layers wants a number 0 to 28, not %d" % args.layers)
        return 2
    if args.engine == "dask" and not args.scheduler:
        _say("--engine dask needs --scheduler tcp://HOST:PORT")
        return 2
    options = {"to": args.to, "best": bool(args.best), "layers": args.layers}
    lock = Lock(dst)  # noqa: F841  (held until the process ends)
    entries, bad_lines = manifest.load(dst)
    if bad_lines:
        _say("warning: %d manifest lines could not be read (a killed run's last line): ignored" % bad_lines)
    paths, ignored = _walk(src, dst)

    # Sources whose outputs would share a name fail before anything is written.
    by_stem = {}
    for p in paths:
        by_stem.setdefault(_stem(p), []).append(p)
    clash = {p: ps for ps in by_stem.values() if len(ps) > 1 for p in ps}

    jobs, skipped_done, skipped_failed = [], 0, 0
    writer = manifest.Writer(dst)
    started = time.time()
    this_run = []
    for p in paths:
        full = os.path.join(src, p)
        try:
            st = os.stat(full)
        except OSError as e:
            this_run.append(_failed_entry({"path": p, "options": options}, e.strerror or str(e)))
            continue
        job = {"src": src, "dst": dst, "path": p, "stem": _stem(p), "options": options,
               "size": st.st_size, "mtime_ns": st.st_mtime_ns}
        old = entries.get(p)
        if p in clash:
            others = ", ".join(x for x in clash[p] if x != p)
            message = "its outputs would have the names of those of %s" % others
            if old is not None and old.get("error") == message and _is_current(old, st, options, dst):
                skipped_failed += 1
            else:
                this_run.append(_failed_entry(job, message))
            continue
        if old is not None and not args.force and _is_current(old, st, options, dst):
            if old["status"] == "done":
                skipped_done += 1
                continue
            if not args.retry_failed:
                skipped_failed += 1
                continue
        jobs.append(job)
    for e in this_run:
        writer.append(e)
        entries.pop(e["path"], None)
        entries[e["path"]] = e

    progress = Progress(len(jobs) + len(this_run), args.quiet)
    for e in this_run:
        progress.add(e)
    totals = {"files": 0, "pages": 0, "failed": len(this_run), "in": 0, "out": 0}
    last_sync = [time.time()]

    def on_result(job, entry):
        old = entries.pop(job["path"], None)
        entries[job["path"]] = entry
        writer.append(entry)
        if time.time() - last_sync[0] > 1.0:
            writer.sync()
            last_sync[0] = time.time()
        if entry["status"] == "done":
            totals["files"] += 1
            totals["pages"] += entry["pages"]
            totals["in"] += entry["bytes_in"]
            totals["out"] += entry["bytes_out"]
            # Outputs of an earlier conversion that this one no longer has
            # (a source that lost pages): removed, the manifest no longer names them.
            if old is not None and old.get("status") == "done":
                kept = {o["path"] for o in entry["outputs"]}
                for o in old.get("outputs", []):
                    if o["path"] not in kept:
                        try:
                            os.unlink(os.path.join(dst, o["path"]))
                        except OSError:
                            pass
        else:
            totals["failed"] += 1
        progress.add(entry)

    if not jobs:
        writer.close()
        text = "nothing to do: %d sources already done" % skipped_done
        if skipped_failed:
            text += ", %d failed before and unchanged (--retry-failed tries them again)" % skipped_failed
        if this_run:
            text += "; %d failed now" % len(this_run)
        _say(text, stream=sys.stdout)
        return 1 if skipped_failed or this_run else 0

    if not args.quiet:
        _say("%d sources to convert (%d done before, %d failed before, %d other files ignored), engine %s"
             % (len(jobs), skipped_done, skipped_failed, ignored, args.engine), stream=sys.stdout)
    try:
        if args.engine == "dask":
            engines.run_dask(jobs, task.convert_source, on_result, _failed_entry, args.scheduler, args.batch)
        else:
            engines.run_local(jobs, task.convert_source, on_result, _failed_entry, args.jobs, args.batch)
    except KeyboardInterrupt:
        writer.close()
        progress.clear()
        _say("interrupted after %d of %d sources: the manifest holds them; run again to go on"
             % (progress.files, progress.total))
        return 130
    except engines.EngineError as e:
        writer.close()
        progress.clear()
        _say("%s; the manifest holds the %d sources finished; run again to go on" % (e, progress.files))
        return 1
    writer.close()
    progress.clear()
    manifest.rewrite(dst, entries)
    _sweep_parts({os.path.dirname(os.path.join(dst, j["stem"])) for j in jobs})

    elapsed = max(time.time() - started, 1e-9)
    ratio = totals["out"] / totals["in"] if totals["in"] else 0.0
    print("%s: %d files converted, %d pages, %d failed; %s in, %s out (%.1f %% of the input); %.1f pages/s in %s"
          % (PROG, totals["files"], totals["pages"], totals["failed"], _bytes(totals["in"]), _bytes(totals["out"]),
             100 * ratio, totals["pages"] / elapsed, _duration(elapsed)), flush=True)
    if skipped_done or skipped_failed:
        print("%s: skipped %d sources done before and %d failed before" % (PROG, skipped_done, skipped_failed))
    return 1 if totals["failed"] or skipped_failed else 0


def _done_entries(dst):
    entries, bad = manifest.load(dst)
    if not entries and not os.path.exists(manifest.path_in(dst)):
        raise SystemExit("%s: no manifest in %s" % (PROG, dst))
    if bad:
        _say("warning: %d manifest lines could not be read: ignored" % bad)
    return entries


def _verify_one(item):
    dst, entry = item
    return entry["path"], task.verify_entry(dst, entry)


def verify(args):
    dst = os.path.abspath(args.dst)
    entries = _done_entries(dst)
    done = [e for e in entries.values() if e.get("status") == "done"]
    bad = []
    pages = 0
    started = time.time()

    def on_result(item, result):
        nonlocal pages
        path, problem = result
        if problem:
            bad.append(path)
            _say("MISMATCH %s: %s" % (path, problem))
        else:
            pages += item[1].get("pages", 0)

    def failed(item, message):
        return item[1]["path"], message

    engines.run_local([(dst, e) for e in done], _verify_one, on_result, failed, args.jobs)
    elapsed = time.time() - started
    if bad:
        print("%s: %d of %d converted sources do not match their manifest" % (PROG, len(bad), len(done)))
        return 1
    print("%s: %d converted sources, %d pages: every output decodes to its recorded digests (%s)"
          % (PROG, len(done), pages, _duration(elapsed)))
    return 0


def report(args):
    dst = os.path.abspath(args.dst)
    entries = _done_entries(dst)
    done = [e for e in entries.values() if e.get("status") == "done"]
    failed = [e for e in entries.values() if e.get("status") != "done"]
    total = {
        "sources": len(entries),
        "done": len(done),
        "failed": len(failed),
        "pages": sum(e.get("pages", 0) for e in done),
        "bytes_in": sum(e.get("bytes_in", 0) for e in done),
        "bytes_out": sum(e.get("bytes_out", 0) for e in done),
        "seconds": round(sum(e.get("seconds", 0.0) for e in entries.values()), 3),
    }
    total["ratio"] = round(total["bytes_out"] / total["bytes_in"], 4) if total["bytes_in"] else None
    total["failures"] = [{"path": e["path"], "error": e.get("error")} for e in failed]
    if args.json:
        print(json.dumps(total))
        return 0
    print("sources   %d (%d done, %d failed)" % (total["sources"], total["done"], total["failed"]))
    print("pages     %d" % total["pages"])
    print("bytes     %s in, %s out" % (_bytes(total["bytes_in"]), _bytes(total["bytes_out"])))
    if total["ratio"] is not None:
        print("ratio     %.3f (the outputs are %.1f %% of the sources)" % (total["ratio"], 100 * total["ratio"]))
    print("work      %s of worker time" % _duration(total["seconds"]))
    for f in total["failures"]:
        print("failed    %s: %s" % (f["path"], f["error"]))
    return 0


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m jbig.archive",
        description="Verified, resumable conversion of page archives (TIFF, PNG, PBM/PGM/PPM) to JBIG, "
                    "on this machine or a Dask cluster.")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    c = sub.add_parser("convert", help="convert every image under SRC into DST")
    c.add_argument("src", metavar="SRC")
    c.add_argument("dst", metavar="DST")
    c.add_argument("--to", choices=("jbg", "tiff"), default="jbg",
                   help="jbg: NAME-N.jbg for each page (default); tiff: NAME.tif, a JBIG TIFF of every page")
    c.add_argument("--best", action="store_true", help="the tuned encoder (smaller, slower)")
    c.add_argument("--layers", type=int, metavar="N", help="N resolution layers (progressive)")
    c.add_argument("--engine", choices=("local", "dask"), default="local")
    c.add_argument("-j", "--jobs", type=int, default=0, metavar="N",
                   help="local engine: N processes (0, the default: every core)")
    c.add_argument("--scheduler", metavar="ADDRESS", help="dask engine: the scheduler, tcp://HOST:PORT")
    c.add_argument("--batch", type=int, metavar="N", help="files in flight at most (default 4 per worker)")
    c.add_argument("--force", action="store_true", help="convert again sources already done")
    c.add_argument("--retry-failed", action="store_true", help="try again sources that failed before")
    c.add_argument("-q", "--quiet", action="store_true", help="no progress, failures and the summary only")
    c.set_defaults(run=convert)
    v = sub.add_parser("verify", help="decode every done output again and compare with the manifest")
    v.add_argument("dst", metavar="DST")
    v.add_argument("-j", "--jobs", type=int, default=0, metavar="N", help="N processes (0: every core)")
    v.set_defaults(run=verify)
    r = sub.add_parser("report", help="the totals of the manifest")
    r.add_argument("dst", metavar="DST")
    r.add_argument("--json", action="store_true", help="one JSON object")
    r.set_defaults(run=report)
    return p


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    args = _parser().parse_args(argv)
    # SIGTERM and SIGHUP end a run as Ctrl-C does: the pool stopped, the
    # manifest closed, a message saying how far it got.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) == signal.SIG_DFL:
            signal.signal(sig, _interrupt)
    if getattr(args, "jobs", 0) < 0:
        _say("-j wants 0 (every core) or more")
        return 2
    try:
        status = args.run(args)
    except KeyboardInterrupt:
        status = 130
    if status == 130:
        # Interrupted: the manifest is closed; leave now rather than wait for
        # the pool's files under way (its workers end with this process).
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    return status
