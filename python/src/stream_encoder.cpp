// jbig.Encoder: the streaming encoder. push() takes rows in any chunks (in
// Pillow's layout of the encoder's mode) and returns the coded bytes ready so
// far; finish() returns the rest. With height None the header leaves the
// height open and finish() announces it with a NEWLEN marker.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "encode_setup.h"
#include "jbig.h"
#include "jbig_error.h"
#include "module_state.h"
#include "pixel_layout.h"
#include "py_args.h"

namespace jbigpy {
namespace {

// Coded bytes not yet handed to Python. Written by the library's write
// callback, without the interpreter lock.
struct Pending {
    // A single block from realloc, null until the first write. It is freed once, in
    // encoderDealloc.
    uint8_t* bytes;
    size_t size, capacity;
    // Set when growing the block fails, so that pendingOrError can tell a lack of memory from any
    // other callback failure.
    bool outOfMemory;
};

// The type's default allocation zero-fills the object, so a null encoder means that no __init__
// has succeeded yet, and pending starts out empty.
struct EncoderObject {
    PyObject_HEAD
    jbig_encoder* encoder;
    // True while a call runs the library without the interpreter lock. It is read and written only
    // with that lock held, which is why a plain bool is enough.
    bool busy;
    bool finished;
    uint32_t width, height;  // height JBIG_HEIGHT_UNKNOWN when open
    uint32_t rowsIn;
    EncodeSetup setup;  // params.palette points into it: the object does not move
    Pending pending;
};

EncoderObject* asEncoder(PyObject* self) { return reinterpret_cast<EncoderObject*>(self); }

// Appends to the block, growing it by doubling from 4096. With 4000 bytes held in 4096, a write of
// 5000 tries 8192 (room for 4192) and settles on 16384. A nonzero return tells the library to
// stop; no Python call is allowed here, so the failure is only noted in outOfMemory.
int writePending(void* user, const void* bytes, size_t size) {
    Pending* p = static_cast<Pending*>(user);
    if (size > p->capacity - p->size) {
        size_t want = p->capacity ? p->capacity : 4096;
        while (want - p->size < size) {
            // Checked before doubling, as a wrapped size would be too small or keep the loop from
            // ending.
            if (want > SIZE_MAX / 2) return p->outOfMemory = true, 1;
            want *= 2;
        }
        // The result goes to a separate variable because a failed realloc leaves the old block
        // alive, still to be freed by encoderDealloc.
        void* grown = std::realloc(p->bytes, want);
        if (grown == nullptr) return p->outOfMemory = true, 1;
        p->bytes = static_cast<uint8_t*>(grown);
        p->capacity = want;
    }
    std::memcpy(p->bytes + p->size, bytes, size);
    p->size += size;
    return 0;
}

// The pending bytes as a new bytes object (emptied), or the error of r.
PyObject* pendingOrError(PyObject* self, int r, const char* what) {
    EncoderObject* e = asEncoder(self);
    // Must come before the general case: a failed allocation in writePending reaches here as a
    // callback error, and the caller should see MemoryError instead.
    if (r == JBIG_ERR_CALLBACK && e->pending.outOfMemory) return PyErr_NoMemory();
    if (r != JBIG_OK) return raiseJbigError(stateOfObject(self), r, what);
    PyObject* out = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(e->pending.bytes), Py_ssize_t(e->pending.size));
    // Only the size is reset, so later writes reuse the block. If the bytes object could not be
    // made, the coded bytes stay pending for the next call.
    if (out != nullptr) e->pending.size = 0;
    return out;
}

int encoderInit(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mode", "width", "height", "layers", "best", "planes", "palette", "template",
                                     "mx", "at", "l0", "gray", "reset", "threads", "dpi", "parallel", nullptr};
    EncodeArgs a;
    PyObject* widthArg = nullptr;
    PyObject* heightArg = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OOp$OOOOOOOpOOp:Encoder", const_cast<char**>(keywords), &a.mode,
                                     &widthArg, &heightArg, &a.layers, &a.best, &a.planes, &a.palette,
                                     &a.templateLines, &a.mx, &a.at, &a.l0, &a.gray, &a.reset, &a.threads, &a.dpi, &a.parallel))
        return -1;
    EncoderObject* e = asEncoder(self);
    // Comes before any field is written: a live encoder goes on using setup and pending, so a
    // second __init__ must not touch them. After a failed one encoder is still null, and another
    // try gets through.
    if (e->encoder != nullptr || e->busy) {
        PyErr_SetString(PyExc_RuntimeError, "Encoder.__init__ called twice");
        return -1;
    }
    if (!toUint32(widthArg, "width", 1, UINT32_MAX, &e->width)) return -1;
    // Stands when height is None; a given height overwrites it.
    e->height = JBIG_HEIGHT_UNKNOWN;
    if (heightArg != Py_None && !toUint32(heightArg, "height", 1, UINT32_MAX - 1, &e->height)) return -1;
    if (!parseEncodeArgs(a, &e->setup)) return -1;
    // The library keeps the address of pending for its callback, so that field has to outlive the
    // encoder.
    int r = jbig_encoder_create(&e->encoder, e->width, e->height, e->setup.layout.planes, &e->setup.params,
                                writePending, &e->pending);
    if (r != JBIG_OK) {
        // Called only to raise the exception: r is an error here, so no bytes object is made.
        pendingOrError(self, r, "Encoder");
        return -1;
    }
    return 0;
}

void encoderDealloc(PyObject* self) {
    // Read before the object is freed. Instances of a heap type own a reference to it, given back
    // last because tp_free is reached through the type.
    PyTypeObject* type = Py_TYPE(self);
    EncoderObject* e = asEncoder(self);
    jbig_encoder_destroy(e->encoder);
    std::free(e->pending.bytes);
    type->tp_free(self);
    Py_DECREF(type);
}

// Gate for push and finish, called before they set busy. A second thread can get in while the
// first has released the interpreter lock; it gets an exception rather than a wait.
bool ready(EncoderObject* e) {
    if (e->encoder == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the Encoder was not initialised");
        return false;
    }
    if (e->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the Encoder is in use by another thread");
        return false;
    }
    return true;
}

PyObject* encoderPush(PyObject* self, PyObject* args) {
    HeldBuffer pixels;
    if (!PyArg_ParseTuple(args, "y*:push", &pixels.view)) return nullptr;
    EncoderObject* e = asEncoder(self);
    if (!ready(e)) return nullptr;
    const PixelLayout layout = e->setup.layout;
    const size_t inRow = pillowRowBytes(layout, e->width);
    // A zero row size is refused first, since the remainder would divide by it. With rows of 100
    // bytes, 300 bytes are three rows and 250 raise ValueError; an empty push passes as zero rows.
    if (inRow == 0 || pixels.size() % inRow != 0)
        return PyErr_Format(PyExc_ValueError, "push takes whole rows of %zu bytes, got %zu", inRow, pixels.size());
    if (pixels.size() / inRow > UINT32_MAX) return PyErr_Format(PyExc_ValueError, "too many rows in one push");
    const uint32_t count = uint32_t(pixels.size() / inRow);
    const size_t packedRow = packedRowBytes(layout, e->width);
    int r = JBIG_OK;
    bool fits = true;
    // Set before the interpreter lock is released and cleared after it is back, so no other thread
    // finds the encoder idle in between.
    e->busy = true;
    Py_BEGIN_ALLOW_THREADS
    std::unique_ptr<uint8_t[]> packed;
    // Rows already in the packed layout are handed over without a copy.
    const uint8_t* rows = pixels.data();
    if (!sameAsPacked(layout) && count > 0) {
        // The nothrow form matters: an exception leaving this block would skip the step that takes
        // the interpreter lock back.
        packed.reset(new (std::nothrow) uint8_t[packedRow * count]);
        if (!packed) r = JBIG_ERR_NO_MEMORY;
        // All rows are converted before the encoder sees any, so a value that does not fit refuses
        // the whole push and leaves the encoder as it was.
        for (uint32_t y = 0; r == JBIG_OK && fits && y < count; ++y)
            fits = pillowToPacked(layout, pixels.data() + size_t(y) * inRow, packed.get() + size_t(y) * packedRow,
                                  e->width);
        rows = packed.get();
    }
    if (r == JBIG_OK && fits) r = jbig_encoder_push_rows(e->encoder, rows, packedRow, count);
    Py_END_ALLOW_THREADS
    e->busy = false;
    // Raised only here because setting a Python exception needs the interpreter lock.
    if (!fits) return PyErr_Format(PyExc_ValueError, "a pixel value does not fit %u planes", unsigned(layout.planes));
    if (r == JBIG_OK) e->rowsIn += count;
    return pendingOrError(self, r, "Encoder.push");
}

PyObject* encoderFinish(PyObject* self, PyObject*) {
    EncoderObject* e = asEncoder(self);
    if (!ready(e)) return nullptr;
    int r;
    e->busy = true;
    Py_BEGIN_ALLOW_THREADS
    r = jbig_encoder_finish(e->encoder);
    Py_END_ALLOW_THREADS
    e->busy = false;
    // Reached only with the lock held again, like the pending bytes read below.
    if (r == JBIG_OK) e->finished = true;
    return pendingOrError(self, r, "Encoder.finish");
}

PyObject* encoderMode(PyObject* self, void*) { return PyUnicode_FromString(modeName(asEncoder(self)->setup.layout.mode)); }
PyObject* encoderRows(PyObject* self, void*) { return PyLong_FromUnsignedLong(asEncoder(self)->rowsIn); }
PyObject* encoderPlanes(PyObject* self, void*) { return PyLong_FromUnsignedLong(asEncoder(self)->setup.layout.planes); }

PyMethodDef kEncoderMethods[] = {
    {"push", encoderPush, METH_VARARGS,
     "push(rows) -> bytes\n\nPushes whole rows (any number) in the layout of .mode; returns the coded\n"
     "bytes ready so far (a single-layer encoding writes each stripe as soon as\n"
     "its rows are in; others write everything at finish)."},
    {"finish", encoderFinish, METH_NOARGS,
     "finish() -> bytes\n\nEnds the image (with an open height: its NEWLEN marker) and returns the\n"
     "rest of the stream. Fewer rows than a known height raise JbigError."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kEncoderGetSet[] = {
    {"mode", encoderMode, nullptr, "Pillow mode of the rows pushed", nullptr},
    {"planes", encoderPlanes, nullptr, "bit planes coded", nullptr},
    {"rows", encoderRows, nullptr, "rows pushed so far", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no tp_new slot, so creation is inherited from object and encoderInit does the setup.
PyType_Slot kEncoderSlots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Encoder(mode, width, height=None, layers=0, best=False, *, planes=None, palette=None,\n"
                    "        template=None, mx=None, at=None, l0=None, gray=None, reset=False, threads=1,\n"
                    "        dpi=None, parallel=False)\n\n"
                    "A streaming JBIG encoder; the options are jbig.encode's. height None:\n"
                    "not known until finish(), which writes it in a NEWLEN marker.")},
    {Py_tp_init, reinterpret_cast<void*>(encoderInit)},
    {Py_tp_dealloc, reinterpret_cast<void*>(encoderDealloc)},
    {Py_tp_methods, kEncoderMethods},
    {Py_tp_getset, kEncoderGetSet},
    {0, nullptr},
};

PyType_Spec kEncoderSpec = {"jbig.Encoder", sizeof(EncoderObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                            kEncoderSlots};

}  // namespace

int addEncoderType(PyObject* module, ModuleState* state) {
    // The state keeps this reference; PyModule_AddObjectRef takes another for the module.
    state->encoderType = PyType_FromModuleAndSpec(module, &kEncoderSpec, nullptr);
    if (state->encoderType == nullptr) return -1;
    return PyModule_AddObjectRef(module, "Encoder", state->encoderType);
}

}  // namespace jbigpy
