// jbig.JbigError and raising it for a C library result code.
#include "jbig_error.h"

#include "jbig.h"

namespace jbigpy {

PyObject* createErrorClass() {
    PyObject* dict = Py_BuildValue("{s:s,s:O}", "__doc__",
                                   "A JBIG stream could not be decoded or encoded.\n\n"
                                   ".code is the C library's result code (negative, one of "
                                   "jbig.ERR_*), str() its message.",
                                   "code", Py_None);
    if (dict == nullptr) return nullptr;
    PyObject* cls = PyErr_NewException("jbig.JbigError", nullptr, dict);
    Py_DECREF(dict);
    return cls;
}

PyObject* raiseJbigError(const ModuleState* state, int code, const char* what) {
    PyObject* message = what ? PyUnicode_FromFormat("%s: %s", what, jbig_strerror(code))
                             : PyUnicode_FromString(jbig_strerror(code));
    if (message == nullptr) return nullptr;
    PyObject* error = PyObject_CallOneArg(state->error, message);
    Py_DECREF(message);
    if (error == nullptr) return nullptr;
    PyObject* value = PyLong_FromLong(code);
    if (value == nullptr || PyObject_SetAttrString(error, "code", value) < 0) {
        Py_XDECREF(value);
        Py_DECREF(error);
        return nullptr;
    }
    Py_DECREF(value);
    PyErr_SetObject(state->error, error);
    Py_DECREF(error);
    return nullptr;
}

}  // namespace jbigpy
