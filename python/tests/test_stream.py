"""jbig.Decoder and jbig.Encoder: any split of the input gives the same rows;
rows pushed in chunks with the height announced only at the end."""

import pytest

import jbig
from conftest import FAX, invert, random_bytes


def rows_of(pixels, row_bytes):
    return [pixels[i:i + row_bytes] for i in range(0, len(pixels), row_bytes)]


@pytest.fixture(scope="module")
def fax_stream(fax):
    width, height, bits = fax
    return jbig.encode("1", (width, height), invert(bits)), invert(bits)


@pytest.mark.parametrize("chunk", [1, 7, 1000, 1 << 30])
def test_decoder_any_split_gives_the_rows(fax_stream, chunk):
    data, pixels = fax_stream
    d = jbig.Decoder()
    assert d.mode is None and d.size is None and d.info is None
    rows = []
    for i in range(0, len(data), chunk):
        rows += d.feed(data[i:i + chunk])
        if d.mode is not None:
            assert d.mode == "1" and d.size == (1728, 2156)
    assert d.done
    rows += d.finish()
    assert d.rows == 2156 and len(rows) == 2156
    assert b"".join(rows) == pixels


@pytest.mark.parametrize("mode,options", [
    ("P", {"palette": [(200, 0, 0), (0, 200, 0), (0, 0, 200)]}),   # palette comment: "P"
    ("L", {"planes": 4}),                                            # grey-ramp comment: "L"
    ("1", {"layers": 2}),
    ("LA", {}),                                                      # our comment's alpha=1: "LA"
])
def test_decoder_mode_from_the_comments_in_any_split(mode, options):
    # The mode rests on the palette comment behind the header: bytes fed one
    # at a time must give it as the whole stream does.
    size = (40, 36)
    pixels = random_bytes(size[0] * size[1], 11, 2 if mode == "P" else 15)
    if mode == "1":
        pixels = pixels[: (size[0] + 7) // 8 * size[1]]
    if mode == "LA":
        pixels = random_bytes(2 * size[0] * size[1], 11)
    data = jbig.encode(mode, size, pixels, **options)
    d = jbig.Decoder()
    rows = []
    for i in range(len(data)):
        rows += d.feed(data[i:i + 1])
        assert d.mode in (None, mode)
    rows += d.finish()
    assert d.mode == mode and d.size == size and b"".join(rows) == pixels
    if mode == "P":
        assert [tuple(c) for c in d.info["palette"]][:3] == options["palette"]  # padded to 2^P


def test_decoder_rows_come_as_stripes_complete(fax_stream):
    data, pixels = fax_stream
    d = jbig.Decoder()
    got = d.feed(data[: len(data) // 2])
    assert 0 < len(got) < 2156            # some stripes, not all
    assert b"".join(got) == pixels[: len(got) * 216]
    got += d.feed(data[len(data) // 2:])
    assert b"".join(got) == pixels


def test_decoder_lower_layer_and_grey():
    pixels = random_bytes(64 * 40, 3)
    data = jbig.encode("L", (64, 40), pixels, layers=2)
    d = jbig.Decoder(layer=0)
    rows = d.feed(data) + d.finish()
    assert d.mode == "L" and d.size == (32, 20)
    assert b"".join(rows) == jbig.decode(data, layer=0)[2]


@pytest.mark.parametrize("mode,planes", [("1", 1), ("L", 8)])
def test_decoder_every_layer_gives_each_layer_from_one_decoding(mode, planes):
    size = (96, 70)
    row = (size[0] + 7) // 8 if mode == "1" else size[0]
    pixels = random_bytes(row * size[1], 5)
    data = jbig.encode(mode, size, pixels, layers=3)
    d = jbig.Decoder(every_layer=True)
    got = []
    for at in range(0, len(data), 97):
        got += d.feed(data[at:at + 97])
    got += d.finish()
    assert d.done and d.size == size
    layers = [layer for layer, _ in got]
    assert layers == sorted(layers) and set(layers) == {0, 1, 2}
    for layer in range(3):
        rows = b"".join(r for n, r in got if n == layer)
        assert rows == jbig.decode(data, layer=layer)[2]
    # Stopped at a lower layer: layers 0 and 1 only.
    d = jbig.Decoder(1, every_layer=True)
    got = d.feed(data)
    assert {layer for layer, _ in got} == {0, 1}
    assert d.size == tuple(jbig.info(data)["layers"][1])


def test_decoder_cut_stream_keeps_rows_and_raises(fax_stream):
    data, pixels = fax_stream
    d = jbig.Decoder()
    rows = d.feed(data[: len(data) // 3])
    assert not d.done
    with pytest.raises(jbig.JbigError) as caught:
        d.finish()
    assert caught.value.code != 0
    rows += caught.value.rows
    assert b"".join(rows) == pixels[: len(rows) * 216]


def test_decoder_bad_bytes():
    d = jbig.Decoder()
    with pytest.raises(jbig.JbigError):
        d.feed(b"\x00\x00\x01\x00" + b"\x00" * 16)


@pytest.mark.parametrize("height", [None, 2156])
def test_encoder_17_rows_at_a_time(tmp_path, program, fax, height):
    width, total, bits = fax
    pixels = invert(bits)
    e = jbig.Encoder("1", width, height)
    out = []
    row = (width + 7) // 8
    for y in range(0, total, 17):
        out.append(e.push(pixels[y * row:(y + 17) * row]))
    out.append(e.finish())
    assert e.rows == total
    data = b"".join(out)
    assert sum(map(len, out[:-1])) > 0    # stripes leave while rows come in
    meta = jbig.info(data)
    assert meta["height"] == total
    if height is None:
        assert meta["height_in_header"] == 0xFFFFFFFF and "VLENGTH" in meta["option_flags"]
    assert jbig.decode(data) == ("1", (width, total), pixels)
    # The program (through the module) reads it back exactly.
    (tmp_path / "s.jbg").write_bytes(data)
    program("decode", tmp_path / "s.jbg", tmp_path / "s.pbm")
    assert (tmp_path / "s.pbm").read_bytes() == open(FAX, "rb").read()


@pytest.mark.parametrize("mode,planes,per_row", [
    ("L", 8, 30), ("L", 4, 30), ("I;16", 12, 60), ("RGB", 24, 90), ("RGBA", 32, 120), ("I", 20, 120),
])
def test_encoder_modes_match_one_call(mode, planes, per_row):
    pixels = random_bytes(per_row * 11, planes)
    if mode == "L" and planes < 8:
        pixels = bytes(b & 15 for b in pixels)
    if mode == "I;16":
        pixels = b"".join((v & 0xFFF).to_bytes(2, "little") for v in
                          (int.from_bytes(pixels[i:i + 2], "little") for i in range(0, len(pixels), 2)))
    if mode == "I":
        pixels = b"".join((v & 0xFFFFF).to_bytes(4, "little") for v in
                          (int.from_bytes(pixels[i:i + 4], "little") for i in range(0, len(pixels), 4)))
    e = jbig.Encoder(mode, 30, planes=planes)
    data = e.push(pixels[: per_row * 4]) + e.push(b"") + e.push(pixels[per_row * 4:]) + e.finish()
    assert jbig.decode(data) == (mode, (30, 11), pixels)
    assert jbig.info(data)["planes"] == planes


def test_encoder_misuse():
    e = jbig.Encoder("1", 16, 2)
    with pytest.raises(ValueError):
        e.push(b"\x00\x00\x00")            # not whole rows
    e.push(b"\x00\x00" * 2)
    with pytest.raises(jbig.JbigError) as caught:
        e.push(b"\x00\x00")                # more rows than the height
    assert caught.value.code != 0
    short = jbig.Encoder("1", 16, 3)
    short.push(b"\xff\xff")
    with pytest.raises(jbig.JbigError):
        short.finish()                     # fewer rows than the height
    with pytest.raises(ValueError):
        jbig.Encoder("L", 16, planes=4).push(b"\x10" * 16)   # 16 does not fit 4 planes
    with pytest.raises(ValueError):
        jbig.Encoder("XYZ", 16)


def test_streams_are_independent_in_threads(fax_stream):
    import threading
    data, pixels = fax_stream
    results = [None] * 4

    def work(i):
        d = jbig.Decoder()
        rows = []
        for k in range(0, len(data), 4096):
            rows += d.feed(data[k:k + 4096])
        results[i] = b"".join(rows + d.finish())
    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == pixels for r in results)
