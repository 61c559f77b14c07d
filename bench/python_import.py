#!/usr/bin/env python3
"""What `import jbig` costs: python3 -X importtime -c "import jbig", median
over N runs, of the package's own modules (jbig and its extension jbig._jbig)
and of everything the import brought in; and whether Pillow was imported.

Usage:
  python3 bench/python_import.py [--build build] [--runs 21] [--python /usr/bin/python3]

The package is taken from BUILD/python (a CMake build). Prints Markdown.
"""

import argparse
import os
import statistics
import subprocess
import sys


def one_run(python, env):
    r = subprocess.run([python, "-X", "importtime", "-c", "import jbig, sys; print('PIL' in sys.modules)"],
                       env=env, capture_output=True, text=True, check=True)
    own, total = 0, 0
    for line in r.stderr.splitlines():
        if not line.startswith("import time:") or "|" not in line:
            continue
        fields = line[len("import time:"):].split("|")
        try:
            self_us = int(fields[0])
        except ValueError:
            continue  # the header line
        name = fields[2].strip()
        total += self_us
        if name == "jbig" or name.startswith("jbig."):
            own += self_us
    return own, total, r.stdout.strip() == "True"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable)
    args = ap.parse_args()
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    one_run(args.python, env)  # writes the byte code once
    runs = [one_run(args.python, env) for _ in range(args.runs)]
    print("| median of %d runs | ms |" % args.runs)
    print("|---|---:|")
    print("| jbig and jbig._jbig (our own) | %.2f |" % (statistics.median(r[0] for r in runs) / 1000))
    print("| every module imported, the interpreter's start included | %.2f |" % (statistics.median(r[1] for r in runs) / 1000))
    print("| Pillow imported | %s |" % ("yes" if any(r[2] for r in runs) else "no"))


if __name__ == "__main__":
    main()
