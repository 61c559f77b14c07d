"""The pixel limit: jbig.decode(max_pixels=...) and jbig.Decoder(max_pixels=...)
refuse a delivered layer of more plane pixels (width x height x planes) than
the limit (default 2**30) with JbigError code ERR_TOO_LARGE and a message
naming the size and the limit; None or 0 is no limit. The Pillow plugin keeps
Pillow's own MAX_IMAGE_PIXELS check and adds the codec's plane-pixel limit."""

import io
import warnings

import pytest

import jbig
from conftest import random_bits


def header(width, height, l0=1, options=0, order=0, planes=1):
    return (bytes([0, 0, planes, 0]) + width.to_bytes(4, "big") + height.to_bytes(4, "big") + l0.to_bytes(4, "big")
            + bytes([8, 0, order, options]))


def test_the_default_refuses_a_huge_header_with_the_size_and_the_limit():
    stream = header(65536, 16385) + b"\xff\x02"  # one row over 2**30
    with pytest.raises(jbig.JbigError) as e:
        jbig.decode(stream)
    assert e.value.code == jbig.ERR_TOO_LARGE
    assert "65536 x 16385 = 1073807360 pixels" in str(e.value)
    assert "limit 1073741824" in str(e.value)
    with pytest.raises(jbig.JbigError) as e:
        jbig.Decoder().feed(stream)
    assert e.value.code == jbig.ERR_TOO_LARGE
    assert "65536 x 16385" in str(e.value) and e.value.rows == []


@pytest.mark.parametrize("limit, passes", [
    (40 * 25, True),        # exactly at the limit
    (40 * 25 - 1, False),
    (40 * 24, False),       # one row over
    (0, True),
    (None, True),
    (2 ** 64 - 1, True),
])
def test_decode_table(limit, passes):
    stream = jbig.encode("1", (40, 25), random_bits(40, 25, 1))
    for call in (lambda: jbig.decode(stream, max_pixels=limit),
                 lambda: jbig.Decoder(max_pixels=limit).feed(stream)):
        if passes:
            assert call()
        else:
            with pytest.raises(jbig.JbigError) as e:
                call()
            assert e.value.code == jbig.ERR_TOO_LARGE
            assert "40 x 25 = 1000 pixels, limit %d" % limit in str(e.value)


def test_every_plane_counts():
    stream = jbig.encode("L", (10, 10), bytes(range(100)))  # 8 planes
    for call in (lambda limit: jbig.decode(stream, max_pixels=limit),
                 lambda limit: jbig.Decoder(max_pixels=limit).feed(stream)):
        assert call(800)
        with pytest.raises(jbig.JbigError) as e:
            call(799)
        assert e.value.code == jbig.ERR_TOO_LARGE
        assert "10 x 10 pixels x 8 planes = 800 plane pixels, limit 799" in str(e.value)
    # 32 planes of 8192 x 8192 in 84 bytes: 2**31 plane pixels, refused at once.
    bomb = header(8192, 8192, l0=8192, planes=32) + b"\xff\x02" * 32
    with pytest.raises(jbig.JbigError) as e:
        jbig.decode(bomb)
    assert "8192 x 8192 pixels x 32 planes = 2147483648 plane pixels" in str(e.value)


def test_a_lower_layer_fits_where_the_full_image_does_not():
    stream = jbig.encode("1", (128, 96), random_bits(128, 96, 2), layers=3)
    with pytest.raises(jbig.JbigError):
        jbig.decode(stream, max_pixels=64 * 48)
    mode, size, _ = jbig.decode(stream, layer=1, max_pixels=64 * 48)
    assert size == (64, 48)


def test_an_open_height_is_held_to_the_limit_as_rows_come():
    # Stripes of 8 rows made of stripe ends alone, no NEWLEN.
    stream = header(256, 0xFFFFFFFF, l0=8, options=0x20, order=3) + b"\xff\x02" * 50
    d = jbig.Decoder(max_pixels=256 * 20)
    with pytest.raises(jbig.JbigError) as e:
        d.feed(stream)
    assert e.value.code == jbig.ERR_TOO_LARGE
    assert len(e.value.rows) == 20
    assert "256 pixels wide with the height left open" in str(e.value)
    assert "5120 pixels" in str(e.value)
    rows = jbig.Decoder(max_pixels=None).feed(stream)
    assert len(rows) == 49 * 8  # the latest stripe waits for a NEWLEN or the end


@pytest.mark.parametrize("bad, error", [(-1, ValueError), (2 ** 64, ValueError), ("1", TypeError),
                                        (True, TypeError), (1.5, TypeError)])
def test_bad_limits(bad, error):
    stream = jbig.encode("1", (8, 8), bytes(8))
    with pytest.raises(error):
        jbig.decode(stream, max_pixels=bad)
    with pytest.raises(error):
        jbig.Decoder(max_pixels=bad)


def test_pillow_refuses_a_plane_bomb_its_own_check_lets_through():
    Image = pytest.importorskip("PIL.Image")
    bomb = header(8192, 8192, l0=8192, planes=32) + b"\xff\x02" * 32
    with Image.open(io.BytesIO(bomb)) as im:  # 2**26 pixels: under Pillow's limit
        assert im.size == (8192, 8192)
        with pytest.raises(Image.DecompressionBombError) as e:
            im.load()
    assert "plane pixels" in str(e.value)


def test_pillow_keeps_its_own_check_and_the_plugin_the_plane_limit(monkeypatch):
    Image = pytest.importorskip("PIL.Image")
    from jbig import _jbig
    data = jbig.encode("1", (64, 64), random_bits(64, 64, 3))
    limits = []
    real = _jbig.decode

    def recording(*args, **kwargs):
        limits.append(kwargs.get("max_pixels", "default"))
        return real(*args, **kwargs)
    monkeypatch.setattr(_jbig, "decode", recording)
    with Image.open(io.BytesIO(data)) as im:
        im.load()
    assert limits == [2 ** 30]
    # Pillow's MAX_IMAGE_PIXELS rules: a warning above it, an error above twice it.
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 64 * 64 - 1)
    with pytest.warns(Image.DecompressionBombWarning):
        Image.open(io.BytesIO(data)).close()
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 64 * 64 // 2 - 1)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(data))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with Image.open(io.BytesIO(data)) as im:
            im.load()
    assert limits == [2 ** 30, 0]  # Pillow's check off: the plane limit too
