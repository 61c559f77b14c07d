"""Verified, resumable conversion of page archives to JBIG.

    python3 -m jbig.archive convert SRC DST [--to jbg|tiff] [--engine local|dask]
    python3 -m jbig.archive verify DST
    python3 -m jbig.archive report DST [--json]

Every TIFF page, PNG and PBM / PGM / PPM image under SRC becomes JBIG under
DST at the same relative path; each output is decoded again and its pixels
compared with the source's before it is renamed to its final name and
recorded in DST/manifest.jsonl. A second run skips what is done. The work
runs in a process pool on this machine or on the workers of a Dask
scheduler (see the README, "Convert an archive").
"""

from .cli import main  # noqa: F401
