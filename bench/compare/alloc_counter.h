// Heap accounting for the peer codecs: this program replaces malloc, calloc,
// realloc, free and the aligned allocators with wrappers around the C
// library's own allocator that keep the bytes live (as malloc_usable_size
// reports them) and their peak. libpng, libtiff and zlib allocate through
// these, as does anything else in the process.
#pragma once

#include <cstdint>

namespace jbig::bench {

uint64_t heapLiveBytes();

// Peak heap bytes while fn() runs, beyond those live when it started.
template <typename Fn>
int64_t heapPeakBytes(Fn&& fn);

void heapResetPeak();
uint64_t heapPeak();

template <typename Fn>
int64_t heapPeakBytes(Fn&& fn) {
    const uint64_t before = heapLiveBytes();
    heapResetPeak();
    fn();
    return int64_t(heapPeak() - before);
}

}  // namespace jbig::bench
