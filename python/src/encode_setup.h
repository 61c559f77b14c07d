// The coding choices of jbig.encode and jbig.Encoder from their Python
// arguments: the pixel layout of the mode and the jbig_encode_params.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "jbig.h"
#include "pixel_layout.h"

namespace jbigpy {

// The Python arguments, as parsed (borrowed references; null = not given).
struct EncodeArgs {
    PyObject* mode = nullptr;
    PyObject* layers = nullptr;
    int best = 0;
    PyObject* planes = nullptr;
    PyObject* palette = nullptr;
    PyObject* templateLines = nullptr;
    PyObject* mx = nullptr;
    PyObject* at = nullptr;
    PyObject* l0 = nullptr;
    PyObject* gray = nullptr;
    int reset = 0;
    int parallel = 0;  // the stripes-in-parallel preset (jbig_encode_params.parallel)
    PyObject* threads = nullptr;  // threads the C library may use (None/absent: 1)
    PyObject* dpi = nullptr;  // a number or (x, y): resolution for our private comment
};

struct EncodeSetup {
    PixelLayout layout;
    jbig_encode_params params{};
    uint8_t palette[256][4] = {};  // params.palette points here when set
};

// Fills setup from args; false with a Python exception (TypeError or
// ValueError) for a bad argument. The C library checks the combination.
bool parseEncodeArgs(const EncodeArgs& args, EncodeSetup* setup);

}  // namespace jbigpy
