// Python arguments to coding choices.
#include "encode_setup.h"

#include <cstring>

#include "py_args.h"

namespace jbigpy {
namespace {

// Both an absent argument (null) and an explicit None count as not given, so in either case the
// value set earlier by the defaults stays.
bool given(PyObject* o) { return o != nullptr && o != Py_None; }

// Matches a str argument against one name.
bool isName(PyObject* o, const char* name) {
    // The type check comes first because PyUnicode_CompareWithASCIIString works only on str
    // objects; an int or other argument simply does not match.
    return PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, name) == 0;
}

// On success *count is 1 to 256, which lets the caller use 0 for "no palette". Entries are written
// as they are read, so after a failure the palette may be partly filled and must not be used.
bool parsePalette(PyObject* seq, EncodeSetup* s, uint32_t* count) {
    PyObject* fast = PySequence_Fast(seq, "palette must be a sequence of (r, g, b)");
    if (fast == nullptr) return false;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    if (n < 1 || n > 256) {
        Py_DECREF(fast);
        PyErr_SetString(PyExc_ValueError, "palette must have 1 to 256 entries");
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        // The outer item is borrowed from fast, while entry is a new reference that each pass has
        // to drop. It is null, with TypeError set, when the item is not iterable.
        PyObject* entry = PySequence_Fast(PySequence_Fast_GET_ITEM(fast, i), "palette entries must be (r, g, b)");
        bool ok = entry != nullptr && PySequence_Fast_GET_SIZE(entry) == 3;
        for (Py_ssize_t c = 0; ok && c < 3; ++c) {
            uint32_t v = 0;
            // ok also ends the loop, so the first bad component stops the entry with its own
            // exception. The fourth byte of each palette row is not written here and keeps its
            // initial 0.
            ok = toUint32(PySequence_Fast_GET_ITEM(entry, c), "a palette component", 0, 255, &v);
            s->palette[i][c] = uint8_t(v);
        }
        // Only a wrong length gets here without an exception, for example (1, 2). The
        // PyErr_Occurred test keeps a more exact error from toUint32.
        if (entry != nullptr && !ok && !PyErr_Occurred())
            PyErr_SetString(PyExc_ValueError, "palette entries must be (r, g, b)");
        Py_XDECREF(entry);
        if (!ok) {
            Py_DECREF(fast);
            return false;
        }
    }
    Py_DECREF(fast);
    *count = uint32_t(n);
    return true;
}

// The default plane count of a mode; for "P" the fewest that index the palette.
uint32_t defaultPlanes(PixelMode mode, uint32_t paletteCount) {
    switch (mode) {
        case PixelMode::kBiLevel: return 1;
        case PixelMode::kGrey8: return 8;
        case PixelMode::kGrey16: return 16;
        case PixelMode::kRgb: return 24;
        case PixelMode::kRgba: return 32;
        case PixelMode::kPalette: {
            // Starts at 1, so a single entry still gets one plane. For 5 entries, 2 and 4 are too
            // few and 8 is enough, giving 3; 256 entries give 8.
            uint32_t p = 1;
            while ((1u << p) < paletteCount) ++p;
            return p;
        }
        case PixelMode::kInt32: return 0;  // must be given
        case PixelMode::kGreyAlpha: return 16;
    }
    return 0;
}

}  // namespace

// dpi=300 or dpi=(204, 196): both sides, each a positive number.
bool parseDpi(PyObject* o, double* x, double* y) {
    // fast is null for a plain number as well as for a failed conversion, so the next line repeats
    // the number check to tell the two apart.
    PyObject* fast = PyNumber_Check(o) ? nullptr : PySequence_Fast(o, "dpi must be a number or (x, y)");
    if (!PyNumber_Check(o) && fast == nullptr) return false;
    if (fast != nullptr && PySequence_Fast_GET_SIZE(fast) != 2) {
        Py_DECREF(fast);
        PyErr_SetString(PyExc_ValueError, "dpi must be a number or (x, y)");
        return false;
    }
    // Borrowed items: they have to be converted to double before fast is released below. A single
    // number serves as both x and y.
    PyObject* xs = fast != nullptr ? PySequence_Fast_GET_ITEM(fast, 0) : o;
    PyObject* ys = fast != nullptr ? PySequence_Fast_GET_ITEM(fast, 1) : o;
    *x = PyFloat_AsDouble(xs);
    *y = PyErr_Occurred() ? -1 : PyFloat_AsDouble(ys);
    Py_XDECREF(fast);
    if (PyErr_Occurred()) return false;
    // Written as a negated range so that NaN, for which each comparison is false, is refused along
    // with zero, negatives and infinity.
    if (!(*x > 0 && *x <= 1e6 && *y > 0 && *y <= 1e6)) {
        PyErr_SetString(PyExc_ValueError, "dpi must be above 0 and at most 1000000");
        return false;
    }
    return true;
}

// Order matters: the defaults are loaded before any override, and the palette is read before the
// planes because its size sets their default. A false return can leave *s partly filled, so
// callers should drop it.
bool parseEncodeArgs(const EncodeArgs& a, EncodeSetup* s) {
    if (!PyUnicode_Check(a.mode)) {
        PyErr_SetString(PyExc_TypeError, "mode must be a str");
        return false;
    }
    // The text belongs to the str object and lives as long as it does. Null means the string has
    // no UTF-8 form, with the exception already set.
    const char* name = PyUnicode_AsUTF8(a.mode);
    if (name == nullptr) return false;
    PixelMode mode;
    if (!modeFromName(name, &mode)) {
        PyErr_Format(PyExc_ValueError, "cannot encode mode %R (1, L, LA, P, I;16, RGB, RGBA or I)", a.mode);
        return false;
    }
    if (a.best)
        jbig_encode_tuned_defaults(&s->params);
    else
        jbig_encode_defaults(&s->params);
    jbig_encode_params& p = s->params;

    uint32_t paletteCount = 0;
    if (given(a.palette)) {
        if (mode != PixelMode::kPalette) {
            PyErr_SetString(PyExc_ValueError, "a palette is only for mode P");
            return false;
        }
        if (!parsePalette(a.palette, s, &paletteCount)) return false;
    } else if (mode == PixelMode::kPalette) {
        PyErr_SetString(PyExc_ValueError, "mode P needs palette=[(r, g, b), ...]");
        return false;
    }

    uint32_t planes = defaultPlanes(mode, paletteCount);
    if (given(a.planes)) {
        // 1 to 32 is only the outer range; modeTakesPlanes below decides what the mode really
        // accepts.
        if (!toUint32(a.planes, "planes", 1, 32, &planes)) return false;
    } else if (planes == 0) {
        PyErr_SetString(PyExc_ValueError, "mode I needs planes= (1 to 31)");
        return false;
    }
    if (!modeTakesPlanes(mode, planes)) {
        PyErr_Format(PyExc_ValueError, "mode %s cannot hold %u planes", name, unsigned(planes));
        return false;
    }
    // The shift is done in 64 bits because planes can be 32. With planes=2 and 5 entries, 5 > 4 is
    // refused; the default count always passes.
    if (paletteCount > (uint64_t(1) << planes)) {
        PyErr_Format(PyExc_ValueError, "%u palette entries need more than %u planes", unsigned(paletteCount),
                     unsigned(planes));
        return false;
    }
    s->layout.mode = mode;
    s->layout.planes = planes;
    s->layout.invert = mode == PixelMode::kBiLevel;  // Pillow's 1 = white, coded 1 = black
    if (paletteCount > 0) {
        // The params point into this same EncodeSetup, so it must stay in place and outlive the
        // encode; a copy would still point at the original's palette.
        p.palette = &s->palette[0][0];
        p.palette_count = paletteCount;
    }

    // The value goes straight into the params field, so leaving the argument out or passing None
    // keeps what the chosen defaults put there.
    if (given(a.layers) && !toUint32(a.layers, "layers", 0, 28, &p.layers)) return false;
    if (given(a.templateLines)) {
        if (isName(a.templateLines, "auto")) {
            p.template_lines = JBIG_TEMPLATE_AUTO;
        } else {
            uint32_t t = 0;
            if (!toUint32(a.templateLines, "template", 2, 3, &t)) return false;
            p.template_lines = int32_t(t);
        }
    }
    if (given(a.mx) && !toUint32(a.mx, "mx", 0, 127, &p.max_tx)) return false;
    if (given(a.at)) {
        if (isName(a.at, "search")) {
            p.at_offset = JBIG_AT_SEARCH;
        } else if (isName(a.at, "stats")) {
            p.at_offset = JBIG_AT_STATISTICS;
        } else {
            uint32_t tx = 0;
            if (!toUint32(a.at, "at", 0, 127, &tx)) return false;
            p.at_offset = int32_t(tx);
        }
    }
    if (given(a.l0)) {
        if (isName(a.l0, "auto")) {
            p.stripe_rows = JBIG_STRIPE_ROWS_AUTO;
        } else if (!toUint32(a.l0, "l0", 1, UINT32_MAX, &p.stripe_rows)) {
            return false;
        }
    }
    if (given(a.gray)) {
        if (isName(a.gray, "auto")) {
            // Only real bools are taken here, so 0 and 1 are refused. True is a single object,
            // which makes comparing by address enough.
            p.plane_coding = JBIG_PLANES_AUTO;
        } else if (PyBool_Check(a.gray)) {
            p.plane_coding = a.gray == Py_True ? JBIG_PLANES_GRAY : JBIG_PLANES_PLAIN;
        } else {
            PyErr_SetString(PyExc_ValueError, "gray must be True, False or \"auto\"");
            return false;
        }
    }
    // The tuned search chooses plain or Gray planes for grey images only: a
    // palette is coded plainly.
    if (a.best && paletteCount > 0 && !given(a.gray)) p.plane_coding = JBIG_PLANES_PLAIN;
    p.stripe_reset = a.reset ? 1 : 0;
    p.parallel = a.parallel ? 1 : 0;
    if (a.threads != nullptr && a.threads != Py_None && !toUint32(a.threads, "threads", 0, 256, &p.threads))
        return false;
    // Grey + alpha: 8 grey planes, then 8 alpha planes, said in our comment.
    if (mode == PixelMode::kGreyAlpha) p.alpha = 1;
    if (given(a.dpi) && !parseDpi(a.dpi, &p.x_dpi, &p.y_dpi)) return false;
    return true;
}

}  // namespace jbigpy
