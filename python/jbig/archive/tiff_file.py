"""The TIFF structure, read and written here without libtiff.

Reading walks the chain of image file directories (classic TIFF and BigTIFF,
either byte order) and returns each page's tags, with every offset and count
checked against the file. It serves two jobs: to see which pages of a source
hold a JBIG stream (Compression 34661) before anything is handed to Pillow,
which must never get such a page (libtiff's own JBIG code would run), and to
take the stream out of such a page, ours included, for our own decoder.

Writing makes a little-endian classic TIFF of JBIG pages: one strip per page
holding the JBIG stream byte for byte, as `jbig decode --tiff-compression
jbig` writes it (bi-level pages MinIsWhite, which is the stream's own
1 = black; grey MinIsBlack with one sample of P bits; palette; RGB / RGBA).
"""

import struct

COMPRESSION_JBIG = 34661

TAG_NEW_SUBFILE_TYPE = 254
TAG_WIDTH = 256
TAG_HEIGHT = 257
TAG_BITS_PER_SAMPLE = 258
TAG_COMPRESSION = 259
TAG_PHOTOMETRIC = 262
TAG_STRIP_OFFSETS = 273
TAG_ORIENTATION = 274
TAG_SAMPLES_PER_PIXEL = 277
TAG_ROWS_PER_STRIP = 278
TAG_STRIP_BYTE_COUNTS = 279
TAG_X_RESOLUTION = 282
TAG_Y_RESOLUTION = 283
TAG_PLANAR_CONFIG = 284
TAG_RESOLUTION_UNIT = 296
TAG_PAGE_NUMBER = 297
TAG_COLOR_MAP = 320
TAG_EXTRA_SAMPLES = 338

PHOTOMETRIC_MIN_IS_WHITE = 0
PHOTOMETRIC_MIN_IS_BLACK = 1
PHOTOMETRIC_RGB = 2
PHOTOMETRIC_PALETTE = 3

# Field types: (struct code, size in bytes). RATIONAL is two LONGs.
_TYPES = {
    1: ("B", 1), 2: ("B", 1), 3: ("H", 2), 4: ("I", 4), 5: ("II", 8), 6: ("b", 1), 7: ("B", 1),
    8: ("h", 2), 9: ("i", 4), 10: ("ii", 8), 11: ("f", 4), 12: ("d", 8), 16: ("Q", 8), 17: ("q", 8), 18: ("Q", 8),
}
TYPE_SHORT, TYPE_LONG, TYPE_RATIONAL = 3, 4, 5

# Bounds that keep a hostile file from making us loop or allocate without end.
_MAX_PAGES = 1 << 16
_MAX_ENTRIES = 4096
_MAX_VALUES = 1 << 22


class TiffError(ValueError):
    """The bytes are not a well-formed TIFF (the message says where)."""


def is_tiff(head):
    return head[:4] in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")


def read_pages(data):
    """The tags of every page of the TIFF in `data` (bytes), first page first:
    a list of {tag: tuple of values}, RATIONAL values as (numerator,
    denominator) pairs. Raises TiffError for a damaged structure."""
    if len(data) < 8 or not is_tiff(data):
        raise TiffError("not a TIFF file")
    bo = "<" if data[:2] == b"II" else ">"
    big = struct.unpack_from(bo + "H", data, 2)[0] == 43
    if big:
        if len(data) < 16:
            raise TiffError("BigTIFF header cut off")
        size, zero, offset = struct.unpack_from(bo + "HHQ", data, 4)
        if size != 8 or zero != 0:
            raise TiffError("BigTIFF header with offsets of %d bytes" % size)
        count_fmt, entry_size, next_fmt, inline = "Q", 20, "Q", 8
    else:
        offset = struct.unpack_from(bo + "I", data, 4)[0]
        count_fmt, entry_size, next_fmt, inline = "H", 12, "I", 4
    count_size = struct.calcsize(count_fmt)
    next_size = struct.calcsize(next_fmt)
    pages, seen = [], set()
    while offset != 0:
        if offset in seen:
            raise TiffError("the directory chain loops back to offset %d" % offset)
        if len(pages) >= _MAX_PAGES:
            raise TiffError("more than %d pages" % _MAX_PAGES)
        seen.add(offset)
        if offset + count_size > len(data):
            raise TiffError("page %d: directory offset %d is past the end (%d bytes)" % (len(pages) + 1, offset, len(data)))
        n = struct.unpack_from(bo + count_fmt, data, offset)[0]
        if n > _MAX_ENTRIES:
            raise TiffError("page %d: %d directory entries" % (len(pages) + 1, n))
        end = offset + count_size + n * entry_size
        if end + next_size > len(data):
            raise TiffError("page %d: directory cut off" % (len(pages) + 1))
        tags = {}
        for i in range(n):
            pos = offset + count_size + i * entry_size
            if big:
                tag, typ, count = struct.unpack_from(bo + "HHQ", data, pos)
            else:
                tag, typ, count = struct.unpack_from(bo + "HHI", data, pos)
            if typ not in _TYPES:
                continue  # unknown field types are skipped, as readers must
            code, size = _TYPES[typ]
            if count > _MAX_VALUES:
                raise TiffError("page %d: tag %d has %d values" % (len(pages) + 1, tag, count))
            nbytes = size * count
            value_pos = pos + 4 + (8 if big else 4)
            if nbytes > inline:
                value_pos = struct.unpack_from(bo + ("Q" if big else "I"), data, value_pos)[0]
                if value_pos + nbytes > len(data):
                    raise TiffError("page %d: the values of tag %d are past the end of the file" % (len(pages) + 1, tag))
            if typ == 2:
                values = (bytes(data[value_pos:value_pos + count]),)
            else:
                flat = struct.unpack_from(bo + code[0] * (count * len(code)), data, value_pos)
                values = tuple(zip(flat[0::2], flat[1::2])) if len(code) == 2 else flat
            tags[tag] = values
        pages.append(tags)
        offset = struct.unpack_from(bo + next_fmt, data, end)[0]
    if not pages:
        raise TiffError("the TIFF has no pages")
    return pages


def first(tags, tag, default=None):
    values = tags.get(tag)
    return values[0] if values else default


def strip_bytes(data, tags, page_number):
    """The bytes of a page's strips, joined (a JBIG page is one strip)."""
    offsets = tags.get(TAG_STRIP_OFFSETS)
    counts = tags.get(TAG_STRIP_BYTE_COUNTS)
    if not offsets or not counts or len(offsets) != len(counts):
        raise TiffError("page %d: no strips or a strip count that does not match" % page_number)
    if len(offsets) != 1:
        raise TiffError("page %d: a JBIG page stored in %d strips (one JBIG stream is one strip)"
                        % (page_number, len(offsets)))
    offset, count = offsets[0], counts[0]
    if offset + count > len(data):
        raise TiffError("page %d: the strip (%d bytes at %d) is past the end of the file" % (page_number, count, offset))
    return bytes(data[offset:offset + count])


def resolution_of(tags):
    """The page's resolution tags as written: {"x": (n, d), "y": (n, d),
    "unit": u} (unit 1 none, 2 inch, 3 centimetre), or None when absent."""
    x, y = first(tags, TAG_X_RESOLUTION), first(tags, TAG_Y_RESOLUTION)
    if x is None or y is None or x[1] == 0 or y[1] == 0:
        return None
    return {"x": tuple(x), "y": tuple(y), "unit": first(tags, TAG_RESOLUTION_UNIT, 2)}


class JbigPage:
    """One page for write_jbig_tiff: the JBIG stream and how to describe it."""

    def __init__(self, stream, width, height, mode, planes, palette=None, resolution=None):
        self.stream, self.width, self.height = stream, width, height
        self.mode, self.planes, self.palette, self.resolution = mode, planes, palette, resolution


def _page_fields(page, number, total):
    """(tag, type, values) of one JBIG page, in tag order."""
    spp, bps, photometric = 1, page.planes, PHOTOMETRIC_MIN_IS_BLACK
    if page.mode == "1":
        photometric = PHOTOMETRIC_MIN_IS_WHITE
    elif page.mode == "P":
        photometric = PHOTOMETRIC_PALETTE
    elif page.mode in ("RGB", "RGBA"):
        photometric, spp, bps = PHOTOMETRIC_RGB, len(page.mode), 8
    fields = [
        (TAG_NEW_SUBFILE_TYPE, TYPE_LONG, (2,) if total > 1 else (0,)),
        (TAG_WIDTH, TYPE_LONG, (page.width,)),
        (TAG_HEIGHT, TYPE_LONG, (page.height,)),
        (TAG_BITS_PER_SAMPLE, TYPE_SHORT, (bps,) * spp),
        (TAG_COMPRESSION, TYPE_SHORT, (COMPRESSION_JBIG,)),
        (TAG_PHOTOMETRIC, TYPE_SHORT, (photometric,)),
        (TAG_STRIP_OFFSETS, TYPE_LONG, (0,)),  # filled in when the layout is known
        (TAG_ORIENTATION, TYPE_SHORT, (1,)),
        (TAG_SAMPLES_PER_PIXEL, TYPE_SHORT, (spp,)),
        (TAG_ROWS_PER_STRIP, TYPE_LONG, (page.height,)),
        (TAG_STRIP_BYTE_COUNTS, TYPE_LONG, (len(page.stream),)),
    ]
    if page.resolution:
        fields.append((TAG_X_RESOLUTION, TYPE_RATIONAL, (page.resolution["x"],)))
        fields.append((TAG_Y_RESOLUTION, TYPE_RATIONAL, (page.resolution["y"],)))
    fields.append((TAG_PLANAR_CONFIG, TYPE_SHORT, (1,)))
    if page.resolution:
        fields.append((TAG_RESOLUTION_UNIT, TYPE_SHORT, (page.resolution["unit"],)))
    if total > 1:
        fields.append((TAG_PAGE_NUMBER, TYPE_SHORT, (number, total)))
    if page.mode == "P":
        entries = 1 << page.planes
        pal = list(page.palette or []) + [(0, 0, 0)] * entries
        cmap = [c[k] * 257 for k in range(3) for c in pal[:entries]]
        fields.append((TAG_COLOR_MAP, TYPE_SHORT, tuple(cmap)))
    if page.mode == "RGBA":
        fields.append((TAG_EXTRA_SAMPLES, TYPE_SHORT, (2,)))  # unassociated alpha
    return fields


def _value_bytes(typ, values):
    if typ == TYPE_RATIONAL:
        return b"".join(struct.pack("<II", n, d) for n, d in values)
    return struct.pack("<" + ("H" if typ == TYPE_SHORT else "I") * len(values), *values)


def write_jbig_tiff(pages):
    """The bytes of a TIFF holding `pages` (JbigPage objects) in order."""
    out = bytearray(b"II*\0\0\0\0\0")
    ifd_links = [4]  # where each directory's offset is to be written
    for number, page in enumerate(pages):
        if len(out) & 1:
            out += b"\0"
        strip_offset = len(out)
        out += page.stream
        if len(out) & 1:
            out += b"\0"
        if len(out) > 0xFFFFFFFF - (1 << 16):
            raise TiffError("the pages need more than the 4 GB a classic TIFF holds")
        fields = [(tag, typ, (strip_offset,) if tag == TAG_STRIP_OFFSETS else values)
                  for tag, typ, values in _page_fields(page, number, len(pages))]
        # Values too long for the entry go right after the directory.
        ifd = len(out)
        extra_at = ifd + 2 + 12 * len(fields) + 4
        entries, extra = bytearray(), bytearray()
        for tag, typ, values in fields:
            raw = _value_bytes(typ, values)
            count = len(values)
            if len(raw) <= 4:
                entries += struct.pack("<HHI", tag, typ, count) + raw.ljust(4, b"\0")
            else:
                entries += struct.pack("<HHII", tag, typ, count, extra_at + len(extra))
                extra += raw
                if len(extra) & 1:
                    extra += b"\0"
        struct.pack_into("<I", out, ifd_links[-1], ifd)
        out += struct.pack("<H", len(fields)) + entries
        ifd_links.append(len(out))
        out += b"\0\0\0\0" + extra
    return bytes(out)
