#!/usr/bin/env python3
"""Writes the small hostile image files the tool tests read: headers that
claim far more than the file holds, sizes whose row length passes 2^32 bytes,
a PAM that names its width twice, PNG and TIFF files whose tables ask for
gigabytes, and JBIG TIFF pages whose strip is no JBIG stream. Run it in this
folder; the files are committed, so this only documents how they were made."""
import struct
import zlib


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, depth, colour, interlace, idat):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) +
            png_chunk(b"IEND", b""))


def tiff(entries, tail=b""):
    """A little-endian one-page TIFF; entries: (tag, type, count, value or bytes)."""
    sizes = {1: 1, 3: 2, 4: 4}
    head = b"II*\x00" + struct.pack("<I", 8)
    ifd_size = 2 + 12 * len(entries) + 4
    extra = b""
    body = struct.pack("<H", len(entries))
    data_at = 8 + ifd_size
    for tag, kind, count, value in sorted(entries):
        if isinstance(value, bytes):
            if len(value) <= 4:
                body += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
            else:
                body += struct.pack("<HHII", tag, kind, count, data_at + len(extra))
                extra += value
        elif kind == 3:
            body += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            body += struct.pack("<HHII", tag, kind, count, value)
    body += struct.pack("<I", 0)
    return head + body + extra + tail


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


# Rows of width x 3 bytes pass 2^32 (4294967298 bytes a row).
write("ppm-row-wraps.ppm", b"P6\n1431655766 1\n255\n\0\0")
write("ppm-plain-row-wraps.ppm", b"P3\n1431655766 1\n255\n0 0 0\n")
write("pgm-row-wraps.pgm", b"P5\n2147483649 2\n65535\n\0\0")
write("pam-row-wraps.pam", b"P7\nWIDTH 1073741825\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\0\0")
# Headers of a few dozen bytes that announce gigabytes.
write("pbm-header-only.pbm", b"P4\n32768 32768\n")
write("pgm-header-only.pgm", b"P5\n30000 30000\n255\n")
write("pam-width-twice.pam", b"P7\nWIDTH 8\nHEIGHT 40000\nDEPTH 1\nMAXVAL 1\nWIDTH 40000\nENDHDR\n")
# A 1-bit 30000 x 30000 PNG of one empty IDAT; the same interlaced.
write("png-header-only.png", png(30000, 30000, 1, 0, 0, zlib.compress(b"")))
write("png-interlaced-header-only.png", png(30000, 30000, 1, 0, 1, zlib.compress(b"\0" * 64)))
# A TIFF whose one tile is 32768 x 32768 bytes, and one with 2^24 strips.
write("tiff-huge-tile.tif", tiff([
    (256, 4, 1, 32768), (257, 4, 1, 32768), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
    (277, 3, 1, 1), (322, 4, 1, 32768), (323, 4, 1, 32768), (324, 4, 1, 200), (325, 4, 1, 16)], b"\0" * 16))
write("tiff-many-strips.tif", tiff([
    (256, 4, 1, 8), (257, 4, 1, 1 << 24), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
    (273, 4, 1 << 24, 8), (277, 3, 1, 1), (278, 4, 1, 1), (279, 4, 1 << 24, 8)]))
# JBIG TIFF pages (Compression 34661): a strip of text, and a strip that is a
# JBIG header for 64 x 64 with no stripe data at all.
text = b"this strip is no JBIG stream at all, just some bytes"
write("jbig-tiff-not-jbig.tif", tiff([
    (256, 4, 1, 64), (257, 4, 1, 64), (258, 3, 1, 1), (259, 3, 1, 34661), (262, 3, 1, 0),
    (273, 4, 1, 8 + 2 + 12 * 9 + 4), (277, 3, 1, 1), (278, 4, 1, 64), (279, 4, 1, len(text))], text))
jbig_header = bytes([0, 0, 1, 0]) + struct.pack(">III", 64, 64, 64) + bytes([0, 0, 3, 0x1C])
write("jbig-tiff-header-only.tif", tiff([
    (256, 4, 1, 64), (257, 4, 1, 64), (258, 3, 1, 1), (259, 3, 1, 34661), (262, 3, 1, 0),
    (273, 4, 1, 8 + 2 + 12 * 9 + 4), (277, 3, 1, 1), (278, 4, 1, 64), (279, 4, 1, len(jbig_header))], jbig_header))
# A JBIG TIFF whose tags say 64 x 64 while its stream, complete, is 8 x 8.
small = bytes([0, 0, 1, 0]) + struct.pack(">III", 8, 8, 8) + bytes([0, 0, 3, 0]) + b"\xff\x02"
write("jbig-tiff-tags-disagree.tif", tiff([
    (256, 4, 1, 64), (257, 4, 1, 64), (258, 3, 1, 1), (259, 3, 1, 34661), (262, 3, 1, 0),
    (273, 4, 1, 8 + 2 + 12 * 9 + 4), (277, 3, 1, 1), (278, 4, 1, 64), (279, 4, 1, len(small))], small))
