/*
 * Replaces the C allocation functions with wrappers over glibc's __libc_ entry points, or provides
 * stubs that report counting as off when JBIG_BENCH_NO_HEAP_COUNTER is defined. The wrappers feed
 * two process-wide atomics: the live bytes and the highest value these reached since the last
 * reset. A measurement resets the peak to the live count, runs its work and then reads the peak,
 * so it also sees what other threads allocate meanwhile.
 */
#include "compare/alloc_counter.h"

#if defined(JBIG_BENCH_NO_HEAP_COUNTER)

namespace jbig::bench {

bool heapCounting() { return false; }
uint64_t heapLiveBytes() { return 0; }
void heapResetPeak() {}
uint64_t heapPeak() { return 0; }

}  // namespace jbig::bench

#else

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<uint64_t> liveBytes{0};
std::atomic<uint64_t> peakBytes{0};

void added(void* block) {
    if (block == nullptr) return;
    // fetch_add returns the count from before, so the block's size is added again to get the new
    // one.
    const uint64_t now = liveBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) +
                         malloc_usable_size(block);
    uint64_t peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored a value at
    // least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void removed(void* block) {
    if (block != nullptr) liveBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    added(block);
    return block;
}

void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    added(block);
    return block;
}

void* realloc(void* block, size_t size) {
    // The old size has to be read first, since the block may be gone after the call.
    const size_t old = block != nullptr ? malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, size);
    // A null result for a nonzero size leaves the old block allocated, so its bytes stay counted.
    if (moved != nullptr || size == 0) {
        liveBytes.fetch_sub(old, std::memory_order_relaxed);
        added(moved);
    }
    return moved;
}

void free(void* block) {
    // The size can be read just while the block is still allocated.
    removed(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    added(block);
    return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"

namespace jbig::bench {

bool heapCounting() { return true; }
uint64_t heapLiveBytes() { return liveBytes.load(std::memory_order_relaxed); }
void heapResetPeak() { peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }
uint64_t heapPeak() { return peakBytes.load(std::memory_order_relaxed); }

}  // namespace jbig::bench

#endif  // JBIG_BENCH_NO_HEAP_COUNTER
