"""JBIG (ITU-T T.82) images from Python: decode, encode, inspect and stream
bi-level and multi-plane JBIG streams, and open and save them with Pillow.

    mode, (width, height), pixels = jbig.decode(data)          # whole stream
    mode, size, pixels = jbig.decode(data, layer=0)            # lowest layer
    data = jbig.encode("1", (w, h), pixels, layers=3, best=False)
    jbig.info(data)       # the keys `jbig info --json` prints, and more
    jbig.info(data)["stripe_runs"], jbig.info(data)["decodes_in_parallel"]
                          # how decode(data, threads=N) splits the stream

`mode` and `pixels` are laid out as PIL.Image.frombytes(mode, size, pixels)
reads them: "1" packs 8 pixels a byte, most significant bit first, with
Pillow's 1 = white (JBIG itself codes 1 = black; the conversion is done
here); "L" one byte a pixel (2 to 8 planes, the coded values 0 .. 2^P - 1);
"I;16" two bytes little-endian (9 to 16 planes); "P" one byte a palette
index (palette in info(data)["palette"]); "RGB" / "RGBA" for 24 / 32 planes;
"I" four bytes native-endian for any other plane count.

Streaming: jbig.Decoder().feed(chunk) returns the rows completed so far
(jbig.Decoder(every_layer=True): (layer, row) pairs of every layer, from one
decoding);
jbig.Encoder(mode, width, height=None).push(rows) returns the coded bytes
ready so far and .finish() the rest (an unknown height is announced at the
end with NEWLEN). decode() and Decoder() take max_pixels (default 2**30,
None or 0 for no limit): a delivered layer of more plane pixels (width x
height x planes, the work of the decode) raises JbigError with code ERR_TOO_LARGE before anything is allocated, which
guards a service that decodes uploads. Every failure of the codec raises jbig.JbigError with
.code (the C library's result code, one of jbig.ERR_*) and a message; bad
arguments raise TypeError or ValueError.

Importing this package registers the "JBIG" format with Pillow (.jbg,
.jbig, .bie) without importing Pillow: at once when PIL.Image is loaded,
else as soon as it is imported.
"""

import os
import sys

from ._jbig import (  # noqa: F401  (the public names of the package)
    ERR_ABORTED,
    ERR_BUFFER_TOO_SMALL,
    ERR_CALLBACK,
    ERR_CORRUPT,
    ERR_INVALID_ARGUMENT,
    ERR_NEED_MORE,
    ERR_NO_MEMORY,
    ERR_NOT_JBIG,
    ERR_STATE,
    ERR_TOO_LARGE,
    ERR_TRUNCATED,
    ERR_UNSUPPORTED,
    Decoder,
    Encoder,
    JbigError,
    decode,
    encode,
    info,
    version,
)

__all__ = ["Decoder", "Encoder", "JbigError", "decode", "encode", "info", "version"] + [
    name for name in dir() if name.startswith("ERR_")]
__version__ = version()


def _system_dist_packages():
    """Debian's dist-packages directory when this interpreter can load what is
    in it: a CPython of the same major.minor as Debian's system Python (the
    compiled modules there are built for exactly that ABI). None otherwise."""
    if sys.implementation.name != "cpython":
        return None
    ver = "%d.%d" % sys.version_info[:2]
    path = "/usr/lib/python3/dist-packages"
    # Debian's own interpreter of this version: its binary and its stdlib.
    if not (os.path.exists("/usr/bin/python" + ver) and os.path.isdir("/usr/lib/python" + ver)):
        return None
    if not os.path.isdir(os.path.join(path, "PIL")) or path in sys.path:
        return None
    return path


class _PillowHook:
    """Registers the Pillow plugin without importing Pillow: at once when
    PIL.Image is already loaded, else right after the import that brought
    PIL.Image in has finished (a finder first on sys.meta_path wraps the
    loaders of PIL's modules, counts the imports under way, and registers
    the plugin and removes itself once none is left and PIL.Image is there;
    `import PIL.ImageFile` imports PIL.Image half way through its own), so
    that `import jbig` costs no Pillow import.

    It also keeps Pillow reachable where Debian has it: another CPython of
    Debian's version (a pyenv build, say) may lack Pillow while Debian's
    python3-pil is installed; when no other finder finds PIL, Debian's
    dist-packages is appended at the END of sys.path (lowest priority, so
    nothing the interpreter has of its own is shadowed) and kept only if PIL
    is found there."""

    def __init__(self):
        self.depth = 0

    def _find_elsewhere(self, fullname, path, target):
        for finder in sys.meta_path:
            if finder is self or not hasattr(finder, "find_spec"):
                continue
            spec = finder.find_spec(fullname, path, target)
            if spec is not None:
                return spec
        return None

    def find_spec(self, fullname, path=None, target=None):
        if fullname != "PIL" and not fullname.startswith("PIL."):
            return None
        spec = self._find_elsewhere(fullname, path, target)
        if spec is None and fullname == "PIL":
            extra = _system_dist_packages()
            if extra is None:
                return None
            sys.path.append(extra)
            spec = self._find_elsewhere(fullname, path, target)
            if spec is None:
                sys.path.remove(extra)
        if spec is None or spec.loader is None or not hasattr(spec.loader, "exec_module"):
            return spec
        loader = spec.loader
        plain_exec = loader.exec_module

        def exec_counted(module):
            self.depth += 1
            try:
                plain_exec(module)
            finally:
                self.depth -= 1
                try:
                    del loader.exec_module
                except AttributeError:
                    pass
            if self.depth == 0 and sys.modules.get("PIL.Image") is not None and self in sys.meta_path:
                sys.meta_path.remove(self)
                _register_pillow_plugin()
        loader.exec_module = exec_counted
        return spec


def _register_pillow_plugin():
    """Imports the plugin, which registers the format with Pillow. A failure
    here must not fail the caller's own import of Pillow: it is a warning."""
    try:
        from . import pillow_plugin  # noqa: F401  (registers the format)
    except Exception as e:  # noqa: BLE001
        import warnings
        warnings.warn("jbig: the Pillow plugin could not be registered: %s" % e, RuntimeWarning, stacklevel=2)


_pillow_hook = _PillowHook()
if sys.modules.get("PIL.Image") is not None:
    _register_pillow_plugin()
else:
    sys.meta_path.insert(0, _pillow_hook)
