"""The gdk-pixbuf JBIG loader, through GdkPixbuf as programs use it: whole
files, size requests, PixbufLoader in chunks, the thumbnailer, faults and
saving. Reference pixels come from `jbig decode`."""

import os
import subprocess

import pytest
from gi.repository import GdkPixbuf, GLib

import jbig
from conftest import program_env

PROGRAM = os.environ["JBIG_PROGRAM"]
CORPUS = os.environ["JBIG_CORPUS_DIR"]
# The corpus is part of the repository: a missing one is a fault of the
# checkout, not a reason to skip.
assert os.path.isfile(os.path.join(CORPUS, "page-a4-300dpi-2480x3508.pbm")), "no image corpus at " + CORPUS


def run_jbig(*args):
    return subprocess.run([PROGRAM, *args], check=True, capture_output=True, env=program_env()).stdout


def read_netpbm(data):
    """(width, height, channels, pixels) of a P6 or P7 (RGB_ALPHA) file."""
    if data.startswith(b"P7"):
        head, _, pixels = data.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
        return int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"]), pixels
    assert data.startswith(b"P6"), data[:2]
    parts = data.split(maxsplit=4)
    assert parts[3] == b"255"
    return int(parts[1]), int(parts[2]), 3, parts[4]


def reference(path, *options):
    """`jbig decode` of a file as (width, height, channels, packed pixels)."""
    kind = "pam" if jbig.info(open(path, "rb").read())["planes"] == 32 else "ppm"
    return read_netpbm(run_jbig("decode", *options, "--to", kind, path, "-"))


def packed(pixbuf):
    """The pixbuf's pixels with no row padding."""
    w, h, n = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()
    data, stride = pixbuf.read_pixel_bytes().get_data(), pixbuf.get_rowstride()
    return b"".join(data[y * stride:y * stride + w * n] for y in range(h))


def shape(pixbuf):
    return pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()


def pixbuf_of(width, height, channels, pixels):
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB,
                                           channels == 4, 8, width, height, width * channels)


@pytest.fixture(scope="session")
def files(work_dir):
    """The corpus as the JBIG files the tests read."""
    out = {}

    def encode(name, source, *options):
        out[name] = os.path.join(work_dir, name)
        run_jbig("encode", *options, os.path.join(CORPUS, source), out[name])

    encode("line-1layer.jbg", "lineart-graph-300dpi.pbm")
    encode("line-3layers.jbig", "lineart-graph-300dpi.pbm", "--layers", "3")
    encode("page-3layers.jbg", "page-a4-300dpi-2480x3508.pbm", "--layers", "3")
    encode("grey.jbg", "gray8-photo-1024x768.pgm")
    # Palette: the photo in 16 colours, 4 planes, with a palette comment.
    _, (w, h), grey = jbig.decode(open(out["grey.jbg"], "rb").read())
    palette = [(i * 17, 255 - i * 17, (i * 97) % 256) for i in range(16)]
    out["palette.bie"] = os.path.join(work_dir, "palette.bie")
    with open(out["palette.bie"], "wb") as f:
        f.write(jbig.encode("P", (w, h), bytes(v >> 4 for v in grey), palette=palette))
    return out


# ---- whole files -------------------------------------------------------------

@pytest.mark.parametrize("name,planes,layers", [
    ("line-1layer.jbg", 1, 1), ("line-3layers.jbig", 1, 3), ("page-3layers.jbg", 1, 3),
    ("grey.jbg", 8, 1), ("palette.bie", 4, 1)])
def test_new_from_file_equals_jbig_decode(files, name, planes, layers):
    facts = jbig.info(open(files[name], "rb").read())
    assert (facts["planes"], len(facts["layers"])) == (planes, layers)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(files[name])
    w, h, n, pixels = reference(files[name])
    assert shape(pixbuf) == (w, h, n)
    assert packed(pixbuf) == pixels


@pytest.mark.parametrize("planes", [12, 16])
def test_deep_grey_is_scaled_to_8_bits(work_dir, planes):
    w, h = 40, 30
    top = (1 << planes) - 1
    values = [(x * 997 + y * 131) % (top + 1) for y in range(h) for x in range(w)]
    data = jbig.encode("I;16", (w, h), b"".join(v.to_bytes(2, "little") for v in values), planes=planes)
    path = os.path.join(work_dir, "deep-%d.jbg" % planes)
    with open(path, "wb") as f:
        f.write(data)
    got = packed(GdkPixbuf.Pixbuf.new_from_file(path))
    assert got == bytes(g for v in values for g in [(v * 255 + top // 2) // top] * 3)


def test_grey_and_alpha(work_dir):
    w, h = 33, 20
    la = bytes(v for y in range(h) for x in range(w) for v in ((x * 7) % 256, (y * 13) % 256))
    path = os.path.join(work_dir, "grey-alpha.jbg")
    with open(path, "wb") as f:
        f.write(jbig.encode("LA", (w, h), la))
    assert jbig.info(open(path, "rb").read())["alpha"]
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    assert shape(pixbuf) == (w, h, 4)
    assert packed(pixbuf) == bytes(v for i in range(0, len(la), 2) for v in (la[i],) * 3 + (la[i + 1],))


@pytest.mark.parametrize("dpi,options", [("300", ["300"]), ("200,100", ["200", "100"])])
def test_resolution_from_our_comment(files, work_dir, dpi, options):
    path = os.path.join(work_dir, "dpi-%s.jbg" % dpi.replace(",", "-"))
    run_jbig("encode", "--dpi", dpi, os.path.join(CORPUS, "crop-53x199.pbm"), path)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    x, y = (options * 2)[:2]
    assert (pixbuf.get_option("x-dpi"), pixbuf.get_option("y-dpi")) == (x, y)
    # In chunks too, and kept through a save unless the options give another.
    loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
    data = open(path, "rb").read()
    for i in range(0, len(data), 5):
        loader.write(data[i:i + 5])
    loader.close()
    assert loader.get_pixbuf().get_option("x-dpi") == x
    ok, saved = pixbuf.save_to_bufferv("jbig", [], [])
    assert jbig.info(bytes(saved))["dpi"] == (float(x), float(y))
    ok, saved = pixbuf.save_to_bufferv("jbig", ["x-dpi", "y-dpi"], ["72", "96.5"])
    assert jbig.info(bytes(saved))["dpi"] == (72.0, 96.5)
    # No comment, no resolution.
    assert GdkPixbuf.Pixbuf.new_from_file(files["line-1layer.jbg"]).get_option("x-dpi") is None


def test_chosen_by_name_and_mime_type_only(files, work_dir):
    # By the extension through the MIME database, and by the MIME type.
    fmt, w, h = GdkPixbuf.Pixbuf.get_file_info(files["line-1layer.jbg"])
    assert (fmt.get_name(), fmt.get_mime_types(), w, h) == ("jbig", ["image/x-jbig"], 1245, 1013)
    assert sorted(fmt.get_extensions()) == ["bie", "jbg", "jbig"]
    assert fmt.is_writable()
    # No byte signature: a JBIG stream under another name is not claimed
    # (see test_mime_database_never_takes_jbig_for_another_type for the
    # headers that would pass for another type).
    other = os.path.join(work_dir, "stream.dat")
    with open(files["page-3layers.jbg"], "rb") as src, open(other, "wb") as dst:
        dst.write(src.read())
    assert GdkPixbuf.Pixbuf.get_file_info(other)[0] is None
    loader = GdkPixbuf.PixbufLoader.new_with_mime_type("image/x-jbig")
    loader.write(open(files["grey.jbg"], "rb").read())
    loader.close()
    assert shape(loader.get_pixbuf()) == (1024, 768, 3)


# ---- size requests -----------------------------------------------------------

def layer_end(data, layer):
    """Bytes the library's decoder reads for `layer` of a stream."""
    decoder = jbig.Decoder(layer=layer)
    for i in range(len(data)):
        decoder.feed(data[i:i + 1])
        if decoder.done:
            return i + 1
    raise AssertionError("layer %d never completed" % layer)


@pytest.mark.parametrize("name,asked,layer", [
    ("page-3layers.jbg", (256, 256), 0),      # a thumbnail: 620 x 877 is the smallest above
    ("page-3layers.jbg", (700, 990), 1),      # above layer 0: 1240 x 1754
    ("line-3layers.jbig", (300, 200), 0),     # 312 x 254
    ("line-3layers.jbig", (1245, 1013), 2)])  # the full size
def test_size_request_decodes_only_the_layer_needed(files, work_dir, name, asked, layer):
    data = open(files[name], "rb").read()
    w, h, n, pixels = reference(files[name], "--layer", str(layer))
    # The size request gives the chosen layer scaled by gdk-pixbuf.
    got = GdkPixbuf.Pixbuf.new_from_file_at_size(files[name], *asked)
    expected = pixbuf_of(w, h, n, pixels).scale_simple(got.get_width(), got.get_height(),
                                                       GdkPixbuf.InterpType.BILINEAR)
    assert packed(got) == packed(expected)
    assert max(got.get_width() - asked[0], got.get_height() - asked[1]) <= 0
    if layer == len(jbig.info(data)["layers"]) - 1:
        return
    # Nothing above the layer is decoded: every byte after its data is
    # replaced by junk, which a decode of any higher layer would trip on,
    # and the request still gives the same pixels.
    end = layer_end(data, layer)
    assert end < len(data)
    junk = os.path.join(work_dir, "junk-after-layer-%d-%s" % (layer, name))
    with open(junk, "wb") as f:
        f.write(data[:end] + bytes([0xFF, 0x7F]) * (len(data) - end))
    assert packed(GdkPixbuf.Pixbuf.new_from_file_at_size(junk, *asked)) == packed(got)
    with pytest.raises(GLib.Error, match="JBIG: corrupt JBIG stream"):
        GdkPixbuf.Pixbuf.new_from_file(junk)


# ---- incremental loading -----------------------------------------------------

@pytest.mark.parametrize("name", ["line-1layer.jbg", "page-3layers.jbg", "palette.bie"])
def test_loader_in_chunks_gives_the_same_pixbuf(files, name):
    data = open(files[name], "rb").read()
    whole = packed(GdkPixbuf.Pixbuf.new_from_file(files[name]))
    for chunk in (1, 7, 4096):
        loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
        events = []
        loader.connect("area-prepared", lambda _l: events.append("prepared"))
        loader.connect("area-updated", lambda _l, x, y, w, h: events.append((y, h)))
        before_end = None
        for i in range(0, len(data), chunk):
            if i + chunk >= len(data):
                before_end = list(events)
            loader.write(data[i:i + chunk])
        loader.close()
        assert packed(loader.get_pixbuf()) == whole, chunk
        # Prepared once, from the header on; rows announced as they came.
        assert before_end[0] == "prepared" and events.count("prepared") == 1
        updates = [e for e in before_end if e != "prepared"]
        assert updates, "no area-updated before the end (chunks of %d)" % chunk
        rows = sorted(set(y + k for y, h in updates for k in range(h)))
        assert rows == list(range(rows[-1] + 1))


def scaled_up(width, height, layer, scale):
    """A lower layer's pixels (w, h, n, pixels) shown at width x height."""
    w, h, n, pixels = layer
    rows = []
    for y in range(h):
        line = pixels[y * w * n:(y + 1) * w * n]
        wide = b"".join(line[x * n:(x + 1) * n] * scale for x in range(w))[:width * n]
        rows.extend([wide] * scale)
    return b"".join(rows[:height])


def test_progressive_file_shows_its_lowest_layer_first_and_refines(files):
    data = open(files["line-3layers.jbig"], "rb").read()
    width, height = 1245, 1013
    loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
    updated = []
    loader.connect("area-updated", lambda _l, x, y, w, h: updated.append((y, h)))
    start = 0
    for layer, scale in ((0, 4), (1, 2)):
        end = layer_end(data, layer)
        loader.write(data[start:end])
        start = end
        # The layer's rows, scaled up, fill the whole pixbuf.
        assert packed(loader.get_pixbuf()) == scaled_up(
            width, height, reference(files["line-3layers.jbig"], "--layer", str(layer)), scale)
        assert sum(h for _, h in updated) >= height
        updated.clear()
    loader.write(data[start:])
    loader.close()
    assert packed(loader.get_pixbuf()) == reference(files["line-3layers.jbig"])[3]


def test_loader_size_request(files):
    loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
    loader.connect("size-prepared", lambda l, w, h: l.set_size(w // 8, h // 8))
    loader.write(open(files["page-3layers.jbg"], "rb").read())
    loader.close()
    assert shape(loader.get_pixbuf()) == (310, 438, 3)


def test_height_stated_at_the_end(files, work_dir):
    # A stream written with its height left open (VLENGTH, NEWLEN at the
    # end): the pixbuf is announced once the height is known.
    mode, (w, h), pixels = jbig.decode(open(files["line-1layer.jbg"], "rb").read())
    encoder = jbig.Encoder(mode, w, None)
    data = encoder.push(pixels) + encoder.finish()
    assert jbig.info(data)["option_flags"].find("VLENGTH") >= 0
    expected = reference(files["line-1layer.jbg"])[3]
    for chunk in (7, len(data)):
        loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
        for i in range(0, len(data), chunk):
            loader.write(data[i:i + chunk])
        loader.close()
        assert shape(loader.get_pixbuf()) == (w, h, 3)
        assert packed(loader.get_pixbuf()) == expected
    # Cut off: the rows decoded so far are the pixbuf.
    loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
    loader.write(data[:len(data) // 2])
    with pytest.raises(GLib.Error, match=r"JBIG stream ends before the image is complete \((\d+) rows decoded\)"):
        loader.close()
    got = loader.get_pixbuf()
    assert 0 < got.get_height() < h
    assert packed(got) == expected[:got.get_height() * w * 3]


# ---- the thumbnailer ---------------------------------------------------------

def test_thumbnailer_writes_a_png_of_the_size(files, work_dir):
    thumb = os.path.join(work_dir, "thumb.png")
    subprocess.run(["gdk-pixbuf-thumbnailer", "-s", "256", files["page-3layers.jbg"], thumb], check=True)
    with open(thumb, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    png = GdkPixbuf.Pixbuf.new_from_file(thumb)
    assert (png.get_width(), png.get_height()) == (181, 256)


# ---- faults ------------------------------------------------------------------

def header(width, height, planes=1, layers=1, options=0):
    return (bytes([0, layers - 1, planes, 0]) + width.to_bytes(4, "big") + height.to_bytes(4, "big")
            + (128).to_bytes(4, "big") + bytes([0, 0, 0, options]))


def faulty_streams(files):
    page = open(files["line-1layer.jbg"], "rb").read()
    middle = len(page) // 2
    return {
        "cut off": (page[:middle], "JBIG stream ends before the image is complete"),
        "damaged": (page[:middle] + b"\xff\x08" + page[middle + 2:], "corrupt JBIG stream"),
        "oversized": (header(40000, 40000) + b"\x00" * 64, "larger than the pixel limit"),
        "header only": (page[:12], "fewer than the 20 of a JBIG header"),
        "not JBIG": (header(0, 10), "not a JBIG stream"),
        "too many planes": (header(16, 16, planes=40), "not supported"),
    }


@pytest.mark.parametrize("case", ["cut off", "damaged", "oversized", "header only", "not JBIG",
                                  "too many planes"])
@pytest.mark.parametrize("chunk", [7, 1 << 20])
def test_faults_give_our_message(files, work_dir, case, chunk):
    data, message = faulty_streams(files)[case]
    loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
    with pytest.raises(GLib.Error, match="JBIG: .*" + message) as raised:
        for i in range(0, len(data), chunk):
            loader.write(data[i:i + chunk])
        loader.close()
    assert raised.value.domain == "gdk-pixbuf-error-quark"
    if case == "oversized":
        # Refused at the header: no pixbuf was made.
        assert loader.get_pixbuf() is None
    if case == "header only":
        return  # too short for gdk-pixbuf to tell the file's type
    path = os.path.join(work_dir, "fault-%s.jbg" % case.replace(" ", "-"))
    with open(path, "wb") as f:
        f.write(data)
    with pytest.raises(GLib.Error, match="JBIG: .*" + message):
        GdkPixbuf.Pixbuf.new_from_file(path)


def test_rows_before_a_fault_are_kept(files):
    data, _ = faulty_streams(files)["cut off"]
    w, h, n, pixels = reference(files["line-1layer.jbg"])
    loader = GdkPixbuf.PixbufLoader.new_with_type("jbig")
    loader.write(data)
    with pytest.raises(GLib.Error, match=r"\((\d+) of 1013 rows decoded\)") as raised:
        loader.close()
    rows = int(raised.value.message.rsplit("(", 1)[1].split()[0])
    assert 0 < rows < h
    got = packed(loader.get_pixbuf())
    line = w * n
    assert got[:rows * line] == pixels[:rows * line]
    assert got[rows * line:] == b"\xff" * ((h - rows) * line)


# ---- saving ------------------------------------------------------------------

def saved_pixbufs():
    w, h = 97, 70  # room for 3 layers
    bilevel = bytes(0 if (x * y) % 7 == 0 else 255 for y in range(h) for x in range(w) for _ in range(3))
    grey = bytes((x * 4 + y) % 256 for y in range(h) for x in range(w) for _ in range(3))
    rgb = bytes(v for y in range(h) for x in range(w) for v in ((x * 4) % 256, (y * 7) % 256, 99))
    rgba = bytes(v for y in range(h) for x in range(w) for v in (x % 256, y, 7, (x * y) % 256))
    return {"bilevel": (1, pixbuf_of(w, h, 3, bilevel)), "grey": (8, pixbuf_of(w, h, 3, grey)),
            "rgb": (24, pixbuf_of(w, h, 3, rgb)), "rgba": (32, pixbuf_of(w, h, 4, rgba))}


@pytest.mark.parametrize("kind", ["bilevel", "grey", "rgb", "rgba"])
@pytest.mark.parametrize("layers", ["1", "3"])
def test_save_reads_back_equal(work_dir, kind, layers):
    planes, pixbuf = saved_pixbufs()[kind]
    path = os.path.join(work_dir, "saved-%s-%s.jbg" % (kind, layers))
    pixbuf.savev(path, "jbig", ["layers"], [layers])
    facts = jbig.info(open(path, "rb").read())
    assert (facts["planes"], len(facts["layers"])) == (planes, int(layers))
    w, h, n, pixels = reference(path)
    assert (w, h, n) == shape(pixbuf)
    assert pixels == packed(pixbuf)
    assert packed(GdkPixbuf.Pixbuf.new_from_file(path)) == packed(pixbuf)
    # To a buffer as well.
    ok, buffer = pixbuf.save_to_bufferv("jbig", ["layers"], [layers])
    assert ok and bytes(buffer) == open(path, "rb").read()


def test_save_refuses_bad_options(work_dir):
    _, pixbuf = saved_pixbufs()["grey"]
    for keys, values, message in ((["layers"], ["0"], "layers must be a number from 1 to 28"),
                                  (["layers"], ["two"], "layers must be a number"),
                                  (["x-dpi"], ["0"], "x-dpi must be a resolution above 0"),
                                  (["y-dpi"], ["lots"], "y-dpi must be a resolution"),
                                  (["quality"], ["9"], "unknown save option")):
        with pytest.raises(GLib.Error, match=message):
            pixbuf.save_to_bufferv("jbig", keys, values)


# ---- the MIME type -----------------------------------------------------------

def test_mime_database_never_takes_jbig_for_another_type():
    from gi.repository import Gio
    # gdk-pixbuf trusts what the bytes alone say over the file's name: no
    # JBIG header may pass for another image type.
    for layers in range(1, 5):
        for planes in range(1, 33):
            for width in (53, 1728, 70000):
                start = header(width, 2000, planes, layers) + b"\xff\x02" + bytes(range(64))
                kind, uncertain = Gio.content_type_guess(None, start)
                assert kind == "image/x-jbig" or uncertain, (layers, planes, width, kind)
    # And the magic claims no real icon or TGA image.
    tga = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0x18, 0]) + bytes(12)
    ico = bytes([0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x68, 4, 0, 0, 0x16, 0]) + bytes(40)
    assert Gio.content_type_guess(None, tga)[0] == "image/x-tga"
    assert Gio.content_type_guess(None, ico)[0] == "image/vnd.microsoft.icon"
    assert Gio.content_type_guess("scan.bie", None)[0] == "image/x-jbig"
