// Palette conversion of a HostPixelStore, in place: every pixel becomes the
// index of the nearest given palette entry (squared RGB distance, first entry
// wins ties), packed at the requested depth, rows ceil(width x depth / 8)
// bytes long.
//
// Source pixels, by the store's bitsPerPixel:
// - 24 and 32: red, green, blue (and one ignored byte) per pixel;
// - 1 to 8: the store's palette index, or a grey level scaled to 0..255 when
//   the store is marked isGrey or has no palette;
// - 9 to 16: a grey level, of which the top 8 bits are used;
// - any other depth is refused (result -1, nothing changed).
// The converted rows must fit the store's buffer, which always holds for a
// source of at least the target depth; otherwise the result is -1 and the
// store is unchanged. The method word selects nothing: the conversion is
// always by nearest colour.
#include <cstdlib>
#include <cstring>

#include "jbig_host_kernel.h"
#include "packed_samples.h"

namespace jbig::host {
namespace {

struct Rgb {
    uint32_t r, g, b;
};

Rgb sourceColour(const HostPixelStore& store, const uint8_t* row, uint32_t x) {
    uint32_t bits = store.bitsPerPixel;
    if (bits == 24 || bits == 32) {
        const uint8_t* p = row + size_t(x) * (bits / 8);
        return {p[0], p[1], p[2]};
    }
    uint32_t v = readPackedSample(row, x, bits);
    if (bits > 8) {
        uint32_t grey = v >> (bits - 8);
        return {grey, grey, grey};
    }
    if (!store.isGrey && store.paletteCount != 0) {
        if (v >= store.paletteCount) return {0, 0, 0};
        const uint8_t* e = store.palette + v * 4;
        return {e[0], e[1], e[2]};
    }
    uint32_t grey = v * 255 / ((uint32_t(1) << bits) - 1);
    return {grey, grey, grey};
}

uint32_t nearestEntry(const Rgb& c, const uint8_t* entries, uint32_t first, uint32_t count) {
    uint32_t best = first;
    uint32_t bestDistance = UINT32_MAX;
    for (uint32_t i = first; i < first + count; ++i) {
        const uint8_t* e = entries + i * 4;
        int32_t dr = int32_t(c.r) - e[0], dg = int32_t(c.g) - e[1], db = int32_t(c.b) - e[2];
        uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

bool sourceDepthSupported(uint32_t bits) { return (bits >= 1 && bits <= 16) || bits == 24 || bits == 32; }

void updateBitmap(HostBitmap* bitmap, uint32_t bits, uint32_t stride, uint32_t colours) {
    if (bitmap == nullptr) return;
    bitmap->bitsPerPixel = bits;
    bitmap->bytesPerLine = stride;
    bitmap->colourCount = colours;
}

}  // namespace
}  // namespace jbig::host

extern "C" {

HOST_EXPORT int32_t hostConvertToPalette(HostBitmap* source, HostBitmap* target, void* kernelData,
                                         int32_t bitsPerPixel, uint32_t /*method*/,
                                         const uint8_t* entries, int32_t firstEntry,
                                         int32_t entryCount, int32_t /*reserved1*/,
                                         int32_t /*reserved2*/) {
    using namespace jbig::host;
    HostBitmap* owner = target != nullptr ? target : source;
    void* data = kernelData != nullptr ? kernelData : owner != nullptr ? owner->kernelData : nullptr;
    if (data == nullptr || entries == nullptr || bitsPerPixel < 1 || bitsPerPixel > 8 || firstEntry < 0 ||
        entryCount < 1 || int64_t(firstEntry) + entryCount > (int64_t(1) << bitsPerPixel))
        return -1;
    auto* store = static_cast<HostPixelStore*>(data);
    if (!sourceDepthSupported(store->bitsPerPixel) || (store->pixels == nullptr && store->height != 0))
        return -1;
    const uint32_t bits = uint32_t(bitsPerPixel);
    const uint64_t newStride64 = (uint64_t(store->width) * bits + 7) / 8;
    const uint64_t oldRowBits = uint64_t(store->width) * store->bitsPerPixel;
    if (newStride64 > store->stride || (oldRowBits + 7) / 8 > store->stride) return -1;
    const uint32_t newStride = uint32_t(newStride64);
    const uint32_t colours = uint32_t(firstEntry + entryCount);

    // Row y of the result lies at or before source row y and ends before
    // source row y + 1, so converting through one row buffer is safe in place.
    auto* rowOut = static_cast<uint8_t*>(std::malloc(newStride == 0 ? 1 : newStride));
    if (rowOut == nullptr) return -1;
    for (uint32_t y = 0; y < store->height; ++y) {
        const uint8_t* rowIn = store->pixels + size_t(y) * store->stride;
        std::memset(rowOut, 0, newStride);
        for (uint32_t x = 0; x < store->width; ++x) {
            uint32_t index = nearestEntry(sourceColour(*store, rowIn, x), entries, uint32_t(firstEntry),
                                          uint32_t(entryCount));
            uint64_t bitPos = uint64_t(x) * bits;
            uint32_t shift = 16 - uint32_t(bitPos % 8) - bits;  // bits placed in a 16-bit window
            uint32_t word = index << shift;
            rowOut[bitPos / 8] |= uint8_t(word >> 8);
            if ((word & 0xFF) != 0) rowOut[bitPos / 8 + 1] |= uint8_t(word);
        }
        std::memcpy(store->pixels + size_t(y) * newStride, rowOut, newStride);
    }
    std::free(rowOut);

    store->stride = newStride;
    store->bitsPerPixel = bits;
    std::memcpy(store->palette, entries, colours * 4);
    store->paletteCount = colours;
    store->isGrey = 0;
    updateBitmap(target, bits, newStride, colours);
    if (source != target) updateBitmap(source, bits, newStride, colours);
    return 1;
}

}  // extern "C"
