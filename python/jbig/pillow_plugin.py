"""The JBIG format for Pillow: Image.open reads .jbg files, Image.save
writes them (format "JBIG", options layers= and best=). Registered by
`import jbig`.

Modes on open: "1" for one plane (and for a palette comment of only black
and white), "L" for 2 to 8 grey planes (fewer than 8 are stretched to 0 ..
255, as Pillow does for shallow PNG and TIFF grey), "I;16" for 9 to 16
planes, "P" with the palette of the file's palette comment, "RGB" / "RGBA"
for 24 / 32 planes, "I" for any other plane count. A progressive file opens
at its full size; img.draft(None, size) or img.reduce(2 ** k) before loading
decodes only up to the lower layer asked for.

Size limit: Pillow's own Image.MAX_IMAGE_PIXELS check stays in force.
Image.open runs it on the size the plugin reports (the layer that will be
decoded: the full image, or the lower layer after draft or reduce), warning
above the limit and refusing above twice the limit. It counts pixels, while
a JBIG decode works through every plane: a few kilobytes can state 32 planes
of a size Pillow lets through. The decode is therefore also held to the
codec's limit of 2^30 plane pixels (width x height x planes of the layer
decoded, jbig.decode's max_pixels default), refused with
Image.DecompressionBombError before anything is allocated. Turning Pillow's
check off with Image.MAX_IMAGE_PIXELS = None turns this one off too.
"""

from PIL import Image, ImageFile, ImagePalette

from . import _jbig as codec

FORMAT = "JBIG"
EXTENSIONS = [".jbg", ".jbig", ".bie"]


# The codec's limit in plane pixels (jbig.decode's default max_pixels).
PLANE_PIXEL_LIMIT = 1 << 30


def _decode(data, layer):
    """codec.decode of one layer under the plane-pixel limit (none when
    Pillow's own check is off); over it, Pillow's bomb error."""
    limit = 0 if Image.MAX_IMAGE_PIXELS is None else PLANE_PIXEL_LIMIT
    try:
        return codec.decode(data, layer=layer, partial=ImageFile.LOAD_TRUNCATED_IMAGES, max_pixels=limit)
    except codec.JbigError as e:
        if e.code == codec.ERR_TOO_LARGE:
            raise Image.DecompressionBombError("JBIG file: %s (could be a decompression bomb DOS attack; "
                                               "Image.MAX_IMAGE_PIXELS = None lifts the limit)" % e) from e
        raise


def _accept(prefix):
    """A plausible start of the 20-byte bi-level image header (Pillow hands
    over 16 bytes). JBIG streams have no magic number, so this is strict
    where it can be, and the format is tried after Pillow's own; _open then
    reads the whole header."""
    if len(prefix) < 16:
        return False
    dl, d, planes, fill = prefix[0], prefix[1], prefix[2], prefix[3]
    xd = int.from_bytes(prefix[4:8], "big")
    yd = int.from_bytes(prefix[8:12], "big")
    l0 = int.from_bytes(prefix[12:16], "big")
    # DL 0: the only streams the library decodes; it also keeps files of
    # other formats tried before their own plugin is loaded (a TIFF's "II*\0"
    # or "MM\0*", a PNG's signature) from being taken for JBIG.
    if fill != 0 or dl != 0 or not 1 <= planes <= 255 or xd == 0 or yd == 0 or l0 == 0:
        return False
    if len(prefix) >= 20:
        mx, order, options = prefix[16], prefix[18], prefix[19]
        return mx <= 127 and order & 0xF0 == 0 and options & 0x80 == 0
    return True


def _grey_stretch(planes):
    """bytes.translate table taking coded values 0 .. 2^P - 1 to 0 .. 255."""
    top = (1 << planes) - 1
    return bytes((v * 255 + top // 2) // top if v <= top else 255 for v in range(256))


def _pillow_pixels(mode, planes, pixels):
    """What jbig.decode gave, as the image opens: shallow grey stretched."""
    if mode == "L" and planes < 8:
        return pixels.translate(_grey_stretch(planes))
    return pixels


class JbigImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "JBIG (ITU-T T.82) bi-level and multi-plane image"

    def _open(self):
        data = self.fp.read()
        try:
            meta = codec.info(data)
        except codec.JbigError as e:
            if e.code in (codec.ERR_NOT_JBIG, codec.ERR_NEED_MORE):
                raise SyntaxError("not a JBIG file: %s" % e) from e
            raise OSError("JBIG file: %s" % e) from e
        if meta["height"] == 0xFFFFFFFF:
            raise OSError("JBIG file with an open height that no NEWLEN marker states")
        self.info["jbig"] = meta
        self._jbig_layers = [tuple(s) for s in meta["layers"]]  # lowest first
        self._jbig_first = meta["dl"]  # the lowest layer the stream holds
        self._jbig_planes = meta["planes"]
        self._jbig_data = data
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = meta["mode"]  # Pillow 10.1 and later
        else:
            self.mode = meta["mode"]
        if self.mode == "P":
            flat = b"".join(bytes(rgb) for rgb in meta["palette"])
            self.palette = ImagePalette.raw("RGB", flat)
        if "dpi" in meta:
            self.info["dpi"] = meta["dpi"]
        self._size = self._jbig_layers[-1]
        self._set_layer(len(self._jbig_layers) - 1)

    def _set_layer(self, index):
        self._size = self._jbig_layers[index]
        self.tile = [("JBIG", (0, 0) + self._size, 0, (index, self._jbig_data, self._jbig_planes))]

    def _layer_for(self, wanted):
        """The smallest layer the stream holds that is at least `wanted` in
        both directions, else the full image."""
        for index in range(self._jbig_first, len(self._jbig_layers)):
            w, h = self._jbig_layers[index]
            if w >= wanted[0] and h >= wanted[1]:
                return index
        return len(self._jbig_layers) - 1

    def load(self):
        result = super().load()
        if not self.tile:
            self._jbig_data = None  # decoded: the stream is no longer needed
        return result

    def draft(self, mode, size):
        if not self.tile or size is None:
            return None
        full = self._jbig_layers[-1]
        index = self._layer_for(size)
        self._set_layer(index)
        scale = 1 << (len(self._jbig_layers) - 1 - index)
        return self.mode, (0, 0, full[0] / scale, full[1] / scale)

    def reduce(self, factor, box=None):
        """A reduction by 2^k of the whole image, before loading, is the
        stream's layer k below the full one: decoded alone, at no cost for
        the layers above. Any other reduction is Pillow's own."""
        fx, fy = (factor, factor) if isinstance(factor, int) else tuple(factor)
        full = self._jbig_layers[-1]
        top = len(self._jbig_layers) - 1
        if (self.tile and self.size == full and fx == fy and fx > 1 and fx & (fx - 1) == 0
                and box in (None, (0, 0) + full)):
            index = top - (fx.bit_length() - 1)
            if index >= self._jbig_first:
                mode, size, pixels = _decode(self._jbig_data, index)
                im = Image.frombytes(self.mode, size, _pillow_pixels(mode, self._jbig_planes, pixels))
                if self.mode == "P":
                    im.putpalette(self.palette.palette, self.palette.mode)
                return im
        return super().reduce(factor, box)


class JbigDecoder(ImageFile.PyDecoder):
    """Decodes the whole stream (handed over in the tile's arguments, read
    once by _open) at the tile's layer and converts it to Pillow's mode."""

    _pulls_fd = True

    def decode(self, buffer):
        layer, data, planes = self.args
        try:
            # Pillow's switch for keeping what a cut file holds
            # (ImageFile.LOAD_TRUNCATED_IMAGES) and the plane-pixel limit.
            mode, size, pixels = _decode(data, layer)
        except codec.JbigError as e:
            raise OSError("JBIG file: %s" % e) from e
        if size != (self.state.xsize, self.state.ysize) or mode != self.mode:
            raise ValueError("JBIG layer %d is %s %r, expected %s %r" %
                             (layer, mode, size, self.mode, (self.state.xsize, self.state.ysize)))
        self.set_as_raw(_pillow_pixels(mode, planes, pixels))
        return -1, 0


def _save(im, fp, filename):
    opts = im.encoderinfo
    layers = int(opts.get("layers", 0))
    best = bool(opts.get("best", False))
    mode = im.mode
    if mode == "I":
        # What Pillow opens 16-bit PNGs as: stored as 16 planes when it fits.
        low, high = im.getextrema()
        if low < 0 or high > 0xFFFF:
            raise OSError("cannot write mode I with values %d .. %d as JBIG (0 .. 65535 fit)" % (low, high))
        im, mode = im.convert("I;16"), "I;16"
    kwargs = {}
    if mode == "P":
        # As few planes as the indices used need, and the palette entries
        # those planes reach.
        planes = max(1, im.getextrema()[1].bit_length())
        flat = (im.getpalette() or [])[: 3 << planes]
        kwargs["planes"] = planes
        kwargs["palette"] = [tuple(flat[i:i + 3]) for i in range(0, len(flat) - 2, 3)] or [(0, 0, 0)]
    elif mode not in ("1", "L", "LA", "I;16", "RGB", "RGBA"):
        raise OSError("cannot write mode %s as JBIG" % mode)
    # The resolution asked for, else the one the image came with.
    dpi = opts.get("dpi", im.info.get("dpi"))
    if dpi:
        kwargs["dpi"] = dpi
    fp.write(codec.encode(mode, im.size, im.tobytes(), layers=layers, best=best, **kwargs))


Image.register_decoder(FORMAT, JbigDecoder)
Image.register_open(FORMAT, JbigImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, EXTENSIONS)
Image.register_mime(FORMAT, "image/x-jbig")
