// A caller's options struct taken into the library: a struct of any size the
// library knows (its leading `size` field), the fields beyond the caller's
// size at their defaults, and the caller's allocator copied out of it.
#pragma once

#include <cstddef>

#include "format/core_memory.h"
#include "jbig.h"

namespace jbig::api {

// The allocator a call or an object works with: a copy of the caller's, or
// none (the C allocator through the host kernel's memory services).
struct CallerMemory {
    CoreAllocator allocator{};
    bool set = false;
    const CoreAllocator* get() const { return set ? &allocator : nullptr; }
};

// Sizes of the structs when the `size` field came in: the smallest a caller
// can hand over. Fields added since (the allocator the first of them) lie
// beyond and take their defaults when the caller's struct ends before them.
constexpr size_t kDecodeOptionsFirstSize = offsetof(jbig_decode_options, allocator);
constexpr size_t kEncodeParamsFirstSize = offsetof(jbig_encode_params, allocator);

// *chosen: the defaults (null `given`), or `given` as far as its size goes,
// with the rest at the defaults; chosen->allocator is cleared and its copy
// goes to *memory. False for a size the library does not know, or an
// allocator without malloc_fn or free_fn.
bool takeDecodeOptions(const jbig_decode_options* given, jbig_decode_options* chosen, CallerMemory* memory);
bool takeEncodeParams(const jbig_encode_params* given, jbig_encode_params* chosen, CallerMemory* memory);

}  // namespace jbig::api
