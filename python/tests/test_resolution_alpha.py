"""Resolution (dpi) and grey + alpha through the package: jbig.encode(dpi=),
jbig.info()["dpi"], mode "LA" both ways, Pillow's info["dpi"] and LA save."""

import pytest

import jbig
from conftest import random_bits, random_bytes


@pytest.mark.parametrize("dpi, back", [((204, 98), (204.0, 98.0)), (300, (300.0, 300.0)),
                                       ((72.009, 0.5), (72.009, 0.5))])
def test_dpi_travels_in_the_comment(dpi, back):
    for best in (False, True):
        data = jbig.encode("1", (64, 48), random_bits(64, 48, 2), dpi=dpi, best=best)
        assert jbig.info(data)["dpi"] == back
    assert "dpi" not in jbig.info(jbig.encode("1", (64, 48), random_bits(64, 48, 2)))


@pytest.mark.parametrize("dpi", [0, -1, (1, 0), (1, 2, 3), "x", 2e6])
def test_bad_dpi_is_refused(dpi):
    with pytest.raises((ValueError, TypeError)):
        jbig.encode("1", (8, 8), bytes(8), dpi=dpi)


def test_grey_alpha_is_two_channels_not_rgba():
    pixels = random_bytes(2 * 40 * 30, 5)
    data = jbig.encode("LA", (40, 30), pixels)
    info = jbig.info(data)
    assert (info["planes"], info["mode"]) == (16, "LA")
    assert jbig.decode(data) == ("LA", (40, 30), pixels)
    # Smaller than the same picture as RGBA planes.
    rgba = b"".join(bytes((pixels[i], pixels[i], pixels[i], pixels[i + 1])) for i in range(0, len(pixels), 2))
    assert len(data) < len(jbig.encode("RGBA", (40, 30), rgba))


def test_pillow_dpi_and_la(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    im = Image.frombytes("LA", (40, 30), random_bytes(2 * 40 * 30, 6))
    im.save(tmp_path / "a.jbg", dpi=(204, 196))
    with Image.open(tmp_path / "a.jbg") as back:
        assert back.mode == "LA"
        assert back.info["dpi"] == (204.0, 196.0)
        assert back.tobytes() == im.tobytes()
        # Saved again without dpi=: the image's own resolution is kept.
        back.save(tmp_path / "b.jbg")
    assert jbig.info((tmp_path / "b.jbg").read_bytes())["dpi"] == (204.0, 196.0)
    # From a PNG's pHYs, through Pillow, to JBIG and back to PNG.
    Image.new("1", (16, 16), 1).save(tmp_path / "p.png", dpi=(300, 300))
    with Image.open(tmp_path / "p.png") as png:
        png.save(tmp_path / "p.jbg")
    with Image.open(tmp_path / "p.jbg") as jb:
        assert jb.info["dpi"] == pytest.approx((300, 300), abs=0.01)
        jb.save(tmp_path / "q.png", dpi=jb.info["dpi"])  # Pillow's PNG save takes dpi= only
    with Image.open(tmp_path / "q.png") as png:
        assert png.info["dpi"] == pytest.approx((300, 300), abs=0.01)
