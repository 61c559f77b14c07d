"""What libtiff says while Pillow decodes a TIFF page through it.

libtiff's fax decoders report a bad code word or a strip that ends early and
carry on, filling the rest of the page: Pillow then returns an image without
raising, and an archive would keep the damage as if it were the page. So the
error and warning handlers of the libtiff Pillow uses are replaced (once, for
the process) by ones that collect the messages of the thread that decodes;
a decode that reported an error, or a warning from a decoder ("...Decode:")
or of a premature end, fails the page with libtiff's message. Messages from
other threads, or outside a watch, go to standard error as libtiff's own
handlers would write them.
"""

import contextlib
import ctypes
import sys
import threading

_local = threading.local()
_state = {}


class WatchError(RuntimeError):
    pass


def _libtiff_path():
    # The libtiff Pillow's core module is linked with, as mapped here.
    from PIL import Image  # noqa: F401  (maps Pillow's core module and its libtiff)
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split(None, 5)[-1].strip()
            if "/libtiff.so" in path:
                return path
    return None


def _install():
    if "handlers" in _state:
        return
    path = _libtiff_path()
    if path is None:
        raise WatchError("cannot find the libtiff Pillow uses, to watch its errors")
    lib = ctypes.CDLL(path)
    libc = ctypes.CDLL(None)
    vsnprintf = libc.vsnprintf
    vsnprintf.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p]
    handler_type = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)

    def record(kind):
        def handler(module, fmt, args):
            buf = ctypes.create_string_buffer(400)
            vsnprintf(buf, len(buf), fmt, args)
            text = buf.value.decode("utf-8", "replace")
            module = (module or b"").decode("utf-8", "replace")
            line = "%s: %s" % (module, text) if module else text
            messages = getattr(_local, "messages", None)
            if messages is None:
                # Outside a watch: to standard error, as libtiff's own handlers do.
                sys.stderr.write(("Warning, " if kind == "warning" else "") + line + ".\n")
                return
            messages.append((kind, module, line))
        return handler_type(handler)

    handlers = (record("error"), record("warning"))
    for name, handler in zip(("TIFFSetErrorHandler", "TIFFSetWarningHandler"), handlers):
        setter = getattr(lib, name)
        setter.argtypes = [handler_type]
        setter.restype = ctypes.c_void_p
        setter(handler)
    _state["handlers"] = handlers  # kept alive for as long as libtiff may call them


def _is_damage(kind, module, text):
    return kind == "error" or module.endswith("Decode") or "Premature EOF" in text


@contextlib.contextmanager
def watch():
    """Collects libtiff's messages in this thread; yields a list that, after
    the block, holds the messages that mean the page is damaged."""
    _install()
    damage = []
    _local.messages = []
    try:
        yield damage
    finally:
        damage += [text for kind, module, text in _local.messages if _is_damage(kind, module, text)]
        _local.messages = None
