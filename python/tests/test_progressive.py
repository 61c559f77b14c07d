"""Progressive files from the package: jbig.encode and Pillow's save with
layers, fixed choices or best=True, write DPON clear (as the program does),
so that the program decodes them without its prediction-table warning."""

import os
import subprocess

import pytest

import jbig
from conftest import invert, random_bits

HERE = os.path.dirname(os.path.abspath(__file__))
DPON = 0x04


def assert_plain_progressive(data, layers):
    info = jbig.info(data)
    assert len(info["layers"]) == layers
    assert info["options"] & DPON == 0, hex(info["options"])
    assert not info["default_dp_table"]


def program_warnings(tmp_path, data):
    """What `jbig decode` (not quiet) says about the file on stderr."""
    path = os.environ.get("JBIG_PROGRAM", os.path.join(HERE, "..", "..", "build", "jbig"))
    if not os.path.exists(path):
        pytest.skip("the jbig program is not built (JBIG_PROGRAM)")
    (tmp_path / "p.jbg").write_bytes(data)
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run([path, "decode", tmp_path / "p.jbg", tmp_path / "p.pbm"], capture_output=True, env=env)
    assert done.returncode == 0, done.stderr
    return done.stderr.decode()


@pytest.mark.parametrize("best", [False, True])
@pytest.mark.parametrize("layers", [2, 3])
def test_encode_with_layers(tmp_path, best, layers):
    width, height = 200, 150
    bits = random_bits(width, height, 4)
    data = jbig.encode("1", (width, height), bits, layers=layers, best=best)
    assert_plain_progressive(data, layers)
    assert jbig.decode(data) == ("1", (width, height), bits)
    assert "deterministic-prediction table" not in program_warnings(tmp_path, data)


def test_one_layer_keeps_dpon():
    data = jbig.encode("1", (64, 64), random_bits(64, 64, 1))
    assert jbig.info(data)["options"] & DPON


@pytest.mark.parametrize("options", [{"layers": 3}, {"layers": 3, "best": True}])
def test_pillow_save_with_layers(tmp_path, options):
    Image = pytest.importorskip("PIL.Image")
    im = Image.frombytes("1", (160, 120), invert(random_bits(160, 120, 7)))
    im.save(tmp_path / "p.jbg", **options)
    data = (tmp_path / "p.jbg").read_bytes()
    assert_plain_progressive(data, 3)
    with Image.open(tmp_path / "p.jbg") as back:
        assert back.tobytes() == im.tobytes()
    assert "deterministic-prediction table" not in program_warnings(tmp_path, data)
