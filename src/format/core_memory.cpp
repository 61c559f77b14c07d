// The core's memory: the calling thread's allocator scope, or the host
// kernel's memory services.
#include "format/core_memory.h"

#include <cstring>

#include "jbig_host_kernel.h"

namespace jbig {

namespace {

// Set only while a library call with a caller's allocator runs on this
// thread; each thread has its own, so concurrent calls never meet.
thread_local const CoreAllocator* tCurrent = nullptr;

}  // namespace

MemoryScope::MemoryScope(const CoreAllocator* allocator) : previous_(tCurrent) { tCurrent = allocator; }

MemoryScope::~MemoryScope() { tCurrent = previous_; }

const CoreAllocator* currentAllocator() { return tCurrent; }

void* coreAlloc(uint32_t size) {
    const CoreAllocator* a = tCurrent;
    if (a == nullptr) return hostAlloc(size);
    return a->alloc(a->user, size != 0 ? size : 1);
}

void coreFree(void* block) {
    if (block == nullptr) return;
    const CoreAllocator* a = tCurrent;
    if (a == nullptr) {
        hostFree(block);
        return;
    }
    a->free(a->user, block);
}

void* coreResize(void* block, uint32_t oldSize, uint32_t size) {
    const CoreAllocator* a = tCurrent;
    if (block != nullptr && a != nullptr && a->realloc != nullptr) return a->realloc(a->user, block, size != 0 ? size : 1);
    void* fresh = coreAlloc(size);
    if (fresh == nullptr) return nullptr;
    if (block != nullptr) {
        std::memcpy(fresh, block, oldSize < size ? oldSize : size);
        coreFree(block);
    }
    return fresh;
}

}  // namespace jbig
