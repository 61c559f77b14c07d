"""Images made by Pillow through the jbig program and back into Pillow:
16-bit samples in either TIFF byte order, PNG."""

import os
import struct
import subprocess

import pytest

Image = pytest.importorskip("PIL.Image")

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def run():
    """run(*args) -> CompletedProcess of the jbig program (not checked)."""
    path = os.environ.get("JBIG_PROGRAM", os.path.join(HERE, "..", "..", "build", "jbig"))
    if not os.path.exists(path):
        pytest.skip("the jbig program is not built (JBIG_PROGRAM)")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return lambda *args: subprocess.run([path, *map(str, args)], capture_output=True, env=env)


def ok(done):
    assert done.returncode == 0, done.stderr.decode()
    return done


SAMPLES16 = [0, 1, 2, 255, 256, 0x1234, 0xFFFE, 0xFFFF]


def grey16(order):
    """An 8 x 2 picture of 16-bit samples in Pillow's mode for that byte order."""
    values = SAMPLES16 + SAMPLES16[::-1]
    if order == "<":
        return Image.frombytes("I;16", (8, 2), struct.pack("<16H", *values)), values
    return Image.frombytes("I;16B", (8, 2), struct.pack(">16H", *values)), values


def pixels(im):
    return [im.getpixel((x, y)) for y in range(im.size[1]) for x in range(im.size[0])]


@pytest.mark.parametrize("compression", ["none", "deflate", "lzw"])
@pytest.mark.parametrize("order", ["<", ">"])
def test_16_bit_tiff_in_its_own_byte_order(tmp_path, run, order, compression):
    im, values = grey16(order)
    im.save(tmp_path / "in.tif")
    assert (tmp_path / "in.tif").read_bytes()[:2] == (b"II" if order == "<" else b"MM")
    ok(run("encode", tmp_path / "in.tif", tmp_path / "a.jbg"))
    # The values coded are the picture's: the program's own PGM says so.
    ok(run("decode", "--to", "pgm", tmp_path / "a.jbg", tmp_path / "a.pgm"))
    pgm = (tmp_path / "a.pgm").read_bytes()
    assert list(struct.unpack(">16H", pgm[-32:])) == values
    # And Pillow reads ours as those values.
    ok(run("decode", "--tiff-compression", compression, tmp_path / "a.jbg", tmp_path / "out.tif"))
    with Image.open(tmp_path / "out.tif") as back:
        assert back.mode.startswith("I")
        assert pixels(back) == values


def test_16_bit_png_both_ways(tmp_path, run):
    im, values = grey16("<")
    im.save(tmp_path / "in.png")
    ok(run("encode", tmp_path / "in.png", tmp_path / "a.jbg"))
    ok(run("decode", tmp_path / "a.jbg", tmp_path / "out.png"))
    with Image.open(tmp_path / "out.png") as back:
        assert pixels(back) == values
