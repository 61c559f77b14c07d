"""The work on one source, the same in every engine: read its pages, encode
each, write the outputs under temporary names, read them back, decode them
and compare the pixel digests with the source's, and only then rename them
to their final names. Returns the manifest entry (done or failed); a failure
of the source is an entry, never an exception, so one bad file stays one
failed file.

Also the check `verify` runs on a finished output: decode it again and
compare with the digests the manifest recorded.
"""

import os
import secrets
import socket
import sys
import time

import jbig

from . import pages as pages_mod
from . import tiff_file

PART_MARK = ".part-"


def output_names(stem, to, page_count):
    """The outputs of a source (paths relative to DST) from its stem (its
    relative path without the extension)."""
    if to == "tiff":
        return [stem + ".tif"]
    return ["%s-%d.jbg" % (stem, n) for n in range(1, page_count + 1)]


def is_part_name(name):
    """A temporary output name (".NAME.part-PID-HEX"), left by a killed worker."""
    if not name.startswith(".") or PART_MARK not in name:
        return False
    tail = name.rsplit(PART_MARK, 1)[1]
    pid, _, token = tail.partition("-")
    return pid.isdigit() and len(token) == 16 and all(c in "0123456789abcdef" for c in token)


def worker_label():
    label = "%s:%d" % (socket.gethostname(), os.getpid())
    if "distributed" in sys.modules:
        try:
            from distributed import get_worker
            label = "%s (dask %s)" % (label, get_worker().address)
        except (ImportError, ValueError):
            pass
    return label


def _encode(page, options):
    kwargs = {"best": bool(options.get("best"))}
    dpi = page.dpi()
    if dpi is not None:
        kwargs["dpi"] = dpi  # kept in our comment, as `jbig encode` keeps it
    if options.get("layers") is not None:
        kwargs["layers"] = options["layers"]
    if page.planes is not None:
        kwargs["planes"] = page.planes
    if page.mode == "P":
        kwargs["palette"] = page.palette
    return jbig.encode(page.mode, page.size, page.pixels, **kwargs)


def _write_new(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)


def decoded_digests(data, to):
    """The pixel digest of every page of one output's bytes."""
    if to == "tiff":
        directories = tiff_file.read_pages(data)
        streams = [tiff_file.strip_bytes(data, tags, i + 1) for i, tags in enumerate(directories)]
        for i, tags in enumerate(directories):
            if tiff_file.first(tags, tiff_file.TAG_COMPRESSION) != tiff_file.COMPRESSION_JBIG:
                raise tiff_file.TiffError("page %d is not a JBIG page" % (i + 1))
    else:
        streams = [data]
    digests = []
    for stream in streams:
        mode, size, pixels = jbig.decode(stream, max_pixels=None)
        palette = jbig.info(stream)["palette"] if mode == "P" else None
        digests.append(pages_mod.pixel_digest(mode, size, pixels, palette))
    return digests


def check_outputs(files, to, expected):
    """None when the output files (paths, in order) decode to the digests
    `expected`, else what differs."""
    got = []
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        try:
            got += decoded_digests(data, to)
        except (jbig.JbigError, tiff_file.TiffError) as e:
            return "%s does not decode: %s" % (os.path.basename(path), e)
    if len(got) != len(expected):
        return "the outputs hold %d pages, the source %d" % (len(got), len(expected))
    for n, (a, b) in enumerate(zip(got, expected), 1):
        if a != b:
            return "page %d decodes to other pixels than the source's" % n
    return None


def convert_source(job):
    """Converts one source. `job`: src and dst (roots), path (relative to
    src), stem (its output stem relative to dst), options ({"to", "best",
    "layers"}). Returns its manifest entry."""
    started = time.time()
    pages_mod.set_up_worker()
    options = job["options"]
    to = options["to"]
    entry = {"path": job["path"], "options": options, "worker": worker_label()}
    source = os.path.join(job["src"], job["path"])
    parts = []
    timing = {}
    try:
        with open(source, "rb") as f:
            before = os.fstat(f.fileno())
            data = f.read()
        entry.update(size=before.st_size, mtime_ns=before.st_mtime_ns)
        if len(data) != before.st_size:
            raise OSError("the file changed while it was read (%d bytes read of %d)" % (len(data), before.st_size))
        pages = pages_mod.read_pages(data)
        digests = [p.digest() for p in pages]
        timing["read"] = time.time() - started

        t = time.time()
        if to == "tiff":
            pages = [p.as_rgba() if p.mode == "LA" else p for p in pages]
        streams = [_encode(p, options) for p in pages]
        if to == "tiff":
            blobs = [tiff_file.write_jbig_tiff([
                tiff_file.JbigPage(s, p.size[0], p.size[1], p.mode, p.plane_count(), p.palette, p.resolution)
                for p, s in zip(pages, streams)])]
        else:
            blobs = streams
        timing["encode"] = time.time() - t

        t = time.time()
        names = output_names(job["stem"], to, len(pages))
        token = "%d-%s" % (os.getpid(), secrets.token_hex(8))
        for name, blob in zip(names, blobs):
            final = os.path.join(job["dst"], name)
            folder, base = os.path.split(final)
            os.makedirs(folder, exist_ok=True)
            part = os.path.join(folder, "." + base + PART_MARK + token)
            parts.append((part, final))
            _write_new(part, blob)
        problem = check_outputs([p for p, _ in parts], to, digests)
        if problem:
            raise pages_mod.SourceError("verification failed: " + problem)
        timing["verify"] = time.time() - t
        for part, final in parts:
            os.replace(part, final)
        parts = []
        entry.update(status="done", pages=len(pages), digests=digests,
                     outputs=[{"path": n, "bytes": len(b)} for n, b in zip(names, blobs)],
                     bytes_in=len(data), bytes_out=sum(len(b) for b in blobs))
    except (pages_mod.SourceError, tiff_file.TiffError, jbig.JbigError, OSError, MemoryError, ValueError) as e:
        entry.update(status="failed", error=_message(e))
    finally:
        for part, _ in parts:
            try:
                os.unlink(part)
            except OSError:
                pass
    entry["seconds"] = round(time.time() - started, 6)
    entry["timing"] = {k: round(v, 6) for k, v in timing.items()}
    entry["finished"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return entry


def _message(e):
    if isinstance(e, OSError) and e.strerror:
        return "%s%s" % (e.strerror, ": " + e.filename if e.filename else "")
    if isinstance(e, MemoryError):
        return "out of memory"
    return str(e) or type(e).__name__


def verify_entry(dst, entry):
    """None when every output of a done entry is there, of its recorded size,
    and decodes to the recorded digests; else what is wrong."""
    files = []
    for out in entry.get("outputs", []):
        path = os.path.join(dst, out["path"])
        try:
            size = os.stat(path).st_size
        except OSError as e:
            return "%s: %s" % (out["path"], _message(e))
        if size != out["bytes"]:
            return "%s: %d bytes, the manifest says %d" % (out["path"], size, out["bytes"])
        files.append(path)
    try:
        return check_outputs(files, entry["options"]["to"], entry.get("digests", []))
    except OSError as e:
        return _message(e)
