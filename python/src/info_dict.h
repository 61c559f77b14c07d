// jbig.info's dictionary: what a stream's header and leading comments say,
// under the keys `jbig info --json` prints, and the Pillow mode a decode
// gives.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "jbig.h"

namespace jbigpy {

// A new dict; streamBytes < 0 leaves the "bytes" key out (a stream being
// fed). facts (null: none known) add "dpi" (x, y) when the stream carries a
// resolution and make marked grey + alpha "LA". Null with an exception set
// on failure.
PyObject* infoDict(const jbig_info& info, long long streamBytes, const jbig_comment_facts* facts = nullptr);

// The Pillow mode name a decode of these planes delivers.
const char* decodeModeName(const jbig_info& info, uint32_t planes, bool alpha = false);

}  // namespace jbigpy
