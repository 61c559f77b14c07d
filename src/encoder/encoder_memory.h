// Typed allocation through the core's memory for the encoder's working memory,
// with the byte count computed in 64 bits so that no size wraps.
#pragma once

#include <cstdint>

#include "format/core_memory.h"

namespace jbig {

// count elements of T from coreAlloc, or null when the size does not fit a
// 32-bit request or no memory can be had.
template <class T>
T* allocArray(uint64_t count) {
    const uint64_t bytes = count * sizeof(T);
    if (count == 0 || bytes / sizeof(T) != count || bytes > 0xFFFFFFFFu) return nullptr;
    return static_cast<T*>(coreAlloc(static_cast<uint32_t>(bytes)));
}

// Frees a block from allocArray when present and clears the pointer.
template <class T>
void freeBlock(T*& block) {
    if (block != nullptr) {
        coreFree(const_cast<void*>(static_cast<const void*>(block)));
        block = nullptr;
    }
}

}  // namespace jbig
