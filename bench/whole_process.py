#!/usr/bin/env python3
"""Whole-process figures of the jbig program against a G4 tool.

Times `jbig encode` and `jbig decode` of every bi-level corpus image against
bench's jbig_g4_peer (PBM -> G4 TIFF -> PBM through libtiff, as tiffcp does),
best of N runs, the four commands interleaved run by run; peak RSS of each
process from wait4's rusage. Then start-up on a 9 x 13 image against a C++
hello-world (median of many interleaved runs), and the peak RSS of a
single-layer encode and decode of a generated 20000 x 20000 page.

Usage:
  python3 bench/whole_process.py [--build build-bench] [--jbig PROGRAM] [--runs 9]
                                 [--startup-runs 51] [--big 20000] [--corpus DIR]
                                 [--baseline PROGRAM] [--only-pages]

--baseline times a second jbig program (an earlier build, copied with its
libraries) in the same interleaved runs and adds its figures beside ours;
--only-pages keeps the whole-process table to the two pages (A4, letter);
--cpu times each process by its user + system time instead of the wall time
(a loaded machine inflates it less; the tables' "ms" are then CPU ms).

The A4 page is also written with `jbig encode --parallel` (runs of stripes
between SDRST markers) and `jbig decode -T 8` and `-T 1` of that file are
timed against the G4 program's decode of the page, in runs of their own
(goal: -T 8 at most 0.8 x the G4 program). Run it on a share of the machine
for that table (`taskset -c 0-7 python3 bench/whole_process.py ...`).

The build directory must hold jbig (the program), bench/jbig_g4_peer,
bench/jbig_hello and bench/jbig_measure (cmake -DJBIG_BUILD_BENCH=ON), which
runs each command and reports its wall time and ru_maxrss. The corpus is $JBIG_CORPUS_DIR,
else tests/corpus in the repository; without one only the start-up
and the large page are measured. Files go to /dev/shm when it exists (no disk
in the figures). Prints Markdown tables.
"""

import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent


MEASURE = None  # path of bench's jbig_measure launcher
CPU = False  # --cpu: user + system time instead of the wall time


def run(argv):
    """Runs argv through jbig_measure (output discarded); returns (seconds,
    peak RSS KiB). The launcher is a small C program, so that the child's
    peak RSS does not start from this interpreter's size."""
    r = subprocess.run([MEASURE] + argv, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    fields = r.stderr.strip().splitlines()[-1].split() if r.stderr.strip() else []
    if r.returncode != 0 or len(fields) != 4:
        sys.exit(f"whole_process: cannot measure {' '.join(argv)}: {r.stderr.strip()}")
    seconds, rss, code = float(fields[3] if CPU else fields[0]), int(fields[1]), int(fields[2])
    if code != 0:
        sys.exit(f"whole_process: {' '.join(argv)} exited with {code}")
    return seconds, rss


def best_of(cmds, runs):
    """Runs every command of cmds (name -> argv) runs times, interleaved run
    by run; returns the best time and the largest peak RSS of each."""
    best = {k: float("inf") for k in cmds}
    rss = {k: 0 for k in cmds}
    for _ in range(runs):
        for k, argv in cmds.items():
            s, m = run(argv)
            best[k] = min(best[k], s)
            rss[k] = max(rss[k], m)
    return best, rss


def write_pbm(path, width, height, rows):
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height))
        for row in rows:
            f.write(row)


def tiny_image(path):
    """A 9 x 13 image with a few black pixels."""
    rows = [bytes([0x80 >> (y % 8), 0x80 if y % 3 == 0 else 0]) for y in range(13)]
    write_pbm(path, 9, 13, rows)


def big_page(path, size):
    """A size x size text-like page: lines of glyph-sized marks between margins
    and white gaps, written row by row (about size^2/8 bytes)."""
    bpl = (size + 7) // 8
    rng = random.Random(13)
    margin = bpl // 10
    # 40-row text lines built from a few random glyph columns.
    glyphs = [[rng.getrandbits(8) & rng.getrandbits(8) for _ in range(28)] for _ in range(64)]
    text_line = []
    for y in range(40):
        row = bytearray(bpl)
        if 6 <= y < 34:
            x = margin
            while x < bpl - margin:
                g = glyphs[(x * 7 + 3) % 64]
                row[x] = g[y - 6]
                x += 2 if (x % 23) else 4
        text_line.append(bytes(row))
    white = bytes(bpl)
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (size, size))
        y = 0
        while y < size:
            block = text_line if (y // 40) % 9 != 8 and size // 12 <= y < size - size // 12 else None
            for i in range(40):
                if y >= size:
                    break
                f.write(block[i] if block else white)
                y += 1


def ratio(a, b):
    return f"{a / b:.2f}" if b > 0 else "-"


PARALLEL_PAGE = "page-a4-300dpi-2480x3508.pbm"


def parallel_page(jbig, peer, base, img, tmp, runs):
    """jbig decode -T 8 / -T 1 of the page written with --parallel against
    the G4 program's decode of the page (and the baseline's, given one)."""
    jbg, tif = tmp / "par.jbg", tmp / "par.tif"
    run([jbig, "encode", "-q", "--parallel", str(img), str(jbg)])
    run([peer, "encode", str(img), str(tif)])
    cmds = {
        "jbig decode -T 8 (parallel file)": [jbig, "decode", "-q", "-f", "-T", "8", str(jbg), str(tmp / "par.8.pbm")],
        "jbig decode -T 1 (parallel file)": [jbig, "decode", "-q", "-f", "-T", "1", str(jbg), str(tmp / "par.1.pbm")],
        "jbig_g4_peer decode (G4 TIFF)": [peer, "decode", str(tif), str(tmp / "par.g.pbm")],
    }
    if base:
        cmds["baseline decode -T 8 (parallel file)"] = [base, "decode", "-q", "-f", "-T", "8", str(jbg),
                                                        str(tmp / "par.b8.pbm")]
        cmds["baseline decode -T 1 (parallel file)"] = [base, "decode", "-q", "-f", "-T", "1", str(jbg),
                                                        str(tmp / "par.b1.pbm")]
    best, rss = best_of(cmds, runs)
    for argv in cmds.values():
        if pathlib.Path(argv[-1]).read_bytes() != img.read_bytes():
            sys.exit(f"whole_process: {argv[-1]} differs from {img}")
    g4 = best["jbig_g4_peer decode (G4 TIFF)"]
    print(f"\n### {img.name} written with --parallel ({jbg.stat().st_size} bytes): jbig decode against G4 "
          f"(best of {runs}, load average {os.getloadavg()[0]:.1f})\n")
    print("| command | ms | / G4 | peak RSS KiB |")
    print("|---|---:|---:|---:|")
    for k in cmds:
        print(f"| {k} | {best[k] * 1e3:.2f} | {ratio(best[k], g4)} | {rss[k]} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(REPO / "build-bench"))
    ap.add_argument("--jbig", help="the jbig program to measure (default: the one in the build directory)")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--startup-runs", type=int, default=51)
    ap.add_argument("--big", type=int, default=20000, help="side of the large page, 0 to skip it")
    ap.add_argument("--corpus", default=os.environ.get("JBIG_CORPUS_DIR", str(REPO / "tests" / "corpus")))
    ap.add_argument("--baseline", help="a second jbig program timed beside the first, in the same runs")
    ap.add_argument("--only-pages", action="store_true", help="whole-process table for the page images only")
    ap.add_argument("--cpu", action="store_true",
                    help="time each process by its user + system time (steadier on a loaded machine)")
    args = ap.parse_args()
    global CPU
    CPU = args.cpu
    base = args.baseline

    build = pathlib.Path(args.build)
    jbig = pathlib.Path(args.jbig) if args.jbig else build / "jbig"
    peer = build / "bench" / "jbig_g4_peer"
    hello = build / "bench" / "jbig_hello"
    measure = build / "bench" / "jbig_measure"
    for p in (jbig, peer, hello, measure):
        if not p.exists():
            sys.exit(f"whole_process: {p} not found (build with -DJBIG_BUILD_BENCH=ON)")
    jbig, peer, hello = str(jbig), str(peer), str(hello)
    global MEASURE
    MEASURE = str(measure)
    tmp_root = "/dev/shm" if os.path.isdir("/dev/shm") else None
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="jbig-whole-", dir=tmp_root))
    try:
        corpus = pathlib.Path(args.corpus)
        images = sorted(corpus.glob("*.pbm")) if corpus.is_dir() else []
        if args.only_pages:
            images = [p for p in images if p.name.startswith("page-")]
        print(f"Best of {args.runs} runs, interleaved; peak RSS is the largest ru_maxrss seen (KiB).\n")
        baseline_rows = []
        if images:
            print("### Whole process: jbig encode / decode against G4 through libtiff (jbig_g4_peer)\n")
            print("| image | jbig encode ms | G4 encode ms | ratio | jbig encode RSS KiB | G4 encode RSS KiB "
                  "| jbig decode ms | G4 decode ms | ratio | jbig decode RSS KiB | G4 decode RSS KiB |")
            print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for img in images:
            jbg, tif = tmp / (img.stem + ".jbg"), tmp / (img.stem + ".tif")
            out_j, out_g = tmp / (img.stem + ".j.pbm"), tmp / (img.stem + ".g.pbm")
            cmds = {
                "je": [jbig, "encode", "-q", str(img), str(jbg)],
                "ge": [peer, "encode", str(img), str(tif)],
                "jd": [jbig, "decode", "-q", str(jbg), str(out_j)],
                "gd": [peer, "decode", str(tif), str(out_g)],
            }
            if base:
                # The baseline decodes the stream it wrote itself.
                cmds["be"] = [base, "encode", "-q", str(img), str(tmp / (img.stem + ".b.jbg"))]
                cmds["bd"] = [base, "decode", "-q", str(tmp / (img.stem + ".b.jbg")), str(tmp / (img.stem + ".b.pbm"))]
            best, rss = best_of(cmds, args.runs)
            for out in (out_j, out_g):
                if out.read_bytes() != img.read_bytes():
                    sys.exit(f"whole_process: {out} differs from {img}")
            ms = {k: v * 1e3 for k, v in best.items()}
            print(f"| {img.name} | {ms['je']:.2f} | {ms['ge']:.2f} | {ratio(ms['je'], ms['ge'])} | {rss['je']} "
                  f"| {rss['ge']} | {ms['jd']:.2f} | {ms['gd']:.2f} | {ratio(ms['jd'], ms['gd'])} | {rss['jd']} "
                  f"| {rss['gd']} |")
            if base:
                baseline_rows.append(f"| {img.name} | {ms['be']:.2f} | {ratio(ms['be'], ms['ge'])} | {ms['je']:.2f} "
                                     f"| {ratio(ms['je'], ms['ge'])} | {ms['bd']:.2f} | {ratio(ms['bd'], ms['gd'])} "
                                     f"| {ms['jd']:.2f} | {ratio(ms['jd'], ms['gd'])} |")
        if baseline_rows:
            print(f"\n### The same runs: the baseline ({base}) and this program, each / the G4 program\n")
            print("| image | baseline encode ms | / G4 | encode ms | / G4 | baseline decode ms | / G4 | decode ms | / G4 |")
            print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
            for row in baseline_rows:
                print(row)
        for img in images:
            if img.name == PARALLEL_PAGE:
                parallel_page(jbig, peer, base, img, tmp, args.runs)

        # Start-up: a 9 x 13 image, median of many interleaved runs.
        small = tmp / "tiny.pbm"
        tiny_image(small)
        cmds = {
            "C++ hello-world (jbig_hello)": [hello],
            "jbig encode 9 x 13": [jbig, "encode", "-q", str(small), str(tmp / "tiny.jbg")],
            "jbig decode 9 x 13": [jbig, "decode", "-q", str(tmp / "tiny.jbg"), str(tmp / "tiny.out.pbm")],
            "jbig_g4_peer encode 9 x 13": [peer, "encode", str(small), str(tmp / "tiny.tif")],
            "jbig_g4_peer decode 9 x 13": [peer, "decode", str(tmp / "tiny.tif"), str(tmp / "tiny.g.pbm")],
        }
        if base:
            cmds["baseline jbig encode 9 x 13"] = [base, "encode", "-q", str(small), str(tmp / "tiny.b.jbg")]
            cmds["baseline jbig decode 9 x 13"] = [base, "decode", "-q", str(tmp / "tiny.jbg"), str(tmp / "tiny.b.pbm")]
        times = {k: [] for k in cmds}
        rss = {k: 0 for k in cmds}
        for _ in range(args.startup_runs):
            for k, argv in cmds.items():
                s, m = run(argv)
                times[k].append(s)
                rss[k] = max(rss[k], m)
        base = statistics.median(times["C++ hello-world (jbig_hello)"])
        print(f"\n### Start-up (median of {args.startup_runs} interleaved runs)\n")
        print("| program | median ms | / hello-world | peak RSS KiB |")
        print("|---|---:|---:|---:|")
        for k in cmds:
            med = statistics.median(times[k])
            print(f"| {k} | {med * 1e3:.3f} | {ratio(med, base)} | {rss[k]} |")

        # Peak memory of a single-layer encode and decode of a large page.
        if args.big > 0:
            n = args.big
            page = tmp / "big.pbm"
            big_page(page, n)
            cmds = {
                "jbig encode": [jbig, "encode", "-q", str(page), str(tmp / "big.jbg")],
                "jbig decode": [jbig, "decode", "-q", str(tmp / "big.jbg"), str(tmp / "big.out.pbm")],
                "jbig_g4_peer encode": [peer, "encode", str(page), str(tmp / "big.tif")],
                "jbig_g4_peer decode": [peer, "decode", str(tmp / "big.tif"), str(tmp / "big.g.pbm")],
            }
            runs = max(1, min(3, args.runs))
            best, rss = best_of(cmds, runs)
            same = (tmp / "big.out.pbm").read_bytes() == page.read_bytes()
            print(f"\n### A {n} x {n} single-layer page ({page.stat().st_size // 1024} KiB as PBM, "
                  f"best of {runs}; decoded {'exactly' if same else 'WITH DIFFERENCES'})\n")
            print("| command | ms | peak RSS KiB | output KiB |")
            print("|---|---:|---:|---:|")
            outs = {"jbig encode": "big.jbg", "jbig decode": "big.out.pbm",
                    "jbig_g4_peer encode": "big.tif", "jbig_g4_peer decode": "big.g.pbm"}
            for k in cmds:
                size = (tmp / outs[k]).stat().st_size // 1024
                print(f"| {k} | {best[k] * 1e3:.1f} | {rss[k]} | {size} |")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
