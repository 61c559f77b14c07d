// Typed decoder allocations through the core's memory, sizes computed in 64 bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "format/core_memory.h"

namespace jbig {

// count elements of T, zero-filled, or null when the size does not fit a
// 32-bit request or no memory can be had.
template <class T>
T* decoderAlloc(uint64_t count) {
    if (count == 0 || count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
    const uint32_t bytes = uint32_t(count * sizeof(T));
    void* block = coreAlloc(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return static_cast<T*>(block);
}

template <class T>
void decoderFree(T*& block) {
    if (block != nullptr) coreFree(const_cast<void*>(static_cast<const void*>(block)));
    block = nullptr;
}

}  // namespace jbig
