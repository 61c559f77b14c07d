"""partial=True keeps what a damaged or cut-off stream gave, and says so."""

import re
import warnings

import pytest

import jbig
from conftest import invert


def first_damaged(data):
    """data with one byte changed past its middle where the decoder finds damage."""
    for at in range(len(data) * 3 // 4, len(data) - 8, 11):
        damaged = bytearray(data)
        damaged[at] ^= 0x5A
        try:
            jbig.decode(bytes(damaged))
        except jbig.JbigError as e:
            if e.code == jbig.ERR_CORRUPT:
                return bytes(damaged)
    pytest.fail("no damaged stream found")


@pytest.mark.parametrize("kind", ["damaged", "cut"])
def test_partial_keeps_the_rows_and_warns(fax, kind):
    width, height, bits = fax
    data = jbig.encode("1", (width, height), invert(bits))
    broken = first_damaged(data) if kind == "damaged" else data[:len(data) // 2]
    with pytest.raises(jbig.JbigError):
        jbig.decode(broken)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        mode, size, pixels = jbig.decode(broken, partial=True)
    assert (mode, size) == ("1", (width, height))
    assert len(seen) == 1 and issubclass(seen[0].category, RuntimeWarning)
    said = str(seen[0].message)
    found = re.search(r"stopped in stripe (\d+) at row (\d+); (\d+) of %d rows kept" % height, said)
    assert found, said
    rows = int(found.group(2))
    assert 0 < rows < height and int(found.group(3)) == rows
    stride = (width + 7) // 8
    # The first rows are the page's; the rows not kept are pixel value 0: white
    # (1 in Pillow's mode "1").
    assert pixels[:stride * rows // 2] == invert(bits)[:stride * rows // 2]
    assert pixels[stride * rows:] == b"\xff" * (stride * (height - rows))


def test_whole_stream_gives_no_warning(fax):
    width, height, bits = fax
    data = jbig.encode("1", (width, height), invert(bits))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert jbig.decode(data, partial=True)[2] == invert(bits)
