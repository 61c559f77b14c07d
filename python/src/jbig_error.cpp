// jbig.JbigError and raising it for a C library result code.
#include "jbig_error.h"

#include "jbig.h"

namespace jbigpy {

// Returns a new reference, or null with an exception set. The dict's entries become class
// attributes, so .code reads None on an instance that never had a code set.
PyObject* createErrorClass() {
    PyObject* dict = Py_BuildValue("{s:s,s:O}", "__doc__",
                                   "A JBIG stream could not be decoded or encoded.\n\n"
                                   ".code is the C library's result code (negative, one of "
                                   "jbig.ERR_*), str() its message.",
                                   "code", Py_None);
    if (dict == nullptr) return nullptr;
    // The text before the last dot becomes the class's module, and the null base means Exception.
    PyObject* cls = PyErr_NewException("jbig.JbigError", nullptr, dict);
    Py_DECREF(dict);
    return cls;
}

namespace {

// Raises JbigError(message) with .code; takes the message's reference.
PyObject* raiseWithMessage(const ModuleState* state, int code, PyObject* message) {
    // A null message means that building the text failed; that exception is already set and goes
    // through unchanged.
    if (message == nullptr) return nullptr;
    // The instance is built by hand, not left to PyErr_SetString, because .code has to be attached
    // before it is raised.
    PyObject* error = PyObject_CallOneArg(state->error, message);
    Py_DECREF(message);
    if (error == nullptr) return nullptr;
    PyObject* value = PyLong_FromLong(code);
    if (value == nullptr || PyObject_SetAttrString(error, "code", value) < 0) {
        // value may be null here if the int could not be made, hence the XDECREF; the exception
        // from the failed step stays set.
        Py_XDECREF(value);
        Py_DECREF(error);
        return nullptr;
    }
    Py_DECREF(value);
    // PyErr_SetObject takes its own reference to the instance, so ours is dropped afterwards.
    PyErr_SetObject(state->error, error);
    Py_DECREF(error);
    return nullptr;
}

}  // namespace

// With what "decode" the text is "decode: " followed by the library's message; with null it is
// that message alone. The result is null in either case, with an exception set.
PyObject* raiseJbigError(const ModuleState* state, int code, const char* what) {
    PyObject* message = what ? PyUnicode_FromFormat("%s: %s", what, jbig_strerror(code))
                             : PyUnicode_FromString(jbig_strerror(code));
    return raiseWithMessage(state, code, message);
}

PyObject* raiseTooLarge(const ModuleState* state, const char* what, uint32_t width, uint32_t height,
                        uint32_t planes, uint64_t rowsSoFar, uint64_t limit) {
    const char* reason = jbig_strerror(JBIG_ERR_TOO_LARGE);
    // Widened before multiplying, since two 32-bit sides can exceed 32 bits: 100000 x 100000 is
    // 10000000000. The open-height messages leave this number out, as the height is then only a
    // marker.
    const uint64_t pixels = uint64_t(width) * height;
    PyObject* message = nullptr;
    // The open height is tested first so that its marker is never printed as a size. For known
    // heights, 1000 x 2000 with 1 plane reports 2000000 pixels, and with 8 planes 16000000 plane
    // pixels.
    if (height == JBIG_HEIGHT_UNKNOWN && planes <= 1)
        message = PyUnicode_FromFormat("%s: %s: %lu pixels wide with the height left open, more than the "
                                       "limit of %llu pixels (max_pixels) after %llu rows",
                                       what, reason, (unsigned long)width, (unsigned long long)limit,
                                       (unsigned long long)rowsSoFar);
    else if (height == JBIG_HEIGHT_UNKNOWN)
        message = PyUnicode_FromFormat("%s: %s: %lu pixels wide x %lu planes with the height left open, more "
                                       "than the limit of %llu plane pixels (max_pixels) after %llu rows",
                                       what, reason, (unsigned long)width, (unsigned long)planes,
                                       (unsigned long long)limit, (unsigned long long)rowsSoFar);
    else if (planes <= 1)
        message = PyUnicode_FromFormat("%s: %s: %lu x %lu = %llu pixels, limit %llu (max_pixels)", what, reason,
                                       (unsigned long)width, (unsigned long)height, (unsigned long long)pixels,
                                       (unsigned long long)limit);
    else
        message = PyUnicode_FromFormat("%s: %s: %lu x %lu pixels x %lu planes = %llu plane pixels, limit %llu "
                                       "(max_pixels)",
                                       what, reason, (unsigned long)width, (unsigned long)height,
                                       (unsigned long)planes, (unsigned long long)(pixels * planes),
                                       (unsigned long long)limit);
    return raiseWithMessage(state, JBIG_ERR_TOO_LARGE, message);
}

}  // namespace jbigpy
