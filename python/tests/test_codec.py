"""jbig.decode, jbig.encode and jbig.info: round trips in every mode, the
pixel conventions checked against the jbig program, layers, and errors."""

import json

import pytest

import jbig
from conftest import FAX, invert, random_bits, random_bytes


def pixels_for(mode, width, height, seed):
    if mode == "1":
        return random_bits(width, height, seed)
    per_pixel = {"L": 1, "P": 1, "I;16": 2, "RGB": 3, "RGBA": 4}[mode]
    return random_bytes(width * height * per_pixel, seed, 3 if mode == "P" else 255)


PALETTE4 = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (250, 250, 10)]

ROUND_TRIPS = [
    # mode, size, encode options
    ("1", (1, 1), {}),
    ("1", (3, 2), {}),                       # under 8 x 8
    ("1", (61, 37), {}),
    ("1", (61, 37), {"layers": 2}),
    ("1", (200, 90), {"best": True}),
    ("L", (17, 9), {}),
    ("L", (40, 33), {"layers": 1, "best": False}),
    ("I;16", (13, 5), {}),
    ("RGB", (9, 7), {}),
    ("RGBA", (6, 11), {"layers": 1}),
    ("P", (23, 8), {"palette": PALETTE4}),
]


@pytest.mark.parametrize("mode,size,options", ROUND_TRIPS)
def test_round_trip(mode, size, options):
    pixels = pixels_for(mode, *size, seed=sum(size))
    data = jbig.encode(mode, size, pixels, **options)
    assert isinstance(data, bytes)
    got_mode, got_size, got = jbig.decode(data)
    assert (got_mode, got_size) == (mode, size)
    assert got == pixels


def test_pillow_bit_convention_against_program(tmp_path, program):
    # Mode "1" bytes are Pillow's (1 = white): 0x0F is four black pixels then
    # four white ones, which a PBM (1 = black) holds as 0xF0.
    data = jbig.encode("1", (8, 2), b"\x0f\xff")
    (tmp_path / "a.jbg").write_bytes(data)
    program("decode", tmp_path / "a.jbg", tmp_path / "a.pbm")
    assert (tmp_path / "a.pbm").read_bytes().endswith(b"\n\xf0\x00")


def test_fax_page_both_ways_with_program(tmp_path, program, fax):
    width, height, bits = fax
    pillow_bits = invert(bits)
    # Ours to the program.
    (tmp_path / "ours.jbg").write_bytes(jbig.encode("1", (width, height), pillow_bits))
    program("decode", tmp_path / "ours.jbg", tmp_path / "ours.pbm")
    assert (tmp_path / "ours.pbm").read_bytes() == open(FAX, "rb").read()
    # The program's to ours, single-layer and progressive.
    program("encode", FAX, tmp_path / "prog.jbg")
    program("encode", "--layers", 3, FAX, tmp_path / "prog3.jbg")
    for name in ("prog.jbg", "prog3.jbg"):
        assert jbig.decode((tmp_path / name).read_bytes()) == ("1", (width, height), pillow_bits)


def test_grey_values_as_coded_against_program(tmp_path, program):
    # A 4-bit PGM (maxval 15) gives 4 planes; decode returns the values 0..15.
    values = bytes(range(16)) * 8
    (tmp_path / "g.pgm").write_bytes(b"P5 16 8 15\n" + values)
    program("encode", tmp_path / "g.pgm", tmp_path / "g.jbg")
    data = (tmp_path / "g.jbg").read_bytes()
    assert jbig.decode(data) == ("L", (16, 8), values)
    assert jbig.info(data)["planes"] == 4
    # 16 planes: big-endian samples in the PGM, little-endian "I;16" here.
    samples = [0, 1, 255, 256, 4095, 65535, 32768, 7] * 8
    (tmp_path / "w.pgm").write_bytes(b"P5 8 8 65535\n" + b"".join(v.to_bytes(2, "big") for v in samples))
    program("encode", tmp_path / "w.pgm", tmp_path / "w.jbg")
    mode, size, pixels = jbig.decode((tmp_path / "w.jbg").read_bytes())
    assert (mode, size) == ("I;16", (8, 8))
    assert [int.from_bytes(pixels[i:i + 2], "little") for i in range(0, 128, 2)] == samples


def test_layers_and_info_match_program(tmp_path, program, fax):
    width, height, bits = fax
    data = jbig.encode("1", (width, height), invert(bits), layers=3)
    (tmp_path / "p.jbg").write_bytes(data)
    ours = jbig.info(data)
    theirs = json.loads(program("info", "--json", tmp_path / "p.jbg").stdout)
    # The program names the file and where its layer list came from (the
    # module's enumeration); ours comes from the header's layer arithmetic.
    # The program's status comes from a walk over the whole file's markers,
    # which jbig.info (header and comments) does not make.
    del theirs["file"], theirs["layers_from"], theirs["status"]
    assert ours["layers_from"] == "header"
    for key, value in theirs.items():
        assert key in ours, key
        assert json.loads(json.dumps(ours[key])) == value, key
    assert ours["layers"][0] == [432, 539]
    for layer, expected in enumerate(theirs["layers"]):
        mode, size, pixels = jbig.decode(data, layer=layer)
        assert (mode, list(size)) == ("1", expected)
        assert len(pixels) == (size[0] + 7) // 8 * size[1]
    assert jbig.decode(data, layer=2)[2] == invert(bits)
    with pytest.raises((jbig.JbigError, ValueError)):
        jbig.decode(data, layer=3)


def test_info_of_a_palette_file():
    data = jbig.encode("P", (5, 5), bytes(range(4)) * 6 + b"\x01", palette=PALETTE4)
    meta = jbig.info(data)
    assert meta["mode"] == "P" and meta["planes"] == 2
    assert meta["palette_comment"] is True and meta["palette_entries"] == 4
    assert [tuple(c) for c in meta["palette"]] == PALETTE4


@pytest.mark.parametrize("data", [
    b"",
    b"not a jbig stream at all, just text",
    b"\x00\x00\x01\x00" + b"\x00" * 16,          # zero width and height
])
def test_bad_streams_raise_jbig_error(data):
    for call in (jbig.decode, jbig.info):
        with pytest.raises(jbig.JbigError) as caught:
            call(data)
        assert isinstance(caught.value.code, int) and caught.value.code != 0
        assert str(caught.value)


def test_cut_stream_raises_with_code(fax):
    width, height, bits = fax
    data = jbig.encode("1", (width, height), invert(bits))
    with pytest.raises(jbig.JbigError) as caught:
        jbig.decode(data[: len(data) // 2])
    assert caught.value.code == jbig.ERR_TRUNCATED and str(caught.value)
    # partial=True keeps the rows that arrived; the rest are white (value 0).
    mode, size, pixels = jbig.decode(data[: len(data) // 2], partial=True)
    expected = invert(bits)
    assert (mode, size, len(pixels)) == ("1", (width, height), len(expected))
    assert pixels[:216 * 100] == expected[:216 * 100] and pixels[-216:] == b"\xff" * 216


@pytest.mark.parametrize("args,kwargs,error", [
    (("1", (8, 2), b"\x00"), {}, ValueError),           # too few pixel bytes
    (("L", (4, 4), b"\x00" * 17), {}, ValueError),      # too many
    (("CMYK", (1, 1), b"\x00" * 4), {}, ValueError),  # no such mode here
    (("1", (0, 5), b""), {}, ValueError),
    (("P", (1, 1), b"\x00"), {}, ValueError),           # P needs a palette
    (("1", (8, 1), b"\x00"), {"layers": -1}, ValueError),
])
def test_encode_argument_errors(args, kwargs, error):
    with pytest.raises(error):
        jbig.encode(*args, **kwargs)


def test_buffers_of_any_kind():
    pixels = random_bits(16, 16, 5)
    data = jbig.encode("1", (16, 16), bytearray(pixels))
    assert jbig.decode(memoryview(data))[2] == pixels
    assert jbig.decode(bytearray(data))[2] == pixels


def test_error_class():
    assert issubclass(jbig.JbigError, Exception)
    assert isinstance(jbig.version(), str) and jbig.version()


@pytest.mark.parametrize("mode,size", [("L", (70, 41)), ("RGB", (33, 20)), ("I;16", (25, 30))])
def test_threads_give_the_bytes_and_pixels_of_one_thread(mode, size):
    pixels = pixels_for(mode, *size, seed=7)
    one = jbig.encode(mode, size, pixels, threads=1)
    for threads in (0, 2, 5):
        assert jbig.encode(mode, size, pixels, threads=threads) == one
        assert jbig.decode(one, threads=threads) == jbig.decode(one)
        decoder = jbig.Decoder(threads=threads)
        rows = []
        for i in range(0, len(one), 333):
            rows += decoder.feed(one[i:i + 333])
        rows += decoder.finish()
        assert b"".join(rows) == pixels
        encoder = jbig.Encoder(mode, size[0], size[1], threads=threads)
        half = len(pixels) // size[1] * (size[1] // 2)
        assert encoder.push(pixels[:half]) + encoder.push(pixels[half:]) + encoder.finish() == one
    assert jbig.decode(one)[2] == pixels
    with pytest.raises((ValueError, OverflowError, TypeError)):
        jbig.encode(mode, size, pixels, threads=-1)
    with pytest.raises((ValueError, OverflowError, TypeError)):
        jbig.decode(one, threads=1000)


@pytest.mark.parametrize("mode,size,planes", [("1", (90, 1000), 1), ("L", (40, 600), 8), ("RGB", (40, 520), 24)])
def test_info_says_how_threads_split_the_stream_as_the_program_does(tmp_path, program, mode, size, planes):
    pixels = pixels_for(mode, *size, seed=5)
    plain = jbig.encode(mode, size, pixels)
    par = jbig.encode(mode, size, pixels, parallel=True)
    progressive = jbig.encode(mode, size, pixels, layers=2)
    # 4 stripes a layer, each ending with SDRST: each layer's 4 runs side by side.
    progressive_runs = jbig.encode(mode, size, pixels, layers=2, reset=True, l0=size[1] // 8)
    # Runs of stripes between SDRST markers; planes side by side also gain.
    cases = [(plain, 1, planes > 1), (par, 2, True), (progressive, 1, planes > 1), (progressive_runs, 4, True),
             # cut inside the second run: the runs as far as the bytes reach
             (par[: len(par) * 3 // 4], 2, True),
             # cut inside the first run
             (par[: 20 + (len(par) - 20) // 4], 1, planes > 1)]
    for n, (data, runs, gains) in enumerate(cases):
        ours = jbig.info(data)
        assert (ours["stripe_runs"], ours["decodes_in_parallel"]) == (runs, gains), n
        (tmp_path / "s.jbg").write_bytes(data)
        theirs = json.loads(program("info", "--json", tmp_path / "s.jbg").stdout)
        assert (theirs["stripe_runs"], theirs["decodes_in_parallel"]) == (runs, gains), n
        if data is progressive_runs:
            assert theirs["stripe_runs_per_layer"] == [4, 4]


@pytest.mark.parametrize("mode,size", [("1", (90, 1000)), ("L", (40, 600))])
def test_parallel_streams_decode_their_stripe_runs_side_by_side(mode, size):
    pixels = pixels_for(mode, *size, seed=11)
    par = jbig.encode(mode, size, pixels, parallel=True)
    info = jbig.info(par)
    assert info["l0"] == size[1] // 2  # two runs of at most 512 rows
    assert info["stripes"] == 2
    assert b"\xff\x02" not in par[20:]  # no stripe ends with SDNORM
    assert jbig.decode(par)[2] == pixels
    for threads in (2, 8):
        assert jbig.encode(mode, size, pixels, parallel=True, threads=threads) == par
        assert jbig.decode(par, threads=threads) == jbig.decode(par)
    encoder = jbig.Encoder(mode, size[0], size[1], parallel=True, threads=4)
    assert encoder.push(pixels) + encoder.finish() == par


@pytest.mark.parametrize("mode,size", [("1", (64, 2400)), ("L", (64, 2400))])
def test_parallel_progressive_streams_code_their_stripe_runs_alike(mode, size):
    pixels = pixels_for(mode, *size, seed=12)
    par = jbig.encode(mode, size, pixels, layers=3, parallel=True)
    info = jbig.info(par)
    assert info["l0"] == size[1] // 8  # the lowest layer's rows in two runs
    assert info["stripes"] == 2
    assert b"\xff\x02" not in par[20:]  # no stripe of any layer ends with SDNORM
    assert jbig.decode(par)[2] == pixels
    for threads in (2, 8):
        assert jbig.encode(mode, size, pixels, layers=3, parallel=True, threads=threads) == par
    encoder = jbig.Encoder(mode, size[0], size[1], layers=3, parallel=True, threads=4)
    assert encoder.push(pixels) + encoder.finish() == par
