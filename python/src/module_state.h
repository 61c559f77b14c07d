// The extension module jbig._jbig: its definition and per-module state (the
// exception class and the two streaming types), reached from module
// functions through the module and from methods through their type.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace jbigpy {

struct ModuleState {
    PyObject* error = nullptr;        // jbig.JbigError
    PyObject* decoderType = nullptr;  // jbig.Decoder
    PyObject* encoderType = nullptr;  // jbig.Encoder
};

extern PyModuleDef moduleDef;

ModuleState* stateOfModule(PyObject* module);
// The state of the module that defined an object's type (also for subclasses).
ModuleState* stateOfObject(PyObject* object);

// Adds the types to the module (called from its exec slot); -1 with an
// exception set on failure.
int addDecoderType(PyObject* module, ModuleState* state);
int addEncoderType(PyObject* module, ModuleState* state);

// The module-level functions.
PyObject* pyDecode(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* pyEncode(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* pyInfo(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace jbigpy
