#!/usr/bin/env python3
"""Writes the training pages of the profile-guided build (scripts/build_pgo.sh):
made text pages (lines of glyph-like strokes) at fax and 300 dpi sizes, one
with a dithered band, so that the profile never sees the benchmark corpus.

    pgo_training_pages.py DIR
"""
import os
import random
import sys


def page(w, h, seed, path, dithered=False):
    r = random.Random(seed)
    rows = [bytearray((w + 7) // 8) for _ in range(h)]

    def fill(x0, x1, y0, y1):
        for y in range(y0, y1):
            row = rows[y]
            for x in range(x0, x1):
                row[x >> 3] |= 0x80 >> (x & 7)

    y = h // 20
    while y < h - h // 20 - 60:
        line = r.randint(20, 40)
        x = w // 16
        while x < w - w // 16 - 220:
            word = r.randint(30, 200)
            for gx in range(x, x + word, r.randint(12, 22)):
                fill(gx, gx + (r.randint(6, 14) if r.random() < 0.3 else 3), y + r.randint(0, line // 3), y + line)
            x += word + r.randint(15, 40)
        y += line + r.randint(15, 50)
    if dithered:
        for yy in range(h // 3, min(h, h // 3 + 300)):
            row = rows[yy]
            for xx in range(w // 10, w - w // 10):
                if (xx * 7 + yy * 13 + r.randint(0, 9)) % 10 < 4:
                    row[xx >> 3] |= 0x80 >> (xx & 7)
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h))
        for row in rows:
            f.write(row)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    page(2480, 3508, 1, os.path.join(out, "made-a4.pbm"))
    page(1728, 2200, 2, os.path.join(out, "made-fax.pbm"), dithered=True)
    page(1200, 900, 3, os.path.join(out, "made-small.pbm"))


if __name__ == "__main__":
    main()
