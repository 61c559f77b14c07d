"""Shared fixtures: the repository's samples, the jbig program (to check
that what the package writes is what the program reads, and back) and a
few small images."""

import os
import random
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.environ.get("JBIG_SAMPLES_DIR", os.path.join(HERE, "..", "..", "samples"))
FAX = os.path.join(SAMPLES, "page-letter-fax-1728x2156.pbm")


def read_pbm(path):
    """(width, height, packed rows with 1 = black) of a raw PBM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P4"
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def invert(packed):
    return bytes(b ^ 0xFF for b in packed)


@pytest.fixture(scope="session")
def fax():
    return read_pbm(FAX)


@pytest.fixture(scope="session")
def program():
    """Runs the jbig program: program("encode", in, out) -> CompletedProcess."""
    path = os.environ.get("JBIG_PROGRAM", os.path.join(HERE, "..", "..", "build", "jbig"))
    if not path or not os.path.exists(path):
        pytest.skip("the jbig program is not built (JBIG_PROGRAM)")

    # A sanitizer build preloads the sanitizer runtime for the interpreter;
    # the program carries its own.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def run(*args):
        command, *rest = map(str, args)
        return subprocess.run([path, command, "-q", *rest], check=True, capture_output=True, env=env)
    return run


def random_bits(width, height, seed):
    """Packed rows of a bi-level test picture: blocks and noise, padding bits 0."""
    rng = random.Random(seed)
    stride = (width + 7) // 8
    rows = bytearray()
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            if (x // 5 + y // 3) % 3 == 0 or rng.random() < 0.1:
                row[x >> 3] |= 0x80 >> (x & 7)
        rows += row
    return bytes(rows)


def random_bytes(count, seed, top=255):
    rng = random.Random(seed)
    return bytes(rng.randint(0, top) for _ in range(count))
