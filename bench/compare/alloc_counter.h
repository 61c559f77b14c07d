// Heap accounting for the peer codecs: this program replaces malloc, calloc,
// realloc, free and the aligned allocators with wrappers around the C
// library's own allocator that keep the bytes live (as malloc_usable_size
// reports them) and their peak. libpng, libtiff and zlib allocate through
// these, as does anything else in the process.
#pragma once

#include <cstdint>

//
// Sanitizer builds keep their own allocator: there the wrappers are left out
// and heap figures are reported as unknown.
namespace jbig::bench {

bool heapCounting();
uint64_t heapLiveBytes();
void heapResetPeak();
uint64_t heapPeak();

// Peak heap bytes while fn() runs, beyond those live when it started; -1
// when the heap is not counted.
template <typename Fn>
int64_t heapPeakBytes(Fn&& fn) {
    if (!heapCounting()) {
        fn();
        return -1;
    }
    const uint64_t before = heapLiveBytes();
    heapResetPeak();
    fn();
    return int64_t(heapPeak() - before);
}

}  // namespace jbig::bench
