"""The pages of a source file, as the encoder takes them, and the digest of a
page's pixels that proves an output holds the same image.

Sources are found by their bytes: TIFF (every page; G4, G3, LZW, Deflate,
none and the rest through Pillow and libtiff's codecs, pages that already
hold a JBIG stream through our own decoder, never libtiff's), PNG (Pillow)
and PBM / PGM / PPM (read here, so that a maxval below 255 keeps its sample
values: Pillow would scale them).

A page's digest is SHA-256 over "MODE WIDTH HEIGHT\\n" and the pixels in
jbig.decode's layout: "1" packed with 1 = white (padding bits cleared), "L"
the sample values, "I;16" little-endian, "RGB" / "RGBA"; a palette image is
digested as the RGB colours it shows (an encoder may renumber a two-entry
palette), grey and alpha as the RGBA it shows (a JBIG TIFF page holds RGBA). The digest of a source page and of the decoded output agree
exactly when the pixels do.
"""

import array
import hashlib
import io
import re
import struct

import jbig

from . import libtiff_watch, tiff_file

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_INVERT = bytes(b ^ 0xFF for b in range(256))


class SourceError(ValueError):
    """A source that cannot be read as pages (the message says why)."""


class Page:
    """One page: jbig.encode's mode, size and pixels, the plane count when
    not the mode's default (None), the palette of a "P" page, and the
    resolution as TIFF writes it (see tiff_file.resolution_of) or None."""

    def __init__(self, mode, size, pixels, planes=None, palette=None, resolution=None):
        self.mode, self.size, self.pixels = mode, tuple(size), pixels
        self.planes, self.palette, self.resolution = planes, palette, resolution

    def digest(self):
        return pixel_digest(self.mode, self.size, self.pixels, self.palette)

    def plane_count(self):
        if self.planes is not None:
            return self.planes
        return {"1": 1, "L": 8, "I;16": 16, "LA": 16, "RGB": 24, "RGBA": 32}.get(self.mode, 8)

    def dpi(self):
        """The resolution in dots per inch, (x, y), or None."""
        r = self.resolution
        if not r or r["unit"] not in (2, 3):
            return None
        per_inch = 2.54 if r["unit"] == 3 else 1.0
        x, y = (v[0] / v[1] * per_inch for v in (r["x"], r["y"]))
        return (x, y) if 0 < x <= 1e6 and 0 < y <= 1e6 else None

    def as_rgba(self):
        """This grey-and-alpha page as RGBA (JBIG TIFF pages have no LA)."""
        im = _pillow().frombytes("LA", self.size, self.pixels).convert("RGBA")
        return Page("RGBA", self.size, im.tobytes(), resolution=self.resolution)


def _pillow():
    from PIL import Image
    return Image


_WORKER_SET_UP = []


def set_up_worker():
    """Pillow's settings for a process that converts page after page (a pool
    or Dask worker; called by the task, never on import): the pixel limit
    our own decoder has by default (archives hold large scans), and two freed
    image blocks kept for the next page of the same size rather than handed
    back to malloc (which a Dask worker tells to give memory back at once, at
    the cost of a fresh mapping and its page faults for every page)."""
    if _WORKER_SET_UP:
        return
    _WORKER_SET_UP.append(True)
    Image = _pillow()
    if Image.MAX_IMAGE_PIXELS is not None and Image.MAX_IMAGE_PIXELS < 1 << 30:
        Image.MAX_IMAGE_PIXELS = 1 << 30
    if Image.core.get_blocks_max() < 2:
        Image.core.set_blocks_max(2)


def pixel_digest(mode, size, pixels, palette=None):
    Image = _pillow()
    width, height = size
    if mode == "1" and width % 8:
        pixels = Image.frombytes("1", size, pixels).tobytes()
    elif mode == "P":
        im = Image.frombytes("P", size, pixels)
        im.putpalette(b"".join(bytes(c[:3]) for c in palette or [(0, 0, 0)]))
        mode, pixels = "RGB", im.convert("RGB").tobytes()
    elif mode == "LA":
        mode, pixels = "RGBA", Image.frombytes("LA", size, pixels).convert("RGBA").tobytes()
    h = hashlib.sha256(("%s %d %d\n" % (mode, width, height)).encode())
    h.update(pixels)
    return "sha256:" + h.hexdigest()


def read_pages(data):
    """The pages of a source file's bytes, first page first."""
    head = data[:8]
    if tiff_file.is_tiff(head):
        return _tiff_pages(data)
    if head == PNG_SIGNATURE:
        return _png_pages(data)
    if re.match(rb"P[1-6]\s", head[:3]):
        return _pnm_pages(data)
    if head[:2] in (b"P7", b"Pf", b"PF"):
        raise SourceError("PAM and PFM files are not converted (PBM, PGM, PPM only)")
    raise SourceError("not a TIFF, PNG, PBM, PGM or PPM file")


# --- Pillow images ------------------------------------------------------------

def _page_of_pillow(im, resolution):
    mode = im.mode
    if mode in ("1", "L", "I;16", "RGB", "RGBA"):
        return Page(mode, im.size, im.tobytes(), resolution=resolution)
    if mode in ("I;16B", "I;16L"):
        return Page("I;16", im.size, im.convert("I;16").tobytes() if mode == "I;16B" else im.tobytes(),
                    resolution=resolution)
    if mode == "I":
        low, high = im.getextrema()
        if low < 0 or high > 0xFFFF:
            raise SourceError("32-bit grey samples (%d to %d) are not converted" % (low, high))
        return Page("I;16", im.size, im.convert("I;16").tobytes(), resolution=resolution)
    if mode == "P":
        # As few planes as the indices used need, as the Pillow plugin does.
        top = im.getextrema()[1]
        planes = max(1, top.bit_length())
        flat = (im.getpalette() or [])[: 3 << planes]
        palette = [tuple(flat[i:i + 3]) for i in range(0, len(flat) - 2, 3)] or [(0, 0, 0)]
        return Page("P", im.size, im.tobytes(), planes=planes, palette=palette, resolution=resolution)
    if mode == "LA":
        return Page("LA", im.size, im.tobytes(), resolution=resolution)
    if mode in ("PA", "La"):
        # Palette with alpha: kept losslessly as RGBA.
        return Page("RGBA", im.size, im.convert("RGBA").tobytes(), resolution=resolution)
    raise SourceError("%s pixels are not converted" % mode)


def _load_frame(im, page_number, pages):
    try:
        with libtiff_watch.watch() as damage:
            im.load()
    except libtiff_watch.WatchError as e:
        raise SourceError(str(e)) from None
    except Exception as e:  # Pillow raises OSError, SyntaxError, ValueError ... for damaged data
        raise SourceError("page %d of %d: %s" % (page_number, pages, e or type(e).__name__)) from None
    if damage:
        more = " (and %d more)" % (len(damage) - 1) if len(damage) > 1 else ""
        raise SourceError("page %d of %d: libtiff: %s%s" % (page_number, pages, damage[0], more))


def _tiff_pages(data):
    try:
        directories = tiff_file.read_pages(data)
    except tiff_file.TiffError as e:
        raise SourceError("TIFF: %s" % e) from None
    pages = [None] * len(directories)
    pillow_pages = []
    for i, tags in enumerate(directories):
        if tiff_file.first(tags, tiff_file.TAG_COMPRESSION, 1) == tiff_file.COMPRESSION_JBIG:
            pages[i] = _jbig_tiff_page(data, tags, i + 1)
        else:
            pillow_pages.append(i)
    if pillow_pages:
        Image = _pillow()
        try:
            im = Image.open(io.BytesIO(data), formats=["TIFF"])
            frames = getattr(im, "n_frames", 1)
        except Exception as e:
            raise SourceError("TIFF: %s" % (e or type(e).__name__)) from None
        if frames != len(directories):
            raise SourceError("TIFF: Pillow reads %d pages where the directory chain has %d" % (frames, len(directories)))
        for i in pillow_pages:
            try:
                im.seek(i)
            except Exception as e:
                raise SourceError("page %d of %d: %s" % (i + 1, frames, e or type(e).__name__)) from None
            _load_frame(im, i + 1, frames)
            pages[i] = _page_of_pillow(im, tiff_file.resolution_of(directories[i]))
    return pages


def _jbig_tiff_page(data, tags, number):
    try:
        stream = tiff_file.strip_bytes(data, tags, number)
        mode, size, pixels = jbig.decode(stream)
        meta = jbig.info(stream)
    except (tiff_file.TiffError, jbig.JbigError) as e:
        raise SourceError("page %d (JBIG): %s" % (number, e)) from None
    palette = [tuple(c) for c in meta["palette"]] if mode == "P" else None
    return Page(mode, size, pixels, planes=meta["planes"], palette=palette,
                resolution=tiff_file.resolution_of(tags))


def _png_resolution(data):
    """The pHYs chunk as TIFF resolution (pixels per centimetre, exactly:
    pixels per metre over 100), or None."""
    pos = 8
    while pos + 12 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        if kind == b"pHYs" and length == 9 and pos + 17 <= len(data):
            x, y, unit = struct.unpack_from(">IIB", data, pos + 8)
            if unit == 1 and x and y:
                return {"x": (x, 100), "y": (y, 100), "unit": 3}
            return None
        if kind == b"IDAT":
            return None
        pos += 12 + length
    return None


def _png_pages(data):
    Image = _pillow()
    try:
        im = Image.open(io.BytesIO(data), formats=["PNG"])
    except Exception as e:
        raise SourceError("PNG: %s" % (e or type(e).__name__)) from None
    _load_frame(im, 1, 1)
    return [_page_of_pillow(im, _png_resolution(data))]


# --- netpbm -------------------------------------------------------------------

_TOKEN = re.compile(rb"(?:\s|#[^\n]*\n?)*(\d+)")


def _header_numbers(data, pos, count):
    values = []
    for _ in range(count):
        m = _TOKEN.match(data, pos)
        if m is None:
            raise SourceError("PNM: a damaged header at byte %d" % pos)
        values.append(int(m.group(1)))
        pos = m.end()
    return values, pos


def _pnm_pages(data):
    pages, pos = [], 0
    while True:
        page, pos = _pnm_page(data, pos, len(pages) + 1)
        pages.append(page)
        # More images may follow (a PNM file may hold several).
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if pos >= len(data) or not re.match(rb"P[1-6]\s", data[pos:pos + 3]):
            if pos < len(data) and len(pages) == 1 and data[pos:pos + 1] == b"P":
                raise SourceError("PNM: image 2 has a damaged header")
            return pages


def _pnm_page(data, pos, number):
    kind = data[pos + 1] - ord("0")
    pos += 2
    if kind in (1, 4):
        (width, height), pos = _header_numbers(data, pos, 2)
        maxval = 1
    else:
        (width, height, maxval), pos = _header_numbers(data, pos, 3)
    where = "PNM image %d" % number
    if width == 0 or height == 0:
        raise SourceError("%s: no pixels (%d x %d)" % (where, width, height))
    if not 1 <= maxval <= 65535:
        raise SourceError("%s: maxval %d" % (where, maxval))
    if width * height > 1 << 31:
        raise SourceError("%s: %d x %d is too large" % (where, width, height))
    channels = 3 if kind in (3, 6) else 1
    if kind in (1, 2, 3):
        return _plain_pnm(data, pos, kind, width, height, maxval, channels, where)
    pos += 1  # the single whitespace after the header
    if kind == 4:
        size = (width + 7) // 8 * height
        body = data[pos:pos + size]
        if len(body) < size:
            raise SourceError("%s: cut off: %d of %d pixel bytes" % (where, len(body), size))
        # PBM's 1 = black becomes Pillow's 1 = white.
        return Page("1", (width, height), body.translate(_INVERT)), pos + size
    wide = maxval > 255
    size = width * height * channels * (2 if wide else 1)
    body = data[pos:pos + size]
    if len(body) < size:
        raise SourceError("%s: cut off: %d of %d pixel bytes" % (where, len(body), size))
    if wide:
        samples = array.array("H", body)
        if struct.pack("=H", 1) == b"\1\0":
            samples.byteswap()  # stored big-endian
        return _samples_page(samples, width, height, maxval, channels, where), pos + size
    return _samples_page(body, width, height, maxval, channels, where), pos + size


def _plain_pnm(data, pos, kind, width, height, maxval, channels, where):
    count = width * height * channels
    if kind == 1:
        digits = re.compile(rb"(?:\s|#[^\n]*\n?)*([01])")
        values = bytearray()
        for _ in range(count):
            m = digits.match(data, pos)
            if m is None:
                raise SourceError("%s: cut off or damaged after %d of %d pixels" % (where, len(values), count))
            values.append(m.group(1)[0] - ord("0"))
            pos = m.end()
        # 1 = black: a PGM of 1 = white with maxval 1.
        samples = bytes(1 - v for v in values)
        return _samples_page(samples, width, height, 1, 1, where), pos
    values = []
    for _ in range(count):
        m = _TOKEN.match(data, pos)
        if m is None:
            raise SourceError("%s: cut off or damaged after %d of %d samples" % (where, len(values), count))
        values.append(int(m.group(1)))
        pos = m.end()
    if max(values) > maxval:
        raise SourceError("%s: a sample of %d above maxval %d" % (where, max(values), maxval))
    samples = array.array("H", values) if maxval > 255 else bytes(values)
    return _samples_page(samples, width, height, maxval, channels, where), pos


def _samples_page(samples, width, height, maxval, channels, where):
    """A page of raw sample values (bytes, or array('H') in native order)."""
    top = max(samples)
    if top > maxval:
        raise SourceError("%s: a sample of %d above maxval %d" % (where, top, maxval))
    planes = maxval.bit_length()
    size = (width, height)
    if channels == 3:
        if maxval > 255:
            raise SourceError("%s: 16-bit colour is not converted" % where)
        return Page("RGB", size, bytes(samples))
    if planes == 1:
        # Grey of maxval 1 (1 = white): one plane, Pillow's "1" layout.
        Image = _pillow()
        im = Image.frombytes("L", size, bytes(samples)).point(lambda v: 255 * v).convert("1", dither=Image.Dither.NONE)
        return Page("1", size, im.tobytes())
    if planes <= 8:
        return Page("L", size, bytes(samples), planes=max(2, planes))
    if not isinstance(samples, array.array):
        samples = array.array("H", samples)
    if struct.pack("=H", 1) != b"\1\0":
        samples.byteswap()  # I;16 is little-endian
    return Page("I;16", size, samples.tobytes(), planes=planes)
