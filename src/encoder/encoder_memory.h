// Typed allocation through the host kernel for the encoder's working memory,
// with the byte count computed in 64 bits so that no size wraps.
#pragma once

#include <cstdint>

#include "jbig_host_kernel.h"

namespace jbig {

// count elements of T from hostAlloc, or null when the size does not fit the
// kernel's 32-bit request or the kernel has no memory.
template <class T>
T* allocArray(uint64_t count) {
    const uint64_t bytes = count * sizeof(T);
    if (count == 0 || bytes / sizeof(T) != count || bytes > 0xFFFFFFFFu) return nullptr;
    return static_cast<T*>(hostAlloc(static_cast<uint32_t>(bytes)));
}

// Frees a block from allocArray when present and clears the pointer.
template <class T>
void freeBlock(T*& block) {
    if (block != nullptr) {
        hostFree(const_cast<void*>(static_cast<const void*>(block)));
        block = nullptr;
    }
}

}  // namespace jbig
