"""The Pillow plugin: Image.open and Image.save of .jbg files in every mode,
files the program reads back exactly, and lower layers by draft and reduce."""

import io
import os
import shutil
import subprocess
import sys

import pytest

PIL = pytest.importorskip("PIL")
from PIL import Image, ImageFile  # noqa: E402

import jbig  # noqa: E402  (registers the plugin)
from conftest import FAX, SAMPLES, invert, random_bytes  # noqa: E402


def test_registered():
    assert "JBIG" in Image.OPEN and "JBIG" in Image.SAVE
    assert Image.registered_extensions()[".jbg"] == "JBIG"


def test_the_fax_page_as_the_readme_shows(tmp_path):
    # The command, as written, with each interpreter at hand: the
    # first python3 on PATH may lack Pillow, which the package then finds in
    # Debian's dist-packages.
    command = ("import jbig, PIL.Image; PIL.Image.open(%r).save('x.jbg'); "
               "assert PIL.Image.open('x.jbg').tobytes() == PIL.Image.open(%r).tobytes()" % (FAX, FAX))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(jbig.__file__))))
    for python in sorted({sys.executable, shutil.which("python3") or sys.executable}):
        subprocess.run([python, "-c", command], cwd=tmp_path, env=env, check=True)
        assert Image.open(tmp_path / "x.jbg").mode == "1"
        (tmp_path / "x.jbg").unlink()


def test_fax_page_program_reads_what_pillow_wrote(tmp_path, program):
    with Image.open(FAX) as im:
        im.save(tmp_path / "page.jbg")
    program("decode", tmp_path / "page.jbg", tmp_path / "page.pbm")
    assert (tmp_path / "page.pbm").read_bytes() == open(FAX, "rb").read()
    # and Pillow reads what the program wrote, also with a palette comment
    program("encode", FAX, tmp_path / "prog.jbg")
    program("encode", "--format", "jbig", FAX, tmp_path / "prog115.jbg")
    with Image.open(FAX) as im:
        expected = im.tobytes()
    for name in ("prog.jbg", "prog115.jbg"):
        with Image.open(tmp_path / name) as got:
            assert got.format == "JBIG" and got.mode == "1" and got.tobytes() == expected, name


def image_of(mode, size, seed):
    w, h = size
    if mode == "1":
        return Image.frombytes("1", size, random_bytes((w + 7) // 8 * h, seed))
    if mode == "P":
        im = Image.frombytes("P", size, random_bytes(w * h, seed, 5))
        im.putpalette([10, 20, 30, 200, 0, 0, 0, 200, 0, 0, 0, 200, 255, 255, 0, 9, 9, 9])
        return im
    per = {"L": 1, "I;16": 2, "RGB": 3, "RGBA": 4}[mode]
    return Image.frombytes(mode, size, random_bytes(w * h * per, seed))


@pytest.mark.parametrize("mode", ["1", "L", "I;16", "P", "RGB", "RGBA"])
@pytest.mark.parametrize("options", [{}, {"layers": 2}, {"best": True}])
def test_save_open_every_mode(mode, options):
    im = image_of(mode, (70, 41), seed=len(mode))
    buf = io.BytesIO()
    im.save(buf, format="JBIG", **options)
    buf.seek(0)
    with Image.open(buf) as got:
        assert got.format == "JBIG" and got.mode == mode and got.size == im.size
        assert got.tobytes() == im.tobytes()
        if mode == "P":
            assert got.getpalette()[:18] == im.getpalette()[:18]


def test_mode_I_is_saved_as_16_planes(tmp_path):
    im = Image.frombytes("I;16", (8, 2), bytes(range(32))).convert("I")
    im.save(tmp_path / "i.jbg")
    with Image.open(tmp_path / "i.jbg") as got:
        assert got.mode == "I;16" and list(got.getdata()) == list(im.getdata())
    bad = Image.new("I", (4, 4), -1)
    with pytest.raises(OSError):
        bad.save(tmp_path / "bad.jbg")
    with pytest.raises(OSError):
        Image.new("CMYK", (4, 4)).save(tmp_path / "cmyk.jbg")  # LA is written (grey + alpha planes)


def test_shallow_grey_and_palette_from_the_program(tmp_path, program):
    # 4 planes of grey open as "L" stretched to 0..255, as Pillow opens a
    # 4-bit PNG; a palette PNG keeps its palette as "P".
    (tmp_path / "g.pgm").write_bytes(b"P5 16 8 15\n" + bytes(range(16)) * 8)
    program("encode", tmp_path / "g.pgm", tmp_path / "g.jbg")
    with Image.open(tmp_path / "g.jbg") as got:
        assert got.mode == "L" and got.tobytes() == bytes(v * 17 for v in range(16)) * 8
    pal = Image.frombytes("P", (12, 8), bytes([0, 1, 2, 3] * 24))
    pal.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 40, 40, 40])
    pal.save(tmp_path / "p.png")
    program("encode", tmp_path / "p.png", tmp_path / "p.jbg")
    with Image.open(tmp_path / "p.jbg") as got:
        assert got.mode == "P" and got.tobytes() == pal.tobytes()
        assert got.getpalette()[:12] == pal.getpalette()[:12]


@pytest.fixture()
def progressive(tmp_path, program):
    program("encode", "--layers", 3, FAX, tmp_path / "p3.jbg")
    return tmp_path / "p3.jbg"


def layers_decoded(monkeypatch):
    """Records the layer of every decode the plugin runs."""
    seen = []
    real = jbig.pillow_plugin.codec.decode

    def spy(data, layer=None, **options):
        seen.append(layer)
        return real(data, layer=layer, **options)
    monkeypatch.setattr(jbig.pillow_plugin.codec, "decode", spy)
    return seen


def test_draft_picks_a_lower_layer(progressive, monkeypatch):
    seen = layers_decoded(monkeypatch)
    full = jbig.decode(progressive.read_bytes())
    low = jbig.decode(progressive.read_bytes(), layer=0)
    seen.clear()
    with Image.open(progressive) as im:
        assert im.size == (1728, 2156)
        mode, box = im.draft(None, (500, 600))
        assert mode == "1" and im.size == (864, 1078)     # the smallest layer not below 500 x 600
        assert box == (0, 0, 864, 1078)
        im.draft(None, (400, 500))
        assert im.size == (432, 539)
        im.load()
        assert im.tobytes() == low[2]
    assert seen == [0]
    with Image.open(progressive) as im:
        im.thumbnail((200, 250))                          # Pillow's thumbnail drafts first
        assert max(im.size) <= 250
    assert seen[-1] == 0
    with Image.open(progressive) as im:
        assert im.tobytes() == full[2]


@pytest.mark.parametrize("factor,layer,size", [(4, 0, (432, 539)), (2, 1, (864, 1078)), ((4, 4), 0, (432, 539))])
def test_reduce_decodes_only_the_layer(progressive, monkeypatch, factor, layer, size):
    seen = layers_decoded(monkeypatch)
    with Image.open(progressive) as im:
        small = im.reduce(factor)
        assert im.size == (1728, 2156)                    # the image itself stays whole
    assert seen == [layer] and small.size == size
    assert small.tobytes() == jbig.decode(progressive.read_bytes(), layer=layer)[2]


def test_reduce_by_other_factors_is_pillows(tmp_path):
    im = image_of("L", (64, 48), seed=9)
    im.save(tmp_path / "g.jbg", layers=3)
    with Image.open(tmp_path / "g.jbg") as got:
        assert got.reduce(3).tobytes() == im.reduce(3).tobytes()
        assert got.size == (64, 48)


def test_other_files_are_not_taken(tmp_path):
    (tmp_path / "t.txt").write_bytes(b"hello, this is not an image at all.\n" * 3)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "t.txt")
    # A PBM stays a PBM.
    with Image.open(os.path.join(SAMPLES, "crop-53x199.pbm")) as im:
        assert im.format == "PPM"
    # A TIFF or PNG whose first bytes would pass for a header with DL = D is
    # never taken for JBIG, even where Pillow tries our plugin before its own.
    from jbig.pillow_plugin import _accept
    for prefix in (b"II*\x000\x00\x00\x00\x80\x00\x00\x00\x10\x00\x08\x00\x03\x00\x01\x00",
                   b"MM\x00*\x00\x00\x00\x08\x00\x0b\x01\x00\x00\x03\x00\x00\x00\x01",
                   b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x08"):
        assert not _accept(prefix), prefix


def test_damaged_file_fails_cleanly(tmp_path, monkeypatch):
    with Image.open(FAX) as im:
        im.save(tmp_path / "page.jbg")
    data = (tmp_path / "page.jbg").read_bytes()
    (tmp_path / "cut.jbg").write_bytes(data[: len(data) // 2])
    with Image.open(tmp_path / "cut.jbg") as im:
        with pytest.raises(OSError):
            im.load()
    # Pillow's LOAD_TRUNCATED_IMAGES keeps the rows that arrived.
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(tmp_path / "cut.jbg") as im, Image.open(FAX) as page:
        im.load()
        rows = page.tobytes()
        got = im.tobytes()
        assert got[:216 * 100] == rows[:216 * 100] and got[-216:] == b"\xff" * 216


CORPUS = os.environ.get("JBIG_CORPUS_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "corpus"))
CORPUS_FILES = sorted(f for f in os.listdir(CORPUS) if f.endswith((".pbm", ".pgm"))) if os.path.isdir(CORPUS) else []


def test_the_image_corpus_is_here():
    # The corpus is part of the repository: a missing one fails, never skips.
    assert len(CORPUS_FILES) == 6, f"the image corpus is not at {CORPUS}"


@pytest.mark.parametrize("name", CORPUS_FILES)
@pytest.mark.parametrize("options", [{}, {"layers": 3}])
def test_corpus_through_pillow_and_the_program(tmp_path, program, name, options):
    source = os.path.join(CORPUS, name)
    with Image.open(source) as im:
        im.save(tmp_path / "c.jbg", **options)
        expected = im.tobytes()
    with Image.open(tmp_path / "c.jbg") as got:
        assert got.tobytes() == expected
    out = tmp_path / ("c" + os.path.splitext(name)[1])
    program("decode", tmp_path / "c.jbg", out)
    assert out.read_bytes() == open(source, "rb").read()
