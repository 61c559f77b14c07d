// Argument helpers for the extension's functions: whole numbers in a
// range, and a held buffer released on every path.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace jbigpy {

// *out = the int `value` when lo <= value <= hi; else ValueError (TypeError
// for a non-int) naming `what`, and false.
bool toUint32(PyObject* value, const char* what, uint32_t lo, uint32_t hi, uint32_t* out);

// A pixel limit: None or 0 for none, else a whole number up to 2^64 - 1;
// TypeError / ValueError naming `what` and false otherwise.
bool toPixelLimit(PyObject* value, const char* what, uint64_t* out);

// (width, height) of 1 .. 2^32 - 1 each.
bool toSize(PyObject* value, uint32_t* width, uint32_t* height);

// Releases a Py_buffer filled by "y*" when it goes out of scope.
struct HeldBuffer {
    Py_buffer view{};
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (view.obj != nullptr) PyBuffer_Release(&view);
    }
    const uint8_t* data() const { return static_cast<const uint8_t*>(view.buf); }
    size_t size() const { return size_t(view.len); }
};

}  // namespace jbigpy
