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

// The header as parsed once, by the entry point that reads it; every later
// step (the acceptance test, the decoder's set-up) takes this record.
struct Bih {
    uint8_t DL = 0, D = 0, P = 0;
    uint32_t XD = 0, YD = 0, L0 = 0;
    uint8_t MX = 0, MY = 0, ORDER = 0, OPTIONS = 0;
    uint8_t reserved = 0;  // byte 3, which must be 0
};

inline uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void writeBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// The one reading of the 20 header bytes into the record; every decode
// calls it once and passes the record on.
Bih parseBih(const uint8_t bytes[kBihSize]);
#ifdef JBIG_COUNT_HEADER_PARSES
// Test builds only: how many times parseBih has run in this process, so that
// a test can show that an entry point reads the header once.
uint64_t headerParsesSoFar();
#endif
void serializeBih(const Bih& bih, uint8_t bytes[kBihSize]);  // ORDER & 0x0F, OPTIONS & 0x7F

inline bool heightIsDeferred(uint32_t yd) { return yd == kUnknownHeight32 || yd == kUnknownHeight16; }
// Offset of the first stripe data byte: 1748 with a private DP table, else 20.
inline uint32_t stripeDataOffset(uint8_t options) {
    return (options & 7) == 6 ? kBihSize + kPrivateDpTableSize : kBihSize;
}

// Who asks: the policy of the acceptance test.
enum class HeaderPolicy : uint8_t {
    // The module's entry points: sizes of 16 bits (or 0xFFFFFFFF), L0 against
    // YD, the plane counts the module handles, MX and the loop orders that
    // exist, and no compound document taken for a header.
    kModule,
    // The C library: every size T.82 allows; only what no stream can have
    // (byte 3, the upper bits of ORDER and OPTIONS, a zero size, DL > D).
    kLibrary,
};

// The one acceptance test of a parsed header, by the caller's policy:
// 1, or fltErrBadFormat (-9).
int32_t acceptHeader(const Bih& bih, HeaderPolicy policy);

// The module's test on the 20 bytes: acceptHeader(parseBih(bytes), kModule).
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
