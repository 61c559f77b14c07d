// The 20-byte bi-level image header (BIH): field access, acceptance test and writing.
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr uint32_t kBihSize = 20;
inline constexpr uint32_t kPrivateDpTableSize = 1728;

// ORDER bits
inline constexpr uint8_t kOrderHiToLo = 0x08, kOrderSeq = 0x04, kOrderIleave = 0x02, kOrderSmid = 0x01;
// OPTIONS bits
inline constexpr uint8_t kOptLrlTwo = 0x40, kOptVLength = 0x20, kOptTpdOn = 0x10, kOptTpbOn = 0x08,
                         kOptDpOn = 0x04, kOptDpPriv = 0x02, kOptDpLast = 0x01;

inline constexpr uint32_t kUnknownHeight32 = 0xFFFFFFFFu;  // YD announced later by NEWLEN
inline constexpr uint32_t kUnknownHeight16 = 0xFFFFu;
inline constexpr uint8_t kMaxAtOffset = 127;                // largest MX a stream may have
inline constexpr uint32_t kSingleStripe = 0xFFFFFFFFu;     // L0 for one stripe

struct Bih {
    uint8_t DL, D, P;
    uint32_t XD, YD, L0;
    uint8_t MX, MY, ORDER, OPTIONS;
};

inline uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void writeBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

Bih parseBih(const uint8_t bytes[kBihSize]);
void serializeBih(const Bih& bih, uint8_t bytes[kBihSize]);  // ORDER & 0x0F, OPTIONS & 0x7F

inline bool heightIsDeferred(uint32_t yd) { return yd == kUnknownHeight32 || yd == kUnknownHeight16; }
// Offset of the first stripe data byte: 1748 with a private DP table, else 20.
inline uint32_t stripeDataOffset(uint8_t options) {
    return (options & 7) == 6 ? kBihSize + kPrivateDpTableSize : kBihSize;
}

// Returns 1 when the module accepts the header, else fltErrBadFormat (-9).
int32_t validateBih(const uint8_t bytes[kBihSize]);

// Header parameters of an encoding: XD and YD are derived from the full size
// and the number of halvings H (XD = ceilShift(width, H - D)).
struct BihParams {
    uint8_t DL, D, P;
    uint32_t width, height;
    uint8_t H;
    uint32_t L0;
    uint8_t MX, MY, ORDER, OPTIONS;
};
void buildBih(const BihParams& params, uint8_t out[kBihSize]);
// Builds the header into the first 20 bytes of out; returns 1.
int32_t writeBihMemory(uint8_t* out, const BihParams& params);

}  // namespace jbig
