// Argument helpers.
#include "py_args.h"

namespace jbigpy {

// Turns Python arguments into fixed-width C integers, returning false with a Python exception set
// when one is unusable. Each output is written only once its own value has passed. toSize sends
// both tuple items through toUint32, width first, so a bad height leaves *width already written.
bool toUint32(PyObject* value, const char* what, uint32_t lo, uint32_t hi, uint32_t* out) {
    // bool is a subclass of int, so without the second test True would pass as 1.
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(value)->tp_name);
        return false;
    }
    int overflow = 0;
    // An int beyond long long gives -1 with overflow set and no exception, so it reaches the
    // ValueError below, as a real -1 does.
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || v < (long long)lo || v > (long long)hi) {
        PyErr_Format(PyExc_ValueError, "%s must be %lu to %lu", what, (unsigned long)lo, (unsigned long)hi);
        return false;
    }
    *out = uint32_t(v);
    return true;
}

bool toPixelLimit(PyObject* value, const char* what, uint64_t* out) {
    if (value == Py_None) {
        *out = 0;
        return true;
    }
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or None, not %.100s", what, Py_TYPE(value)->tp_name);
        return false;
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(value);
    // 2^64 - 1 itself returns this same value, so only a pending exception marks failure.
    if (v == (unsigned long long)-1 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s must be 0 (no limit) to 2**64 - 1, or None", what);
        return false;
    }
    *out = uint64_t(v);
    return true;
}

bool toSize(PyObject* value, uint32_t* width, uint32_t* height) {
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
        PyErr_SetString(PyExc_TypeError, "size must be a (width, height) tuple");
        return false;
    }
    return toUint32(PyTuple_GET_ITEM(value, 0), "width", 1, UINT32_MAX, width) &&
           toUint32(PyTuple_GET_ITEM(value, 1), "height", 1, UINT32_MAX, height);
}

}  // namespace jbigpy
