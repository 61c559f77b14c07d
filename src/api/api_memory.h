// The library's own allocations (through the core's memory: the caller's
// allocator in place for the call, else the host kernel's memory services
// compiled into the library) and a growable byte buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "format/core_memory.h"

namespace jbig::api {

// A new T (value-initialised), or null.
template <class T>
T* createObject() {
    void* block = coreAlloc(uint32_t(sizeof(T)));
    return block != nullptr ? new (block) T{} : nullptr;
}

template <class T>
void destroyObject(T* object) {
    if (object == nullptr) return;
    object->~T();
    coreFree(object);
}

// count bytes, or null (also when count does not fit one 32-bit request).
inline uint8_t* allocBytes(uint64_t count) {
    if (count == 0 || count > 0xFFFFFFFFu) return nullptr;
    return static_cast<uint8_t*>(coreAlloc(uint32_t(count)));
}

inline void freeBytes(uint8_t*& block) {
    coreFree(block);
    block = nullptr;
}

// Bytes appended at the end; capacity doubles.
struct GrowBuffer {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;
};

// Room for `more` bytes after size; false when it cannot be had.
inline bool reserveMore(GrowBuffer& b, uint64_t more) {
    if (more <= b.capacity - b.size) return true;
    const uint64_t need = b.size + more;
    if (need < b.size || need > 0xFFFFFFFFu) return false;
    uint64_t cap = b.capacity < 256 ? 256 : b.capacity;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFu) cap = 0xFFFFFFFFu;
    auto* bigger = static_cast<uint8_t*>(coreResize(b.data, uint32_t(b.size), uint32_t(cap)));
    if (bigger == nullptr) return false;
    b.data = bigger;
    b.capacity = cap;
    return true;
}

inline bool append(GrowBuffer& b, const void* bytes, uint64_t count) {
    if (count == 0) return true;
    if (!reserveMore(b, count)) return false;
    std::memcpy(b.data + b.size, bytes, count);
    b.size += count;
    return true;
}

inline void release(GrowBuffer& b) {
    freeBytes(b.data);
    b.size = b.capacity = 0;
}

}  // namespace jbig::api
