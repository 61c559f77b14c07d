#!/usr/bin/python3
"""Times the built gdk-pixbuf loader: a thumbnail (the size request of
gdk_pixbuf_new_from_file_at_size) against the full decode of a JBIG file.

    /usr/bin/python3 integrations/gdk-pixbuf/bench_thumbnail.py build FILE.jbg [SIZE]

Uses a loader cache of its own holding only the built module (nothing
system-wide changes) and prints the best of 20 runs of each.
"""

import os
import subprocess
import sys
import tempfile
import time


def main():
    build, path = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    module = os.path.join(build, "integrations", "gdk-pixbuf", "libpixbufloader-jbig.so")
    query = "/usr/lib/%s/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders" % os.uname().machine.replace(
        "x86_64", "x86_64-linux-gnu").replace("aarch64", "aarch64-linux-gnu")
    with tempfile.NamedTemporaryFile("w", suffix=".cache") as cache:
        cache.write(subprocess.run([query, module], check=True, capture_output=True, text=True).stdout)
        cache.flush()
        os.environ["GDK_PIXBUF_MODULE_FILE"] = cache.name
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf

        def load(at_size):
            loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
            if at_size:
                loader.connect("size-prepared", lambda l, w, h: l.set_size(
                    *((size * w // h, size) if h > w else (size, size * h // w))))
            with open(path, "rb") as f:
                loader.write(f.read())
            loader.close()
            return loader.get_pixbuf()

        def best(at_size):
            times = []
            for _ in range(20):
                start = time.perf_counter()
                pixbuf = load(at_size)
                times.append(time.perf_counter() - start)
            return min(times) * 1000, pixbuf.get_width(), pixbuf.get_height()

        for name, at_size in (("full decode", False), ("%d-pixel thumbnail" % size, True)):
            ms, w, h = best(at_size)
            print("%-20s %4d x %-4d %8.1f ms" % (name, w, h, ms))


if __name__ == "__main__":
    main()
