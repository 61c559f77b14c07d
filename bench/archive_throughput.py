#!/usr/bin/env python3
"""Throughput of `python3 -m jbig.archive convert`: pages per second over a
generated archive, with the local engine and with Dask on a LocalCluster,
at the same numbers of processes / workers.

The archive: --pages fax pages (1728 x 2156, the bundled fax page shifted
and mirrored so that no two pages of a file are alike) in four-page G4
TIFFs. Each figure is one whole run of the command into an empty DST (start,
scan, read, encode, verify, manifest), wall time measured around it; the
Dask cluster (one thread per worker process, bound to 127.0.0.1) is started
before the clock and not counted, as a running cluster is what the engine
is pointed at. The engines run interleaved, --repeat times each (best
counted), as other load on the machine moves single runs. Prints a Markdown
table.

Usage:
  PYTHONPATH=build/python python3 bench/archive_throughput.py [--pages 2000]
      [--counts 1,2,4,8] [--repeat 3] [--dir DIR] [--engines local,dask]
"""

import argparse
import io
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
PAGES_PER_FILE = 4


def make_archive(root, pages):
    from PIL import Image, ImageChops, ImageOps
    with open(REPO / "samples" / "page-letter-fax-1728x2156.pbm", "rb") as f:
        fax = Image.open(io.BytesIO(f.read()))
        fax.load()
    variants = []
    for i in range(8):
        im = ImageChops.offset(fax, 37 * i, 53 * i)
        variants.append(ImageOps.mirror(im) if i % 2 else im)
    os.makedirs(root)
    made, n = 0, 0
    while made < pages:
        count = min(PAGES_PER_FILE, pages - made)
        first = variants[n % len(variants)]
        rest = [variants[(n + k) % len(variants)] for k in range(1, count)]
        folder = root / ("box%02d" % (n // 100))
        folder.mkdir(exist_ok=True)
        first.save(folder / ("fax%04d.tif" % n), compression="group4", save_all=True, append_images=rest,
                   dpi=(204, 196))
        made += count
        n += 1
    return n


def convert(src, dst, *args):
    shutil.rmtree(dst, ignore_errors=True)
    started = time.perf_counter()
    proc = subprocess.run([sys.executable, "-m", "jbig.archive", "convert", "-q", *args, str(src), str(dst)],
                          capture_output=True, text=True)
    elapsed = time.perf_counter() - started
    if proc.returncode != 0:
        raise SystemExit("convert failed:\n" + proc.stdout + proc.stderr)
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--counts", default="1,2,4,8")
    ap.add_argument("--engines", default="local,dask")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each configuration, the best counted")
    ap.add_argument("--dir", help="where the archive and the outputs go (default: /dev/shm when it exists)")
    a = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # the temporary tree is removed
    counts = [int(c) for c in a.counts.split(",")]
    base = a.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    work = pathlib.Path(tempfile.mkdtemp(prefix="jbig-archive-bench-", dir=base))
    try:
        src, dst = work / "src", work / "dst"
        files = make_archive(src, a.pages)
        size = sum(p.stat().st_size for p in src.rglob("*.tif"))
        print("%d pages in %d G4 TIFFs (%.1f MB), %d cores (os.cpu_count), load average %.1f before"
              % (a.pages, files, size / 1e6, os.cpu_count(), os.getloadavg()[0]), file=sys.stderr)
        results = {}
        engines = a.engines.split(",")
        for n in counts:
            cluster = None
            if "dask" in engines:
                import distributed
                cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                                   host="127.0.0.1", dashboard_address="127.0.0.1:0")
            try:
                # The engines interleaved, best of --repeat runs each: the
                # machine's other load moves single runs a lot.
                for _ in range(a.repeat):
                    for engine in engines:
                        if engine == "local":
                            seconds = convert(src, dst, "-j", str(n))
                        else:
                            seconds = convert(src, dst, "--engine", "dask", "--scheduler", cluster.scheduler_address)
                        rate = a.pages / seconds
                        results[engine, n] = max(results.get((engine, n), 0.0), rate)
                        print("%s %d: %.1f s, %.1f pages/s" % (engine, n, seconds, rate), file=sys.stderr)
            finally:
                if cluster is not None:
                    cluster.close()
        print("| processes / workers | " + " | ".join("%s pages/s" % e for e in engines) +
              (" | dask / local |" if len(engines) == 2 else " |"))
        print("|---:|" + "---:|" * (len(engines) + (1 if len(engines) == 2 else 0)))
        for n in counts:
            row = ["%.1f" % results[e, n] for e in engines]
            if len(engines) == 2:
                row.append("%.2f" % (results[engines[1], n] / results[engines[0], n]))
            print("| %d | %s |" % (n, " | ".join(row)))
        print("load average after: %.1f" % os.getloadavg()[0], file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
