// jbig.decode, jbig.encode and jbig.info: whole streams and images in memory.
// The coding runs with the interpreter lock released.
#include <cstring>
#include <memory>
#include <new>

#include "encode_setup.h"
#include "info_dict.h"
#include "jbig.h"
#include "jbig_error.h"
#include "module_state.h"
#include "pixel_layout.h"
#include "py_args.h"

namespace jbigpy {
namespace {

// a * b, false when it does not fit size_t or PY_SSIZE_T_MAX.
bool product(size_t a, size_t b, size_t* out) {
    // The built-in returns true on overflow, after which *out is not to be used. The second test
    // is needed because Python object sizes are signed, so half of size_t's range is out of reach.
    return !__builtin_mul_overflow(a, b, out) && *out <= size_t(PY_SSIZE_T_MAX);
}

// What our private comment says beyond jbig_info (zeros when nothing).
jbig_comment_facts commentFacts(const HeldBuffer& data) {
    jbig_comment_facts facts;
    std::memset(&facts, 0, sizeof facts);
    // The struct carries its own size, set before the library is called.
    facts.size = sizeof facts;
    if (jbig_probe_comment(data.data(), data.size(), &facts) != JBIG_OK) {
        // Clears whatever the failed call may have left, so callers see no alpha and no resolution
        // instead of having to handle an error.
        std::memset(&facts, 0, sizeof facts);
        facts.size = sizeof facts;
    }
    return facts;
}

// Runs without the interpreter lock, so nothing between the two macros may use the Python API. The
// result goes through r, declared outside the block that the macros open.
int probe(const HeldBuffer& data, jbig_info* info) {
    int r;
    Py_BEGIN_ALLOW_THREADS r = jbig_probe(data.data(), data.size(), info);
    Py_END_ALLOW_THREADS return r;
}

// Decodes into Pillow's layout at `out` (height rows of outRow bytes). Rows
// whose packed and Pillow forms have the same size are decoded in place;
// others through a packed copy. Returns a jbig_result, or JBIG_ERR_NO_MEMORY
// for the copy.
// What partial=True keeps: a stream that ends early, an ABORT, damaged coded data.
bool keptByPartial(int r) { return r == JBIG_ERR_TRUNCATED || r == JBIG_ERR_ABORTED || r == JBIG_ERR_CORRUPT; }

// partial=True kept part of the image: a warning says where the decode
// stopped and how many rows are kept. 0, or -1 when the warning raised.
int warnKept(int r, const jbig_info& info, const jbig_image& image, uint32_t rows) {
    // Number of doublings between the lowest layer and the decoded one; 0 when the decoded layer
    // is not above the lowest.
    const uint32_t above = image.layer > info.lowest_layer ? image.layer - info.lowest_layer : 0;
    // A stripe's height doubles with each layer. With 128 rows at the lowest layer and 2 layers
    // above, a stripe has 512 rows, so a stop at row 1300 is in stripe 2, counted from 0. The
    // limit of 32 keeps the shift within 64 bits; beyond it, stripe 0 is reported.
    const uint64_t stripeRows = above < 32 ? uint64_t(info.stripe_rows == 0 ? 1 : info.stripe_rows) << above : 0;
    const unsigned long stripe = stripeRows != 0 ? (unsigned long)(rows / stripeRows) : 0;
    return PyErr_WarnFormat(
        PyExc_RuntimeWarning, 1,
        "decode: %s: stopped in stripe %lu at row %lu; %lu of %lu rows kept, the rest pixel value 0", jbig_strerror(r),
        stripe, (unsigned long)rows, (unsigned long)rows, (unsigned long)image.height);
}

// Called with the interpreter lock released: it must not touch Python objects and reports trouble
// only through its result code. The caller has already checked that outRow * height fits.
int decodeInto(const HeldBuffer& data, const jbig_decode_options& options, const PixelLayout& layout,
               const jbig_image& image, uint8_t* out, size_t outRow, bool partial) {
    const size_t total = outRow * image.height;
    const bool inPlace = outRow == image.row_bytes;
    std::unique_ptr<uint8_t[]> copy;
    uint8_t* target = out;
    size_t targetSize = total;
    if (!inPlace) {
        targetSize = image.row_bytes * image.height;  // no overflow: below outRow * height
        // The nothrow form keeps an exception from leaving the region where the lock is released;
        // a failed allocation becomes a result code instead.
        copy.reset(new (std::nothrow) uint8_t[targetSize]);
        if (!copy) return JBIG_ERR_NO_MEMORY;
        target = copy.get();
    }
    // Rows a cut stream never reaches stay pixel value 0.
    if (partial) std::memset(target, 0, targetSize);
    int r = jbig_decode(data.data(), data.size(), &options, target, targetSize, image.row_bytes, nullptr);
    // A hard failure skips the conversion, since the caller throws the output away. A kept failure
    // carries on, so the rows that did arrive are converted too.
    if (r != JBIG_OK && !(partial && keptByPartial(r))) return r;
    if (inPlace && sameAsPacked(layout)) return r;
    // When the row sizes match but the layouts differ, source and destination are the same row, so
    // packedToPillow has to work in place.
    for (uint32_t y = 0; y < image.height; ++y)
        packedToPillow(layout, target + size_t(y) * image.row_bytes, out + size_t(y) * outRow, image.width);
    return r;
}

}  // namespace

// Reads the header, asks for the decoded size, allocates the bytes object and then decodes
// straight into it. The size step comes before the allocation so that max_pixels is applied first.
PyObject* pyDecode(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "layer", "partial", "max_pixels", "threads", nullptr};
    HeldBuffer data;
    PyObject* layerArg = Py_None;
    int partial = 0;
    PyObject* limitArg = nullptr;
    PyObject* threadsArg = nullptr;
    // After the $ the arguments are keyword-only, so partial, max_pixels and threads cannot be
    // passed by position. The p format writes an int, which is why partial is not a bool.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|O$pOO:decode", const_cast<char**>(keywords), &data.view,
                                     &layerArg, &partial, &limitArg, &threadsArg))
        return nullptr;
    ModuleState* state = stateOfModule(module);
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    if (layerArg != Py_None && !toUint32(layerArg, "layer", 0, 255, &options.layer)) return nullptr;
    if (limitArg != nullptr && !toPixelLimit(limitArg, "max_pixels", &options.max_pixels)) return nullptr;
    uint32_t rowsDelivered = 0;
    // The library gets a pointer to this local, which is read again for the warning after the
    // decode; both happen within this call.
    options.rows_delivered = &rowsDelivered;
    if (threadsArg != nullptr && threadsArg != Py_None && !toUint32(threadsArg, "threads", 0, 256, &options.threads))
        return nullptr;

    jbig_info info;
    int r = probe(data, &info);
    if (r != JBIG_OK) return raiseJbigError(state, r, "decode");
    jbig_image image;
    r = jbig_decode_size(data.data(), data.size(), &options, &image);
    // This code gets a message with the sizes from image and the limit. Rows so far is 0 because
    // nothing has been decoded yet.
    if (r == JBIG_ERR_TOO_LARGE)
        return raiseTooLarge(state, "decode", image.width, image.height, image.planes, 0, options.max_pixels);
    if (r != JBIG_OK) return raiseJbigError(state, r, "decode");
    const PixelLayout layout = decodeLayout(info, image.planes, commentFacts(data).alpha != 0);
    const size_t outRow = pillowRowBytes(layout, image.width);
    size_t total = 0;
    if (outRow == 0 || !product(outRow, image.height, &total)) return PyErr_NoMemory();
    // The bytes start uninitialised and may be written only because no other code has seen the
    // object yet.
    PyObject* pixels = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(total));
    if (pixels == nullptr) return nullptr;
    uint8_t* out = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(pixels));
    Py_BEGIN_ALLOW_THREADS r = decodeInto(data, options, layout, image, out, outRow, partial != 0);
    // The same test as in decodeInto, so a result it treated as fatal never reaches the caller as
    // an image.
    Py_END_ALLOW_THREADS if (r != JBIG_OK && !(partial && keptByPartial(r))) {
        Py_DECREF(pixels);
        return raiseJbigError(state, r, "decode");
    }
    // Any failure still here is one that partial=True keeps. If the warning is turned into an
    // exception, the image is dropped and that exception is raised.
    if (r != JBIG_OK && warnKept(r, info, image, rowsDelivered) < 0) {
        Py_DECREF(pixels);
        return nullptr;
    }
    // The N format hands over our reference to pixels, so it must not be released after this call.
    return Py_BuildValue("s(kk)N", modeName(layout.mode), (unsigned long)image.width, (unsigned long)image.height,
                         pixels);
}

PyObject* pyEncode(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mode",    "size",     "pixels", "layers",   "best", "planes",
                                     "palette", "template", "mx",     "at",       "l0",   "gray",
                                     "reset",   "threads",  "dpi",    "parallel", nullptr};
    EncodeArgs a;
    PyObject* sizeArg = nullptr;
    HeldBuffer pixels;
    // The format letters, the keyword list and the pointers have to stay in the same order. best,
    // reset and parallel are p arguments and need int targets; the O arguments stay null when left
    // out.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOy*|Op$OOOOOOOpOOp:encode", const_cast<char**>(keywords), &a.mode,
                                     &sizeArg, &pixels.view, &a.layers, &a.best, &a.planes, &a.palette,
                                     &a.templateLines, &a.mx, &a.at, &a.l0, &a.gray, &a.reset, &a.threads, &a.dpi,
                                     &a.parallel))
        return nullptr;
    ModuleState* state = stateOfModule(module);
    uint32_t width = 0, height = 0;
    if (!toSize(sizeArg, &width, &height)) return nullptr;
    // Lives in this frame until the encode is done, because its params may point at its own
    // palette.
    EncodeSetup setup;
    if (!parseEncodeArgs(a, &setup)) return nullptr;
    const PixelLayout& layout = setup.layout;
    const size_t inRow = pillowRowBytes(layout, width);
    size_t expected = 0;
    if (inRow == 0 || !product(inRow, height, &expected)) return PyErr_NoMemory();
    // The length must match exactly; extra bytes are refused as well as missing ones, so the row
    // loop below never reads past the buffer.
    if (pixels.size() != expected)
        return PyErr_Format(PyExc_ValueError, "%s image of %lu x %lu needs %zu pixel bytes, got %zu",
                            modeName(layout.mode), (unsigned long)width, (unsigned long)height, expected,
                            pixels.size());

    // Pillow's rows to packed rows (unless they are the same), then code.
    const size_t packedRow = packedRowBytes(layout, width);
    const bool direct = sameAsPacked(layout);
    void* out = nullptr;
    size_t outSize = 0;
    // r and fits carry the two kinds of failure out of the unlocked block, where no Python
    // exception can be set.
    int r = JBIG_OK;
    bool fits = true;
    Py_BEGIN_ALLOW_THREADS std::unique_ptr<uint8_t[]> packed;
    const uint8_t* rows = pixels.data();
    if (!direct) {
        packed.reset(new (std::nothrow) uint8_t[packedRow * height]);
        if (!packed) r = JBIG_ERR_NO_MEMORY;
        // Not entered when the allocation failed, and ends at the first row with a value that does
        // not fit.
        for (uint32_t y = 0; r == JBIG_OK && fits && y < height; ++y)
            fits =
                pillowToPacked(layout, pixels.data() + size_t(y) * inRow, packed.get() + size_t(y) * packedRow, width);
        rows = packed.get();
    }
    if (r == JBIG_OK && fits)
        r = jbig_encode(rows, packedRow, width, height, layout.planes, &setup.params, &out, &outSize);
    Py_END_ALLOW_THREADS if (!fits) return PyErr_Format(PyExc_ValueError, "a pixel value does not fit %u planes",
                                                        unsigned(layout.planes));
    if (r != JBIG_OK) return raiseJbigError(state, r, "encode");
    // The library's buffer is copied into a Python object and freed right after, even if making
    // that object failed.
    PyObject* result = PyBytes_FromStringAndSize(static_cast<const char*>(out), Py_ssize_t(outSize));
    jbig_free(out);
    return result;
}

// "stripe_runs_per_layer": the runs of each layer, lowest first
// (jbig_layer_stripe_runs). False with a Python error set.
bool putLayerRuns(PyObject* d, const HeldBuffer& data, const jbig_info& info) {
    PyObject* list = PyList_New(0);
    bool ok = list != nullptr;
    for (uint32_t layer = 0; ok && layer <= info.highest_layer; ++layer) {
        uint64_t runs = 0;
        // A layer whose runs cannot be found counts as 0 instead of failing the call, which keeps
        // list positions equal to layer numbers.
        if (jbig_layer_stripe_runs(data.data(), data.size(), layer, &runs) != JBIG_OK) runs = 0;
        PyObject* n = PyLong_FromUnsignedLongLong(runs);
        ok = n != nullptr && PyList_Append(list, n) == 0;
        // The list holds its own reference after the append, so ours is dropped on success and
        // failure alike; n may be null.
        Py_XDECREF(n);
    }
    ok = ok && PyDict_SetItemString(d, "stripe_runs_per_layer", list) == 0;
    Py_XDECREF(list);
    return ok;
}

// infoDict supplies the header keys; the run counts are added to its dict afterwards. From then on
// each failure has to release d before returning null.
PyObject* pyInfo(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", nullptr};
    HeldBuffer data;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*:info", const_cast<char**>(keywords), &data.view)) return nullptr;
    jbig_info info;
    int r = probe(data, &info);
    if (r != JBIG_OK) return raiseJbigError(stateOfModule(module), r, "info");
    const jbig_comment_facts facts = commentFacts(data);
    // How a decode with threads splits the stream, as `jbig info` says it.
    uint64_t runs = 0;
    int parallel = 0;
    r = jbig_stripe_runs(data.data(), data.size(), &runs, &parallel);
    if (r != JBIG_OK) return raiseJbigError(stateOfModule(module), r, "info");
    PyObject* d = infoDict(info, (long long)data.size(), &facts);
    if (d == nullptr) return nullptr;
    PyObject* count = PyLong_FromUnsignedLongLong(runs);
    // The dict takes its own references, so count is released below while the borrowed Py_True or
    // Py_False is left alone.
    const bool ok = count != nullptr && PyDict_SetItemString(d, "stripe_runs", count) == 0 &&
                    PyDict_SetItemString(d, "decodes_in_parallel", parallel ? Py_True : Py_False) == 0;
    Py_XDECREF(count);
    if (!ok) {
        Py_DECREF(d);
        return nullptr;
    }
    // A progressive stream's runs, layer by layer (each layer's side by side).
    if (info.highest_layer > 0 && !putLayerRuns(d, data, info)) {
        Py_DECREF(d);
        return nullptr;
    }
    return d;
}

}  // namespace jbigpy
