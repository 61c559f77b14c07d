// Marker segments: stepping over them in a buffer, and the whole-file scan
// for a NEWLEN that announces the height late.
#include "format/markers.h"

#include <cstring>

#include "format/bih.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {

// First position in [p, p + n) holding ESC, or null.
const uint8_t* findEsc(const uint8_t* p, uint32_t n) {
    return static_cast<const uint8_t*>(std::memchr(p, kEsc, n));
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

// Walks the segments after the header block by block, looking only at
// markers: protected data is passed over to its next ESC, a COMMENT's
// content by its length. It stops at the first NEWLEN. The segment at the
// very start is examined like any other, so a NEWLEN right after the header
// (or after a private table or a palette comment) is found.
struct NewLenWalk {
    enum State : uint8_t { kBetween, kData, kEsc, kCollect, kSkip, kDone };
    State state = kBetween;
    uint8_t code = 0;
    uint8_t fields[6] = {};
    uint32_t have = 0, need = 0;
    uint32_t skip = 0;
    int32_t result = 0;  // once done: 1 with `height` set, or 0
    uint32_t height = 0;

    void finish(int32_t r) {
        state = kDone;
        result = r;
    }
    void segmentCode(uint8_t c) {
        code = c;
        have = 0;
        switch (c) {
            case kStuff: state = kData; return;
            case kSdnorm:
            case kSdrst: state = kBetween; return;
            case kNewlen:
            case kComment: need = 4; state = kCollect; return;
            case kAtmove: need = 6; state = kCollect; return;
            default: finish(0); return;  // ABORT, or a marker this module cannot step over
        }
    }
    void segmentFields() {
        if (code == kNewlen) {
            const uint32_t value = readBe32(fields);
            if (!usableNewHeight(value)) return finish(0);
            height = value;
            return finish(fltSuccess);
        }
        if (code == kComment) {
            skip = readBe32(fields);
            state = skip != 0 ? kSkip : kBetween;
            return;
        }
        state = kBetween;  // ATMOVE
    }
    // Takes the next n bytes; true once the walk has its answer.
    bool feed(const uint8_t* p, uint32_t n) {
        uint32_t i = 0;
        while (i < n && state != kDone) {
            switch (state) {
                case kBetween:
                case kData: {
                    const uint8_t* esc = findEsc(p + i, n - i);
                    if (esc == nullptr) {
                        state = kData;
                        i = n;
                    } else {
                        i = uint32_t(esc - p) + 1;
                        state = kEsc;
                    }
                    break;
                }
                case kEsc: segmentCode(p[i++]); break;
                case kCollect:
                    fields[have++] = p[i++];
                    if (have == need) segmentFields();
                    break;
                case kSkip: {
                    const uint32_t take = skip < n - i ? skip : n - i;
                    skip -= take;
                    i += take;
                    if (skip == 0) state = kBetween;
                    break;
                }
                case kDone: break;
            }
        }
        return state == kDone;
    }
    // The answer at the end of the stream: no NEWLEN is 1 only when the last
    // segment ends the stream; data or a segment cut off gives 0.
    int32_t end() const {
        if (state == kDone) return result;
        return state == kBetween ? fltSuccess : 0;
    }
};

int32_t walkResult(const NewLenWalk& walk, uint32_t* yd) {
    const int32_t r = walk.end();
    if (r == fltSuccess && walk.state == NewLenWalk::kDone) *yd = walk.height;
    return r;
}

inline constexpr int32_t kScanBlockSize = 4096;

}  // namespace

int32_t scanForNewLen(int32_t handle, uint32_t* yd) {
    const int32_t size = hostSeek(handle, 0, hostSeekEnd);
    if (size < 0) return fltErrRead;
    if (hostSeek(handle, 0, hostSeekSet) != 0) return fltErrRead;
    if (uint32_t(size) < kBihSize) return 0;
    uint8_t header[kBihSize];
    if (hostRead(handle, header, int32_t(kBihSize)) != int32_t(kBihSize)) return fltErrRead;
    const uint32_t start = stripeDataOffset(header[19]);
    if (start >= uint32_t(size)) return fltErrRead;
    if (hostSeek(handle, int32_t(start), hostSeekSet) != int32_t(start)) return fltErrRead;
    NewLenWalk walk;
    uint8_t block[kScanBlockSize];
    for (uint32_t left = uint32_t(size) - start; left > 0;) {
        const int32_t want = left < uint32_t(kScanBlockSize) ? int32_t(left) : kScanBlockSize;
        if (hostRead(handle, block, want) != want) return fltErrRead;
        left -= uint32_t(want);
        if (walk.feed(block, uint32_t(want))) break;
    }
    return walkResult(walk, yd);
}

int32_t scanBufferForNewLen(const uint8_t* stream, uint32_t size, uint32_t* yd) {
    if (stream == nullptr || size < kBihSize) return 0;
    const uint32_t start = stripeDataOffset(stream[19]);
    if (start >= size) return fltErrRead;
    NewLenWalk walk;
    walk.feed(stream + start, size - start);
    return walkResult(walk, yd);
}

namespace {

// What a scan result makes of the header's height. An open height (0xFFFF
// or 0xFFFFFFFF) takes the NEWLEN's value and fails with the scan. A fixed
// height is a height of its own: a NEWLEN (with VLENGTH) can only lower it,
// and a scan without a usable answer leaves it as it is.
int32_t applyScan(int32_t scan, uint32_t found, uint32_t* yd) {
    if (heightIsDeferred(*yd)) {
        if (scan == fltSuccess) *yd = found;
        return scan;
    }
    if (scan == fltSuccess && found < *yd) *yd = found;
    return fltSuccess;
}

bool mayHaveNewLen(const uint8_t header[kBihSize]) {
    return heightIsDeferred(readBe32(header + 8)) || (header[19] & kOptVLength) != 0;
}

}  // namespace

int32_t streamHeightInFile(int32_t handle, const uint8_t header[kBihSize], uint32_t* yd) {
    *yd = readBe32(header + 8);
    if (!mayHaveNewLen(header)) return fltSuccess;
    uint32_t found = *yd;
    const int32_t scan = scanForNewLen(handle, &found);
    return applyScan(scan, found, yd);
}

int32_t streamHeightInBuffer(const uint8_t* stream, uint32_t size, uint32_t* yd) {
    *yd = readBe32(stream + 8);
    if (!mayHaveNewLen(stream)) return fltSuccess;
    uint32_t found = *yd;
    const int32_t scan = scanBufferForNewLen(stream, size, &found);
    return applyScan(scan, found, yd);
}

}  // namespace jbig
