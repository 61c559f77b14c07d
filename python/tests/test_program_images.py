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


def tiff_tags(path):
    """The first directory's tags (values of one SHORT or LONG, RATIONALs as
    floats): Pillow opens no JBIG TIFF and reports a resolution of 1 where
    a file states none."""
    data = path.read_bytes()
    e = "<" if data[:2] == b"II" else ">"
    at = struct.unpack(e + "I", data[4:8])[0]
    tags = {}
    for i in range(struct.unpack(e + "H", data[at:at + 2])[0]):
        entry = data[at + 2 + 12 * i:at + 14 + 12 * i]
        tag, kind, count = struct.unpack(e + "HHI", entry[:8])
        if kind == 5:
            num, den = struct.unpack(e + "II", data[struct.unpack(e + "I", entry[8:])[0]:][:8])
            tags[tag] = num / den
        elif kind == 3 and count == 1:
            tags[tag] = struct.unpack(e + "H", entry[8:10])[0]
        else:
            tags[tag] = struct.unpack(e + "I", entry[8:])[0]
    return tags


def dpi_of(path):
    """(x, y) dots per inch a TIFF (ResolutionUnit inch) or PNG states, or None."""
    if path.suffix == ".tif":
        tags = tiff_tags(path)
        if 282 not in tags:
            return None
        assert tags.get(296) == 2  # inch
        return round(tags[282], 3), round(tags[283], 3)
    with Image.open(path) as im:
        return tuple(round(v, 3) for v in im.info["dpi"]) if "dpi" in im.info else None


@pytest.mark.parametrize("source, dpi", [("tif", (204, 98)), ("tif", (204, 196)), ("png", (300, 600)),
                                         ("png", (72, 72))])
def test_resolution_travels(tmp_path, run, source, dpi):
    im = Image.frombytes("1", (40, 30), bytes(range(150)))
    im.save(tmp_path / ("in." + source), dpi=dpi)
    ok(run("encode", tmp_path / ("in." + source), tmp_path / "a.jbg"))
    assert ("  resolution  %d x %d dpi\n" % dpi).encode() in ok(run("info", tmp_path / "a.jbg")).stdout
    for out in ("out.tif", "out.png"):
        ok(run("decode", tmp_path / "a.jbg", tmp_path / out))
        # PNG's pHYs counts pixels per metre: 204 dpi is 8031 of them, 203.987 dpi.
        assert dpi_of(tmp_path / out) == pytest.approx(dpi, abs=0.02), out
    # A JBIG TIFF keeps it too, and gives it back.
    ok(run("decode", "--tiff-compression", "jbig", tmp_path / "a.jbg", tmp_path / "j.tif"))
    assert dpi_of(tmp_path / "j.tif") == dpi
    ok(run("encode", tmp_path / "j.tif", tmp_path / "b.jbg"))
    assert (tmp_path / "b.jbg").read_bytes() == (tmp_path / "a.jbg").read_bytes()


def test_dpi_option_and_files_without_resolution(tmp_path, run):
    im = Image.frombytes("1", (40, 30), bytes(range(150)))
    im.save(tmp_path / "in.png", dpi=(300, 300))
    ok(run("encode", "--dpi", "204,98", tmp_path / "in.png", tmp_path / "a.jbg"))
    ok(run("decode", tmp_path / "a.jbg", tmp_path / "a.tif"))
    assert dpi_of(tmp_path / "a.tif") == (204, 98)
    ok(run("encode", "-f", "--dpi", "600", tmp_path / "in.png", tmp_path / "a.jbg"))
    assert b'"dpi": [600, 600]' in ok(run("info", "--json", tmp_path / "a.jbg")).stdout
    # Without a resolution anywhere nothing is added and none is written.
    im.save(tmp_path / "plain.pbm")
    ok(run("encode", tmp_path / "plain.pbm", tmp_path / "p.jbg"))
    assert b"resolution" not in ok(run("info", tmp_path / "p.jbg")).stdout
    ok(run("decode", tmp_path / "p.jbg", tmp_path / "p.tif"))
    assert dpi_of(tmp_path / "p.tif") is None
    assert run("encode", "--dpi", "0", tmp_path / "plain.pbm", tmp_path / "z.jbg").returncode == 2


def test_grey_alpha_png_through_the_program(tmp_path, run):
    im = Image.frombytes("LA", (37, 23), bytes((x * 7) % 256 for x in range(2 * 37 * 23)))
    im.save(tmp_path / "la.png")
    ok(run("encode", tmp_path / "la.png", tmp_path / "la.jbg"))
    with Image.open(tmp_path / "la.jbg") as jb:  # our own plugin reads it back as LA
        assert jb.mode == "LA" and jb.tobytes() == im.tobytes()
    for out in ("out.png", "out.tif"):
        ok(run("decode", tmp_path / "la.jbg", tmp_path / out))
        with Image.open(tmp_path / out) as back:
            assert back.mode == "LA", out
            assert back.tobytes() == im.tobytes(), out
