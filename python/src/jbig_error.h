// jbig.JbigError: a failure reported by the C library, with its result code
// (.code, a negative JBIG_ERR_* value) and jbig_strerror's message.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "module_state.h"

namespace jbigpy {

// Creates the exception class (a subclass of Exception) for the module.
PyObject* createErrorClass();

// Raises JbigError for `code`; `what` (may be null) names the call that
// failed. Returns null so callers can `return raiseJbigError(...)`.
PyObject* raiseJbigError(const ModuleState* state, int code, const char* what);

// Raises JbigError with code JBIG_ERR_TOO_LARGE and a message naming the
// size the stream asks for (width x height = pixels, or with 2 or more
// planes width x height x planes = plane pixels; for a height of
// JBIG_HEIGHT_UNKNOWN the width and the rows delivered) and the limit.
PyObject* raiseTooLarge(const ModuleState* state, const char* what, uint32_t width, uint32_t height,
                        uint32_t planes, uint64_t rowsSoFar, uint64_t limit);

}  // namespace jbigpy
