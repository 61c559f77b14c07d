// jbig.Decoder: the streaming decoder. feed() takes any number of bytes at a
// time and returns the rows (in Pillow's layout) that became complete;
// finish() says the stream has ended. Pull mode of jbig_decoder: the rows
// are taken out after every push, so the decoder holds only stripes.
// every_layer=True: one decoding hands out every layer up to the delivered
// one (jbig_decoder_create_layers); feed() returns (layer, row) pairs.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "info_dict.h"
#include "jbig.h"
#include "jbig_error.h"
#include "module_state.h"
#include "pixel_layout.h"
#include "py_args.h"

namespace jbigpy {
namespace {

// Header, a private DP table, a palette comment of 256 entries and our comment.
constexpr uint32_t kHeadKept = 20 + 1728 + 6 + 1030 + 6 + 256 + 6;

struct DecoderObject {
    PyObject_HEAD
    jbig_decoder* decoder;
    bool busy;      // a call runs without the interpreter lock
    bool headerIn;  // the 20 header bytes are in: image (the delivered layer's size) valid
    bool haveInfo;  // the leading comments are in too: info and layout final
    bool done;
    uint32_t rowsOut;
    uint64_t maxPixels;  // the pixel limit the decoder was made with, for messages
    jbig_info info;
    jbig_image image;
    PixelLayout layout;
    // every_layer: rows as the decoder handed them out (packed, any layer),
    // kept until the call that pushed them returns and converts them.
    bool everyLayer;
    std::vector<uint8_t>* layerRows;
    std::vector<uint32_t>* layerOfRow;  // the layer of each, in order
    // The stream's first bytes, for what our comment says beyond jbig_info
    // (grey + alpha: mode "LA").
    uint8_t head[kHeadKept];
    uint32_t headBytes;
};

// Runs without the interpreter lock: only copies.
int keepLayerRow(void* user, uint32_t layer, uint32_t, const uint8_t* pixels, size_t rowBytes) {
    auto* d = static_cast<struct DecoderObject*>(user);
    try {
        d->layerRows->insert(d->layerRows->end(), pixels, pixels + rowBytes);
        d->layerOfRow->push_back(layer);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

DecoderObject* asDecoder(PyObject* self) { return reinterpret_cast<DecoderObject*>(self); }

int decoderInit(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer", "max_pixels", "every_layer", "threads", nullptr};
    PyObject* layerArg = Py_None;
    PyObject* limitArg = nullptr;
    int everyLayer = 0;
    PyObject* threadsArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$OpO:Decoder", const_cast<char**>(keywords), &layerArg,
                                     &limitArg, &everyLayer, &threadsArg))
        return -1;
    DecoderObject* d = asDecoder(self);
    if (d->decoder != nullptr || d->busy) {
        PyErr_SetString(PyExc_RuntimeError, "Decoder.__init__ called twice");
        return -1;
    }
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    if (layerArg != Py_None && !toUint32(layerArg, "layer", 0, 255, &options.layer)) return -1;
    if (limitArg != nullptr && !toPixelLimit(limitArg, "max_pixels", &options.max_pixels)) return -1;
    if (threadsArg != nullptr && threadsArg != Py_None && !toUint32(threadsArg, "threads", 0, 256, &options.threads))
        return -1;
    d->maxPixels = options.max_pixels;
    int r;
    if (everyLayer) {
        d->layerRows = new (std::nothrow) std::vector<uint8_t>();
        d->layerOfRow = new (std::nothrow) std::vector<uint32_t>();
        if (d->layerRows == nullptr || d->layerOfRow == nullptr) {
            PyErr_NoMemory();
            return -1;
        }
        d->everyLayer = true;
        r = jbig_decoder_create_layers(&d->decoder, &options, keepLayerRow, d);
    } else {
        r = jbig_decoder_create(&d->decoder, &options, nullptr, nullptr);
    }
    if (r != JBIG_OK) {
        raiseJbigError(stateOfObject(self), r, "Decoder");
        return -1;
    }
    return 0;
}

void decoderDealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    DecoderObject* d = asDecoder(self);
    jbig_decoder_destroy(d->decoder);
    delete d->layerRows;
    delete d->layerOfRow;
    type->tp_free(self);
    Py_DECREF(type);
}

bool ready(DecoderObject* d) {
    if (d->decoder == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the Decoder was not initialised");
        return false;
    }
    if (d->busy) {
        PyErr_SetString(PyExc_RuntimeError, "the Decoder is in use by another thread");
        return false;
    }
    return true;
}

// Settles the stream information once it is final: when the comments right
// after the header are all in, or once rows come (the decoder has read past
// the comments then). The Pillow mode depends on the palette comment.
void settleInfo(DecoderObject* d, bool rowsCame) {
    if (d->haveInfo) return;
    jbig_info info;
    jbig_image image;
    if (jbig_decoder_info(d->decoder, &info, &image) != JBIG_OK) return;
    d->headerIn = true;
    d->image = image;
    if (!info.comments_complete && !rowsCame) return;
    d->info = info;
    jbig_comment_facts facts;
    std::memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    const bool alpha = jbig_probe_comment(d->head, d->headBytes, &facts) == JBIG_OK && facts.alpha != 0;
    d->layout = decodeLayout(info, image.planes, alpha);
    d->haveInfo = true;
}

// Takes every row the decoder holds, converted, into a new list (null with
// an exception on failure).
PyObject* takeLayerRows(DecoderObject* d, PyObject* list);

PyObject* takeRows(DecoderObject* d) {
    PyObject* list = PyList_New(0);
    if (list == nullptr) return nullptr;
    settleInfo(d, false);
    if (d->everyLayer) return takeLayerRows(d, list);
    if (!d->headerIn) return list;
    const size_t packedRow = d->image.row_bytes;
    const uint32_t batch = uint32_t(packedRow >= (1u << 20) ? 1 : (1u << 20) / packedRow);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[packedRow * batch]);
    if (!buffer) {
        Py_DECREF(list);
        return PyErr_NoMemory();
    }
    for (;;) {
        uint32_t rows = 0;
        int r = jbig_decoder_read_rows(d->decoder, buffer.get(), packedRow * batch, packedRow, batch, &rows, nullptr);
        if (r != JBIG_OK || rows == 0) break;
        settleInfo(d, true);
        const size_t outRow = pillowRowBytes(d->layout, d->image.width);
        for (uint32_t i = 0; i < rows; ++i) {
            PyObject* row = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(outRow));
            if (row == nullptr || (packedToPillow(d->layout, buffer.get() + size_t(i) * packedRow,
                                                  reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(row)), d->image.width),
                                   PyList_Append(list, row) < 0)) {
                Py_XDECREF(row);
                Py_DECREF(list);
                return nullptr;
            }
            Py_DECREF(row);
        }
        d->rowsOut += rows;
    }
    return list;
}

// every_layer: the rows handed out since the last call, as (layer, row)
// pairs in the layout of .mode at that layer's width.
PyObject* takeLayerRows(DecoderObject* d, PyObject* list) {
    if (d->layerOfRow->empty()) return list;
    settleInfo(d, true);
    jbig_info info{};
    jbig_decoder_info(d->decoder, &info, nullptr);
    size_t at = 0;
    for (uint32_t layer : *d->layerOfRow) {
        uint32_t width = 0, height = 0;
        jbig_layer_size(&info, layer, &width, &height);
        const size_t packedRow = jbig_row_bytes(width, d->image.planes);
        PyObject* row = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(pillowRowBytes(d->layout, width)));
        PyObject* pair = row != nullptr ? Py_BuildValue("(kN)", (unsigned long)layer, row) : nullptr;
        if (pair == nullptr || (packedToPillow(d->layout, d->layerRows->data() + at,
                                               reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(row)), width),
                                PyList_Append(list, pair) < 0)) {
            Py_XDECREF(pair);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(pair);
        at += packedRow;
        if (layer == d->image.layer) ++d->rowsOut;
    }
    d->layerRows->clear();
    d->layerOfRow->clear();
    return list;
}

// The rows taken after a push or finish with result r; on failure JbigError
// carries them as .rows, so none delivered is lost.
PyObject* rowsOrError(PyObject* self, int r, const char* what) {
    DecoderObject* d = asDecoder(self);
    PyObject* rows = takeRows(d);
    if (rows == nullptr || r >= 0) return rows;
    jbig_image image{};
    if (r == JBIG_ERR_TOO_LARGE && jbig_decoder_info(d->decoder, nullptr, &image) == JBIG_OK)
        raiseTooLarge(stateOfObject(self), what, image.width, image.height, image.planes, d->rowsOut, d->maxPixels);
    else
        raiseJbigError(stateOfObject(self), r, what);
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (value != nullptr) PyObject_SetAttrString(value, "rows", rows);
    Py_DECREF(rows);
    PyErr_Restore(type, value, trace);
    return nullptr;
}

PyObject* decoderFeed(PyObject* self, PyObject* args) {
    HeldBuffer data;
    if (!PyArg_ParseTuple(args, "y*:feed", &data.view)) return nullptr;
    DecoderObject* d = asDecoder(self);
    if (!ready(d)) return nullptr;
    if (d->headBytes < kHeadKept) {
        const size_t take = data.size() < kHeadKept - d->headBytes ? data.size() : kHeadKept - d->headBytes;
        std::memcpy(d->head + d->headBytes, data.data(), take);
        d->headBytes += uint32_t(take);
    }
    int r;
    d->busy = true;
    Py_BEGIN_ALLOW_THREADS
    r = jbig_decoder_push(d->decoder, data.data(), data.size(), nullptr);
    Py_END_ALLOW_THREADS
    d->busy = false;
    if (r == JBIG_DONE) d->done = true;
    return rowsOrError(self, r, "Decoder.feed");
}

PyObject* decoderFinish(PyObject* self, PyObject*) {
    DecoderObject* d = asDecoder(self);
    if (!ready(d)) return nullptr;
    int r;
    d->busy = true;
    Py_BEGIN_ALLOW_THREADS
    r = jbig_decoder_finish(d->decoder);
    Py_END_ALLOW_THREADS
    d->busy = false;
    if (r == JBIG_OK) d->done = true;
    return rowsOrError(self, r, "Decoder.finish");
}

PyObject* decoderMode(PyObject* self, void*) {
    DecoderObject* d = asDecoder(self);
    if (!d->haveInfo) Py_RETURN_NONE;
    return PyUnicode_FromString(modeName(d->layout.mode));
}

// The size of the delivered layer; the height None while a NEWLEN is awaited.
PyObject* decoderSize(PyObject* self, void*) {
    DecoderObject* d = asDecoder(self);
    if (!d->headerIn) Py_RETURN_NONE;
    jbig_image image;
    if (!d->busy && jbig_decoder_info(d->decoder, nullptr, &image) == JBIG_OK) d->image.height = image.height;
    if (d->image.height == JBIG_HEIGHT_UNKNOWN) return Py_BuildValue("(kO)", (unsigned long)d->image.width, Py_None);
    return Py_BuildValue("(kk)", (unsigned long)d->image.width, (unsigned long)d->image.height);
}

PyObject* decoderInfo(PyObject* self, void*) {
    DecoderObject* d = asDecoder(self);
    if (!d->haveInfo) Py_RETURN_NONE;
    jbig_info info = d->info;
    if (!d->busy) jbig_decoder_info(d->decoder, &info, nullptr);
    return infoDict(info, -1);
}

PyObject* decoderDone(PyObject* self, void*) { return PyBool_FromLong(asDecoder(self)->done); }
PyObject* decoderRows(PyObject* self, void*) { return PyLong_FromUnsignedLong(asDecoder(self)->rowsOut); }

PyMethodDef kDecoderMethods[] = {
    {"feed", decoderFeed, METH_VARARGS,
     "feed(data) -> list of rows\n\nPushes the next bytes of the stream (any number). Returns the rows that\n"
     "became complete, top to bottom, each bytes in the layout of .mode (with\n"
     "every_layer, (layer, bytes) pairs, layer by layer). A failure raises\n"
     "JbigError; the rows completed before it are in its .rows."},
    {"finish", decoderFinish, METH_NOARGS,
     "finish() -> list of rows\n\nSays the stream has ended: returns the last rows (of a stream with an open\n"
     "height) and raises JbigError when the image is not complete."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kDecoderGetSet[] = {
    {"mode", decoderMode, nullptr, "Pillow mode of the rows (None until the header is in)", nullptr},
    {"size", decoderSize, nullptr, "(width, height) of the delivered layer; height None until known", nullptr},
    {"info", decoderInfo, nullptr, "jbig.info's dict for the stream (None until the header is in)", nullptr},
    {"done", decoderDone, nullptr, "True once every row was delivered", nullptr},
    {"rows", decoderRows, nullptr, "rows returned so far", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kDecoderSlots[] = {
    {Py_tp_doc, const_cast<char*>("Decoder(layer=None, *, max_pixels=2**30, every_layer=False, threads=1): a\n"
                                  "streaming JBIG\n"
                                  "decoder; feed() it bytes, get rows. A delivered layer of more than max_pixels\n"
                                  "plane pixels (width x height x planes; with the height left open, the rows as\n"
                                  "they come)\n"
                                  "raises JbigError with code ERR_TOO_LARGE; None or 0: no limit. every_layer:\n"
                                  "one decoding hands out every resolution layer from 0 up to `layer`, each\n"
                                  "row as a (layer, bytes) pair, each layer's rows as its stripes complete\n"
                                  "(a layer's width and height: info['layers'][layer]). threads: as\n"
                                  "jbig.decode's.")},
    {Py_tp_init, reinterpret_cast<void*>(decoderInit)},
    {Py_tp_dealloc, reinterpret_cast<void*>(decoderDealloc)},
    {Py_tp_methods, kDecoderMethods},
    {Py_tp_getset, kDecoderGetSet},
    {0, nullptr},
};

PyType_Spec kDecoderSpec = {"jbig.Decoder", sizeof(DecoderObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                            kDecoderSlots};

}  // namespace

int addDecoderType(PyObject* module, ModuleState* state) {
    state->decoderType = PyType_FromModuleAndSpec(module, &kDecoderSpec, nullptr);
    if (state->decoderType == nullptr) return -1;
    return PyModule_AddObjectRef(module, "Decoder", state->decoderType);
}

}  // namespace jbigpy
