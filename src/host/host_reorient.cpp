// Row-order change of a HostPixelStore: a bottom-up store (orientation other
// than 1) is flipped so that its first row is the top one, or the reverse.
#include <algorithm>

#include "jbig_host_kernel.h"

extern "C" {

// Flips the rows in place when the store's row order differs from the one
// asked for, then records the new orientation in the store and the bitmap.
HOST_EXPORT int32_t hostReorient(int32_t /*reserved*/, HostBitmap* bitmap, void* kernelData,
                                 int32_t orientation) {
    if (bitmap == nullptr) return -1;
    auto* store = static_cast<HostPixelStore*>(kernelData != nullptr ? kernelData : bitmap->kernelData);
    if (store == nullptr) return -1;
    bool isTopDown = store->orientation == 1;
    bool wantTopDown = orientation == 1;
    if (isTopDown != wantTopDown && store->height > 1) {
        if (store->pixels == nullptr) return -1;
        uint8_t* top = store->pixels;
        uint8_t* bottom = store->pixels + size_t(store->height - 1) * store->stride;
        for (; top < bottom; top += store->stride, bottom -= store->stride)
            std::swap_ranges(top, top + store->stride, bottom);
    }
    store->orientation = uint32_t(orientation);
    bitmap->orientation = uint32_t(orientation);
    return 1;
}

}  // extern "C"
