// Marker segments: stepping over them in a buffer, and the NEWLEN scan for
// a height announced late (fed by its caller, block by block).
#include "format/markers.h"

#include <cstring>

#include "format/bih.h"
#include "jbig_filter.h"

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

}  // namespace

void NewLenScan::finish(int32_t r) {
    state = kDone;
    result = r;
}

void NewLenScan::segmentCode(uint8_t c) {
    code = c;
    have = 0;
    switch (c) {
        case kStuff: state = kData; return;
        case kSdnorm:
        case kSdrst:
            ++stripeEnds;
            state = kBetween;
            return;
        case kNewlen:
        case kComment: need = 4; state = kCollect; return;
        case kAtmove: need = 6; state = kCollect; return;
        default: finish(0); return;  // ABORT, or a marker this module cannot step over
    }
}

void NewLenScan::segmentFields() {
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

bool NewLenScan::feed(const uint8_t* p, uint32_t n) {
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
                    state = kEscape;
                }
                break;
            }
            case kEscape: segmentCode(p[i++]); break;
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
int32_t NewLenScan::end() const {
    if (state == kDone) return result;
    return state == kBetween ? fltSuccess : 0;
}

int32_t NewLenScan::answer(uint32_t* yd) const {
    const int32_t r = end();
    if (r == fltSuccess && state == kDone) *yd = height;
    return r;
}

int32_t scanBufferForNewLen(const Bih& bih, const uint8_t* stream, uint32_t size, uint32_t* yd,
                            uint64_t* stripeEnds) {
    if (stream == nullptr || size < kBihSize) return 0;
    const uint32_t start = stripeDataOffset(bih.OPTIONS);
    if (start >= size) return fltErrRead;
    NewLenScan scan;
    scan.feed(stream + start, size - start);
    if (stripeEnds != nullptr) *stripeEnds = scan.stripeEnds;
    return scan.answer(yd);
}

int32_t scanBufferForNewLen(const uint8_t* stream, uint32_t size, uint32_t* yd, uint64_t* stripeEnds) {
    if (stream == nullptr || size < kBihSize) return 0;
    return scanBufferForNewLen(parseBih(stream), stream, size, yd, stripeEnds);
}

// What a scan result makes of the header's height. An open height (0xFFFF
// or 0xFFFFFFFF) takes the NEWLEN's value and fails with the scan. A fixed
// height is a height of its own: a NEWLEN (with VLENGTH) can only lower it,
// and a scan without a usable answer leaves it as it is.
int32_t applyNewLenScan(int32_t scan, uint32_t found, uint32_t* yd) {
    if (heightIsDeferred(*yd)) {
        if (scan == fltSuccess) *yd = found;
        return scan;
    }
    if (scan == fltSuccess && found < *yd) *yd = found;
    return fltSuccess;
}

bool mayHaveNewLen(const Bih& bih) { return heightIsDeferred(bih.YD) || (bih.OPTIONS & kOptVLength) != 0; }

int32_t streamHeightInBuffer(const Bih& bih, const uint8_t* stream, uint32_t size, uint32_t* yd) {
    *yd = bih.YD;
    if (!mayHaveNewLen(bih)) return fltSuccess;
    uint32_t found = *yd;
    const int32_t scan = scanBufferForNewLen(bih, stream, size, &found);
    return applyNewLenScan(scan, found, yd);
}

int32_t streamHeightInBuffer(const uint8_t* stream, uint32_t size, uint32_t* yd) {
    return streamHeightInBuffer(parseBih(stream), stream, size, yd);
}

}  // namespace jbig
