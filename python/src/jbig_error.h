// jbig.JbigError: a failure reported by the C library, with its result code
// (.code, a negative JBIG_ERR_* value) and jbig_strerror's message.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "module_state.h"

namespace jbigpy {

// Creates the exception class (a subclass of Exception) for the module.
PyObject* createErrorClass();

// Raises JbigError for `code`; `what` (may be null) names the call that
// failed. Returns null so callers can `return raiseJbigError(...)`.
PyObject* raiseJbigError(const ModuleState* state, int code, const char* what);

}  // namespace jbigpy
