// Where the codec core's working memory comes from: the host kernel's memory
// services (the filter module, the tuned encoder's library), or the
// allocator a C library call has put in place on the calling thread for its
// duration (a caller's allocator). Every block the core obtains and frees
// goes through coreAlloc / coreFree, so a caller's allocator sees all of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jbig {

// A caller's allocator: the C library's jbig_allocator in the core's terms.
// realloc may be null (a block that grows is then obtained anew and copied).
struct CoreAllocator {
    void* (*alloc)(void* user, size_t size);
    void* (*realloc)(void* user, void* block, size_t size);
    void (*free)(void* user, void* block);
    void* user;
};

// Puts `allocator` (null: the host kernel's services) in place on this
// thread while the scope lives, and restores the one before (scopes nest: a
// row callback may call the library again with another allocator). A block
// must be freed under the allocator that gave it: every library entry point
// that may allocate or free opens a scope with the call's or the object's
// allocator. A thread the core starts for a call opens a scope with
// currentAllocator() of the thread that started it.
class MemoryScope {
public:
    explicit MemoryScope(const CoreAllocator* allocator);
    ~MemoryScope();
    MemoryScope(const MemoryScope&) = delete;
    MemoryScope& operator=(const MemoryScope&) = delete;

private:
    const CoreAllocator* previous_;
};

// The allocator in place on this thread, or null (the host kernel's).
const CoreAllocator* currentAllocator();

// size bytes (contents not cleared), or null.
void* coreAlloc(uint32_t size);
// Frees a block from coreAlloc or coreResize; null is allowed.
void coreFree(void* block);
// The block grown or shrunk to `size` bytes, its first min(oldSize, size)
// bytes kept, or null (the block then stays as it was).
void* coreResize(void* block, uint32_t oldSize, uint32_t size);

}  // namespace jbig
