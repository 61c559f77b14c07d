// Marker segments: stepping over them in a buffer, and the whole-file scan
// for a NEWLEN that announces the height late.
#include "format/markers.h"

#include "format/bih.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {

// First position in [p, p + n) holding ESC, or null.
const uint8_t* findEsc(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] == kEsc) return p + i;
    return nullptr;
}

// Next marker at or after p inside protected data, ESC STUFF pairs skipped.
const uint8_t* nextMarkerInData(const uint8_t* p, uint32_t n) {
    for (;;) {
        while (p[0] == kEsc && p[1] == kStuff) {
            p += 2;
            n -= 2;
            if (n < 2) return nullptr;
        }
        // Only the first n - 1 bytes: an ESC needs its code byte behind it.
        const uint8_t* esc = findEsc(p, n - 1);
        if (esc == nullptr) return nullptr;
        n -= uint32_t(esc - p);
        p = esc;
        if (p[1] != kStuff) return p;
    }
}

}  // namespace

const uint8_t* skipMarker(const uint8_t* p, uint32_t n) {
    if (n < 2) return nullptr;
    if (p[0] != kEsc || p[1] == kStuff) return nextMarkerInData(p, n);
    switch (p[1]) {
        case kSdnorm:
        case kSdrst:
        case kAbort: return p + 2;
        case kNewlen: return n < 6 ? nullptr : p + 6;
        case kAtmove: return n < 8 ? nullptr : p + 8;
        case kComment: {
            if (n < 6) return nullptr;
            // Compared as counts, so a length near 2^32 cannot wrap the position.
            uint32_t length = readBe32(p + 2);
            return n - 6 < length ? nullptr : p + 6 + length;
        }
        default: return nullptr;
    }
}

namespace {

// The heights a NEWLEN may announce: 0 is no image and 0xFFFFFFFF would
// leave the height as unknown as before; both are no usable answer.
bool usableNewHeight(uint32_t yd) { return yd != 0 && yd != kUnknownHeight32; }

// Walks the segments from `start`; 1 with *yd set (or unchanged when the
// stream holds no NEWLEN), 0 when the stream gives no usable answer.
int32_t findNewLen(const uint8_t* start, const uint8_t* end, uint32_t* yd) {
    const uint8_t* p = start;
    for (;;) {
        p = skipMarker(p, uint32_t(end - p));
        if (p == nullptr) return 0;
        if (p == end) return fltSuccess;
        if (p[0] != kEsc || end - p < 2) continue;  // data, or a lone ESC the next step refuses
        if (p[1] == kAbort) return 0;
        if (p[1] == kNewlen) {
            if (end - p < 6) return 0;
            uint32_t value = readBe32(p + 2);
            if (!usableNewHeight(value)) return 0;
            *yd = value;
            return fltSuccess;
        }
    }
}

}  // namespace

int32_t scanForNewLen(int32_t handle, uint32_t* yd) {
    const int32_t size = hostSeek(handle, 0, hostSeekEnd);
    if (size < 0) return fltErrRead;
    if (hostSeek(handle, 0, hostSeekSet) != 0) return fltErrRead;
    if (uint32_t(size) < kBihSize) return 0;
    auto* file = static_cast<uint8_t*>(hostAlloc(uint32_t(size)));
    if (file == nullptr) return 0;
    const int32_t result =
        hostRead(handle, file, size) != size ? fltErrRead : scanBufferForNewLen(file, uint32_t(size), yd);
    hostFree(file);
    return result;
}

int32_t scanBufferForNewLen(const uint8_t* stream, uint32_t size, uint32_t* yd) {
    if (stream == nullptr || size < kBihSize) return 0;
    const uint32_t start = stripeDataOffset(stream[19]);
    if (start >= size) return fltErrRead;
    return findNewLen(stream + start, stream + size, yd);
}

}  // namespace jbig
