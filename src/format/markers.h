// Marker segments, the NEWLEN scan and the palette comment.
#pragma once

#include <cstdint>

#include "format/bih.h"

namespace jbig {

inline constexpr uint8_t kEsc = 0xFF;
inline constexpr uint8_t kStuff = 0x00, kSdnorm = 0x02, kSdrst = 0x03, kAbort = 0x04,
                         kNewlen = 0x05, kAtmove = 0x06, kComment = 0x07;

// Bytes of the marker segment that begins with ESC `code` (ESC and code
// included), or 0 for a code that is no marker.
constexpr uint32_t markerSegmentBytes(uint8_t code) {
    switch (code) {
    case kStuff: case kSdnorm: case kSdrst: case kAbort: return 2;
    case kNewlen: case kComment: return 6;
    case kAtmove: return 8;
    default: return 0;
    }
}

// Position just past the marker segment at p, or the start of the next
// marker when p is inside protected data; null when the buffer ends first or
// the marker is not one this module can skip.
const uint8_t* skipMarker(const uint8_t* p, uint32_t n);

// The NEWLEN scan, fed the bytes after the header (and a private table) a
// block at a time by whoever reads the stream. It walks the segments looking
// only at markers: protected data is passed over to its next ESC, a
// COMMENT's content by its length. It stops at the first NEWLEN. The segment
// at the very start is examined like any other, so a NEWLEN right after the
// header (or after a private table or a palette comment) is found.
struct NewLenScan {
    enum State : uint8_t { kBetween, kData, kEscape, kCollect, kSkip, kDone };
    State state = kBetween;
    uint8_t code = 0;
    uint8_t fields[6] = {};
    uint32_t have = 0, need = 0;
    uint32_t skip = 0;
    int32_t result = 0;  // once done: 1 with `height` set, or 0
    uint32_t height = 0;
    uint64_t stripeEnds = 0;  // SDNORM and SDRST markers met before the answer

    // Takes the next n bytes; true once the scan has its answer.
    bool feed(const uint8_t* p, uint32_t n);
    // The answer once the stream has ended (or the scan is done): 1 (yd set
    // to the NEWLEN's value, or unchanged when there is none and the last
    // segment ends the stream) or 0 (no usable answer: ABORT, a NEWLEN of 0
    // or 0xFFFFFFFF, an unknown marker, data or a segment cut off by the end).
    int32_t answer(uint32_t* yd) const;

    void finish(int32_t r);
    void segmentCode(uint8_t c);
    void segmentFields();
    int32_t end() const;
};

// The scan over a whole stream held in memory (header included, as `bih`,
// its caller's parse, describes it): the answers of NewLenScan, or
// fltErrRead (-7) when the header claims more bytes before the stripes than
// there are.
// stripeEnds: null, or receives the stripe data entities that ended before
// the NEWLEN (or before the scan stopped).
int32_t scanBufferForNewLen(const Bih& bih, const uint8_t* stream, uint32_t size, uint32_t* yd,
                            uint64_t* stripeEnds = nullptr);
// The same for a caller that holds only the bytes (tests, tools): parses the header first.
int32_t scanBufferForNewLen(const uint8_t* stream, uint32_t size, uint32_t* yd, uint64_t* stripeEnds = nullptr);

// The height the stream's rows end at, as every entry point takes it: the
// header's YD, lowered by the first NEWLEN when OPTIONS has VLENGTH, or for
// an open height (0xFFFF, 0xFFFFFFFF) taken from that NEWLEN. Returns 1; for
// an open height also the scan's 0 or fltErrRead. A fixed height never fails
// here: a stream without a usable NEWLEN keeps it.
int32_t streamHeightInBuffer(const Bih& bih, const uint8_t* stream, uint32_t size, uint32_t* yd);
// The same for a caller that holds only the bytes: parses the header first.
int32_t streamHeightInBuffer(const uint8_t* stream, uint32_t size, uint32_t* yd);
// Whether the header lets a NEWLEN decide the height (open height or VLENGTH).
bool mayHaveNewLen(const Bih& bih);
// What a scan's result (and the height it found) makes of the header's
// height *yd, by the rules of streamHeightInBuffer.
int32_t applyNewLenScan(int32_t scan, uint32_t found, uint32_t* yd);

// Palette comment: ESC COMMENT, L (4 bytes), flag byte, "JBG", 4 x 2^P entry bytes.
inline constexpr uint32_t kCommentHeadSize = 6;  // ESC, COMMENT, 4 length bytes
inline constexpr uint32_t kPaletteHeadSize = 10;
inline constexpr uint32_t kPaletteFlagOffset = 6;
inline constexpr uint32_t kMaxPaletteEntries = 256;
inline bool isPaletteCommentHead(const uint8_t head[kPaletteHeadSize]) {
    return head[0] == kEsc && head[1] == kComment && head[7] == 'J' && head[8] == 'B' && head[9] == 'G';
}

// What a palette comment's head says, by the one rule every reader uses.
struct PaletteCommentFacts {
    uint32_t length;    // L: the bytes after the 6-byte segment head
    uint8_t flags;      // the flag byte
    uint32_t declared;  // entries L declares: (L - 4) / 4
    uint32_t entries;   // entries taken: the declared ones, at most 2^P and 256
    uint32_t rest;      // content bytes after the taken entries (skipped)
};

// Reads the head of a segment that may be a palette comment for P planes
// (P >= 1): true with *facts filled when the 10 bytes are a palette comment
// head whose L holds at least the flag byte and the tag; false otherwise.
inline bool readPaletteCommentHead(const uint8_t head[kPaletteHeadSize], uint32_t planes,
                                   PaletteCommentFacts* facts) {
    if (!isPaletteCommentHead(head)) return false;
    const uint32_t length = (uint32_t(head[2]) << 24) | (uint32_t(head[3]) << 16) | (uint32_t(head[4]) << 8) | head[5];
    if (length < kPaletteHeadSize - kCommentHeadSize) return false;
    const uint32_t content = length - (kPaletteHeadSize - kCommentHeadSize);
    uint32_t entries = content / 4;
    if (planes < 32 && entries > (uint32_t(1) << planes)) entries = uint32_t(1) << planes;
    if (entries > kMaxPaletteEntries) entries = kMaxPaletteEntries;
    *facts = PaletteCommentFacts{length, head[kPaletteFlagOffset], content / 4, entries, content - entries * 4};
    return true;
}

}  // namespace jbig
