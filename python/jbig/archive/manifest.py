"""DST/manifest.jsonl: one JSON object a line, one line per source converted
(or failed), written by the client alone.

Appending writes each entry as one line with a single write() on a file
opened O_APPEND, so a run killed at any moment leaves whole lines, and at
worst a last line cut short, which reading skips (and the next append first
ends with a newline). The latest entry of a path is the one that counts. A run
that finishes rewrites the manifest with one entry per path (a temporary file
renamed over it), so reruns, retries and --force leave no duplicates.
Entries are ASCII JSON: a file name that is not UTF-8 is kept in Python's
surrogate escapes ("\\udcXX"), which os.fsencode turns back into its bytes.
"""

import json
import os

NAME = "manifest.jsonl"


def path_in(dst):
    return os.path.join(dst, NAME)


def load(dst):
    """{source path: its latest entry}, in first-seen order, and the number
    of lines that could not be read (a cut-off last line, say)."""
    entries, bad = {}, 0
    try:
        f = open(path_in(dst), "rb")
    except FileNotFoundError:
        return entries, 0
    with f:
        for line in f:
            if not line.strip():
                continue
            try:
                entry = json.loads(line)
                path = entry["path"]
            except (ValueError, KeyError, TypeError):
                bad += 1
                continue
            entries.pop(path, None)
            entries[path] = entry
    return entries, bad


class Writer:
    """Appends entries to the manifest of `dst`."""

    def __init__(self, dst, sync_seconds=1.0):
        os.makedirs(dst, exist_ok=True)
        self.path = path_in(dst)
        self.fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
        self.sync_seconds = sync_seconds
        self.unsynced = 0
        size = os.fstat(self.fd).st_size
        if size:
            # A line cut short by a killed run gets its end, so that the next
            # entry starts a line of its own.
            with open(self.path, "rb") as f:
                f.seek(size - 1)
                if f.read(1) != b"\n":
                    os.write(self.fd, b"\n")

    def append(self, entry):
        line = (json.dumps(entry, sort_keys=True) + "\n").encode("ascii")
        written = os.write(self.fd, line)
        while written < len(line):  # a short write (a full disk): the rest, or the error
            written += os.write(self.fd, line[written:])
        self.unsynced += 1

    def sync(self):
        if self.unsynced:
            os.fsync(self.fd)
            self.unsynced = 0

    def close(self):
        if self.fd is not None:
            self.sync()
            os.close(self.fd)
            self.fd = None


def rewrite(dst, entries):
    """Replaces the manifest with `entries` (one per path), atomically."""
    path = path_in(dst)
    tmp = path + ".rewrite-%d" % os.getpid()
    with open(tmp, "wb") as f:
        for entry in entries.values():
            f.write((json.dumps(entry, sort_keys=True) + "\n").encode("ascii"))
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)
