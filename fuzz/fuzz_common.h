// Shared pieces of the fuzz harnesses and of the seed generator: the layout of
// the parameter prefix that every harness input begins with, the per-input
// memory budget of the host kernel, leak checking through its live-block
// counter, and the geometry of the layer a decode delivers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/layers.h"
#include "format/markers.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig::fuzz {

// Live bytes the host kernel hands out per input: a header asking for more
// must fail with fltErrNoMemory instead of exhausting the machine.
inline constexpr uint64_t kMemoryBudget = 256ull << 20;

// Inputs whose delivered layer holds more than this many plane pixels are
// skipped: coded data a few bytes long can stand for a huge all-white image,
// and decoding it pixel by pixel proves nothing but the fuzzer's patience.
// Only the size of the output decides; what a stream costs beyond it is
// measured (checkCost), never guessed from the header.
inline constexpr uint64_t kPixelBudget = 1ull << 25;

// The cost budget of one call: decisions decoded (the decoder's work count)
// plus bytes obtained from the host kernel may be at most
// kCostPerPlanePixel x output plane pixels + kCostPerPixel x output pixels +
// kCostConstant. Output pixels are width x height of the delivered layer,
// plane pixels those times the planes: every plane is decoded, so the work
// grows with them. A decode within its bounds costs at most 4/3 decisions
// per plane pixel (lower layers a third more) and 4/3 / 8 bytes of layer
// buffers, so 2 leaves room without letting a layer or plane that is never
// delivered through; the host's rows in the caller's format (up to 4 bytes
// a pixel, with the conversion's own row) take the per-pixel share. The
// constant covers what does not grow with the output: context memory of
// 4096 bytes per plane and layer (32 planes x 256 layers = 32 MiB at most),
// rows of up to 65535 pixels per plane and the fixed blocks.
inline constexpr uint64_t kCostPerPlanePixel = 2;
inline constexpr uint64_t kCostPerPixel = 16;
inline constexpr uint64_t kCostConstant = 48ull << 20;

inline uint64_t costBudget(uint64_t outputPixels, uint32_t planes) {
    return kCostPerPlanePixel * outputPixels * (planes == 0 ? 1 : planes) + kCostPerPixel * outputPixels +
           kCostConstant;
}

// Fails the input when the call's work and the bytes the kernel handed out
// since beginInput exceed the budget for its output.
inline void checkCost(const char* entry, uint64_t work, uint64_t outputPixels, uint32_t planes) {
    const uint64_t bytes = hostTestTotalBytes();
    const uint64_t budget = costBudget(outputPixels, planes);
    if (work + bytes > budget) {
        std::fprintf(stderr,
                     "%s cost %llu decisions + %llu bytes allocated, over the budget of %llu for %llu output "
                     "pixels of %u planes\n",
                     entry, static_cast<unsigned long long>(work), static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(budget), static_cast<unsigned long long>(outputPixels), planes);
        std::abort();
    }
}

// Output buffers of the memory decoder larger than this are not allocated.
inline constexpr uint64_t kOutputBudget = 16ull << 20;

// Rows a delivered layer can have when the header leaves the height open:
// as many as 16-bit row numbers count.
inline constexpr uint32_t kMaxDeliveredRows = 65536;

// Reads the parameter prefix of an input; missing bytes read as 0.
struct ParamReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { uint16_t hi = u8(); return uint16_t((hi << 8) | u8()); }
    uint32_t u32() { uint32_t hi = u16(); return (hi << 16) | u16(); }
    const uint8_t* rest() const { return data + (pos < size ? pos : size); }
    size_t restSize() const { return pos < size ? size - pos : 0; }
};

// Parameter prefixes, written by the seed generator and read by the harnesses.
// load_buffer: wanted height (int16, its absolute value is used), wanted
// width (u16), intake block size (u16, 0 = one piece), then the stream.
inline constexpr size_t kLoadBufferPrefix = 6;
// load_file: format selector (u8: 115, 270, 271), wanted width (u16), wanted
// height (u16), preview layers (int8), info wish width (u16), info wish
// height (u16), then the file.
inline constexpr size_t kLoadFilePrefix = 10;
// roundtrip: width (u16), height (u16), plane selector (u8), layer setting
// (u8), format selector (u8), image style (u8), image seed (u32), output
// slack (u8); nothing else is read.
inline constexpr size_t kRoundtripPrefix = 13;

inline int32_t formatFromSelector(uint8_t s) {
    static constexpr int32_t kFormats[3] = {fmtJbig, fmtJbigPlain, fmtJbigPlainLsb};
    return kFormats[s % 3];
}

// Plane counts the header test accepts.
inline constexpr uint8_t kPlaneCounts[12] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32};

// Starts an input: every control off, counters zero, the memory budget on.
inline void beginInput() {
    hostTestReset();
    hostTestLimitMemory(kMemoryBudget);
}

// Ends an input: every block the module obtained must be back.
inline void endInput(const char* entry) {
    uint64_t live = hostTestLiveBlocks();
    if (live != 0) {
        std::fprintf(stderr, "%s left %llu host blocks (%llu bytes) allocated\n", entry,
                     static_cast<unsigned long long>(live),
                     static_cast<unsigned long long>(hostTestLiveBytes()));
        std::abort();
    }
    hostTestReset();
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "harness check failed: %s\n", what);
    std::abort();
}

// Header fields the harnesses need, read straight from the 20 bytes.
struct HeaderView {
    uint8_t DL, D, P;
    uint32_t XD, YD, L0;
    uint8_t ORDER;
};

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline HeaderView viewHeader(const uint8_t* h) {
    return HeaderView{h[0], h[1], h[2], be32(h + 4), be32(h + 8), be32(h + 12), h[18]};
}

// Size of the layer a decode delivers for a wanted size, as the decoder
// set-up chooses it: the height rule first (layerCountFor), then lowered
// until the layer fits the wanted width and height. The rows delivered are
// P x ceil(width / 8) bytes long.
struct LayerGeometry {
    uint32_t layer;
    uint32_t width;
    uint32_t height;     // capped at kMaxDeliveredRows when the height is left open
    uint64_t rowBytes;
};

// A dimension after n halvings, each rounding up; 32 or more leave 1 of a
// non-zero size.
inline uint32_t halved(uint32_t v, uint32_t n) { return n >= 32 ? uint32_t(v != 0) : ceilShift(v, n); }

inline LayerGeometry deliveredLayer(const HeaderView& h, uint32_t wantedWidth, uint32_t wantedHeight) {
    uint32_t layer = 0;
    if (h.D > 0) {
        int32_t g = layerCountFor(double(h.YD), double(wantedHeight));
        if (g > int32_t(h.D)) g = h.D;
        if (g < 0) g = 0;
        layer = h.D - uint32_t(g);
        while (layer > 0 && (halved(h.XD, h.D - layer) > wantedWidth || halved(h.YD, h.D - layer) > wantedHeight))
            --layer;
    }
    uint32_t shift = h.D - layer;
    LayerGeometry g{};
    g.layer = layer;
    g.width = halved(h.XD, shift);
    // A height left open (0xFFFFFFFF, no NEWLEN seen) gives no bound: the
    // most rows a caller can plan for are those row numbers can count.
    uint32_t rows = halved(h.YD, shift);
    g.height = h.YD == 0xFFFFFFFFu && rows > kMaxDeliveredRows ? kMaxDeliveredRows : rows;
    g.rowBytes = uint64_t(h.P) * ((uint64_t(g.width) + 7) / 8);
    return g;
}

// Upper bound of the plane pixels a decode of this header can produce from
// streamBytes bytes of coded data. Input that runs out suspends the decoder,
// so every stripe completed needs its own two-byte stripe end; a deferred
// height therefore costs as many rows as those stripes hold.
inline bool decodeWorkFits(const HeaderView& h, size_t streamBytes) {
    double stripeRows = double(h.L0) * double(uint64_t(1) << (h.D > 40 ? 40 : h.D));
    double rows = double(streamBytes / 2 + 1) * stripeRows;
    double height = h.YD == 0xFFFFu ? double(0xFFFFFFFFu) : double(h.YD);
    if (rows > height) rows = height;
    double planes = h.P == 0 ? 1 : h.P;
    // Lower layers add at most a third of the top layer's pixels; every row
    // costs as much as some 64 pixels on its own.
    return (double(h.XD) + 64.0) * rows * planes * 4.0 / 3.0 <= double(kPixelBudget);
}

// True when the decode of this layer stays within the pixel budget.
inline bool outputFits(const HeaderView& h, const LayerGeometry& g) {
    return uint64_t(g.width) * g.height * (h.P == 0 ? 1 : h.P) <= kPixelBudget;
}

// The header with the height every entry point takes for it (a NEWLEN
// lowering a fixed height with VLENGTH, or stating an open one); the
// header's own when the stream gives no usable answer.
inline HeaderView viewStream(const uint8_t* stream, size_t size) {
    HeaderView h = viewHeader(stream);
    uint32_t yd = 0;
    if (size <= 0xFFFFFFFFu && streamHeightInBuffer(stream, uint32_t(size), &yd) == fltSuccess) h.YD = yd;
    return h;
}

// True when the bytes hold ESC and the code of a COMMENT, ATMOVE or NEWLEN.
inline bool hasFloatingMarker(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i] == 0xFF && p[i + 1] >= 0x05 && p[i + 1] <= 0x07) return true;
    return false;
}

// Bit mask of the bits of the last byte of a packed row that hold pixels.
inline uint8_t lastByteMask(uint64_t rowBits) {
    unsigned used = unsigned(rowBits % 8);
    return used == 0 ? 0xFF : uint8_t(0xFF << (8 - used));
}

}  // namespace jbig::fuzz
