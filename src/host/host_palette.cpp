// Palette services: install a palette into the bitmap's HostPixelStore, or
// the kernel's default palette for the store's depth.
//
// Default palette: 2^b entries with b = the store's bitsPerPixel, at most 8
// (a depth of 0 counts as 1). For 1 bit per pixel entry 0 is white and entry
// 1 black, as bi-level JBIG codes black as 1; for deeper stores it is a grey
// ramp from black (entry 0) to white (the last entry).
#include <cstring>

#include "jbig_host_kernel.h"

namespace jbig::host {
namespace {

constexpr uint32_t kMaxEntries = 256;
constexpr uint32_t kEntryBytes = 4;

void setEntry(HostPixelStore* store, uint32_t i, uint8_t grey) {
    uint8_t* e = store->palette + i * kEntryBytes;
    e[0] = e[1] = e[2] = grey;
    e[3] = 0;
}

}  // namespace
}  // namespace jbig::host

extern "C" {

// Keeps at most 256 entries (the store's capacity); colourCount tells how
// many were installed.
HOST_EXPORT int32_t hostSetPalette(HostBitmap* bitmap, const uint8_t* entries, int32_t count) {
    if (bitmap == nullptr || bitmap->kernelData == nullptr || count < 0 ||
        (entries == nullptr && count != 0))
        return -1;
    auto* store = static_cast<HostPixelStore*>(bitmap->kernelData);
    uint32_t n = uint32_t(count) < jbig::host::kMaxEntries ? uint32_t(count) : jbig::host::kMaxEntries;
    if (n != 0) std::memcpy(store->palette, entries, n * jbig::host::kEntryBytes);
    store->paletteCount = n;
    bitmap->colourCount = n;
    return 1;
}

HOST_EXPORT int32_t hostSetDefaultPalette(HostBitmap* bitmap) {
    if (bitmap == nullptr || bitmap->kernelData == nullptr) return -1;
    auto* store = static_cast<HostPixelStore*>(bitmap->kernelData);
    uint32_t bits = store->bitsPerPixel == 0 ? 1 : store->bitsPerPixel > 8 ? 8 : store->bitsPerPixel;
    uint32_t n = uint32_t(1) << bits;
    if (bits == 1) {
        jbig::host::setEntry(store, 0, 0xFF);
        jbig::host::setEntry(store, 1, 0x00);
    } else {
        for (uint32_t i = 0; i < n; ++i) jbig::host::setEntry(store, i, uint8_t(i * 255 / (n - 1)));
    }
    store->paletteCount = n;
    bitmap->colourCount = n;
    return 1;
}

}  // extern "C"
