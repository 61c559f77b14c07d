// Marker segments, the whole-file NEWLEN scan and the palette comment.
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr uint8_t kEsc = 0xFF;
inline constexpr uint8_t kStuff = 0x00, kSdnorm = 0x02, kSdrst = 0x03, kAbort = 0x04,
                         kNewlen = 0x05, kAtmove = 0x06, kComment = 0x07;

// Position just past the marker segment at p, or the start of the next
// marker when p is inside protected data; null when the buffer ends first or
// the marker is not one this module can skip.
const uint8_t* skipMarker(const uint8_t* p, uint32_t n);

// Scans the file after the header (and a private table) for the first
// NEWLEN, a block at a time, looking only at markers; 1 (yd set to the
// NEWLEN's value, or unchanged when there is none and the last segment ends
// the file), 0 (no usable answer: ABORT, a NEWLEN of 0 or 0xFFFFFFFF, an
// unknown marker, data or a segment cut off by the end) or fltErrRead (-7).
// Leaves the file positioned anywhere.
int32_t scanForNewLen(int32_t handle, uint32_t* yd);
// The same scan over a whole stream held in memory (header included).
int32_t scanBufferForNewLen(const uint8_t* stream, uint32_t size, uint32_t* yd);

// The height the stream's rows end at, as every entry point takes it: the
// header's YD, lowered by the first NEWLEN when OPTIONS has VLENGTH, or for
// an open height (0xFFFF, 0xFFFFFFFF) taken from that NEWLEN. Returns 1; for
// an open height also the scan's 0 or fltErrRead. A fixed height never fails
// here: a stream without a usable NEWLEN keeps it.
int32_t streamHeightInFile(int32_t handle, const uint8_t header[20], uint32_t* yd);
int32_t streamHeightInBuffer(const uint8_t* stream, uint32_t size, uint32_t* yd);

// Palette comment: ESC COMMENT, L (4 bytes), flag byte, "JBG", 4 x 2^P entry bytes.
inline constexpr uint32_t kPaletteHeadSize = 10;
inline bool isPaletteCommentHead(const uint8_t head[kPaletteHeadSize]) {
    return head[0] == kEsc && head[1] == kComment && head[7] == 'J' && head[8] == 'B' && head[9] == 'G';
}

}  // namespace jbig
