// The 20-byte bi-level image header: parsing, the module's acceptance test
// and building the header of an encoding.
#include "format/bih.h"

#include "format/layers.h"
#include "jbig_filter.h"

#ifdef JBIG_COUNT_HEADER_PARSES
#include <atomic>
#endif

namespace jbig {

#ifdef JBIG_COUNT_HEADER_PARSES
namespace {
std::atomic<uint64_t> headerParses{0};
}  // namespace
uint64_t headerParsesSoFar() { return headerParses.load(); }
#endif

Bih parseBih(const uint8_t bytes[kBihSize]) {
#ifdef JBIG_COUNT_HEADER_PARSES
    headerParses.fetch_add(1);
#endif
    Bih bih;
    bih.DL = bytes[0];
    bih.D = bytes[1];
    bih.P = bytes[2];
    bih.XD = readBe32(bytes + 4);
    bih.YD = readBe32(bytes + 8);
    bih.L0 = readBe32(bytes + 12);
    bih.MX = bytes[16];
    bih.MY = bytes[17];
    bih.ORDER = bytes[18];
    bih.OPTIONS = bytes[19];
    bih.reserved = bytes[3];
    return bih;
}

void serializeBih(const Bih& bih, uint8_t bytes[kBihSize]) {
    bytes[0] = bih.DL;
    bytes[1] = bih.D;
    bytes[2] = bih.P;
    bytes[3] = 0;
    writeBe32(bytes + 4, bih.XD);
    writeBe32(bytes + 8, bih.YD);
    writeBe32(bytes + 12, bih.L0);
    bytes[16] = bih.MX;
    bytes[17] = bih.MY;
    bytes[18] = bih.ORDER & 0x0F;
    bytes[19] = bih.OPTIONS & 0x7F;
}

namespace {

// The first eight bytes of a compound document (D0 CF 11 E0 A1 B1 1A E1) as
// the header's DL, D, P, byte 3 and XD read them.
constexpr bool isCompoundDocument(const Bih& b) {
    return b.DL == 0xD0 && b.D == 0xCF && b.P == 0x11 && b.reserved == 0xE0 && b.XD == 0xA1B11AE1u;
}

// Plane counts the module accepts.
constexpr bool acceptedPlaneCount(uint8_t p) {
    return (p >= 1 && p <= 8) || p == 12 || p == 16 || p == 24 || p == 32;
}

// Tests 5 to 7: a size field (L0, XD, YD) either fits 16 bits or is exactly
// 0xFFFFFFFF; the low-half tests that follow refuse 0.
constexpr bool sizeFieldHighHalfAccepted(uint32_t field) { return (field >> 16) == 0 || field == 0xFFFFFFFFu; }
constexpr bool lowHalfZero(uint32_t field) { return (field & 0xFFFF) == 0; }
constexpr uint32_t bits8to15(uint32_t field) { return (field >> 8) & 0xFF; }

int32_t acceptForModule(const Bih& b) {
    if (isCompoundDocument(b)) return fltErrBadFormat;
    if (b.reserved != 0) return fltErrBadFormat;
    // Only ILEAVE and SMID in a layered stream; HITOLO and SEQ are refused
    // there, while a single-layer stream (D = DL), where they change no
    // layer order, may carry them. The upper four bits are always 0.
    if ((b.ORDER & 0xF0) != 0) return fltErrBadFormat;
    if ((b.ORDER & (kOrderHiToLo | kOrderSeq)) != 0 && b.D != b.DL) return fltErrBadFormat;
    if ((b.OPTIONS & 0x80) != 0) return fltErrBadFormat;
    if (!sizeFieldHighHalfAccepted(b.L0)) return fltErrBadFormat;
    if (!sizeFieldHighHalfAccepted(b.XD)) return fltErrBadFormat;
    if (!sizeFieldHighHalfAccepted(b.YD)) return fltErrBadFormat;
    if (lowHalfZero(b.XD)) return fltErrBadFormat;
    if (lowHalfZero(b.YD)) return fltErrBadFormat;
    if (lowHalfZero(b.L0)) return fltErrBadFormat;
    if (b.P == 0) return fltErrBadFormat;
    if (b.D < b.DL) return fltErrBadFormat;
    // Bits 8..15 of YD against those of L0; L0 0xFFFFFFFF (one stripe, as
    // the module's own encoders write it) holds any height.
    if (bits8to15(b.YD) < bits8to15(b.L0) && b.L0 != kSingleStripe) return fltErrBadFormat;
    if (!acceptedPlaneCount(b.P)) return fltErrBadFormat;
    // Values no stream can be decoded with, refused here too so that the
    // information entry points refuse what both load paths refuse: an AT
    // offset beyond the 127 pixels the templates reach, and the two loop
    // orders that do not exist (ORDER & 7 = 1, SMID alone, and 7).
    if (b.MX > kMaxAtOffset) return fltErrBadFormat;
    const uint8_t loops = b.ORDER & 7;
    if (loops == kOrderSmid || loops == (kOrderSeq | kOrderIleave | kOrderSmid)) return fltErrBadFormat;
    return fltSuccess;
}

int32_t acceptForLibrary(const Bih& b) {
    if (b.reserved != 0 || (b.ORDER & 0xF0) != 0 || (b.OPTIONS & 0x80) != 0) return fltErrBadFormat;
    if (b.P == 0 || b.XD == 0 || b.YD == 0 || b.L0 == 0 || b.DL > b.D) return fltErrBadFormat;
    return fltSuccess;
}

}  // namespace

int32_t acceptHeader(const Bih& bih, HeaderPolicy policy) {
    switch (policy) {
        case HeaderPolicy::kModule: return acceptForModule(bih);
        case HeaderPolicy::kLibrary: return acceptForLibrary(bih);
    }
    return fltErrBadFormat;
}

int32_t validateBih(const uint8_t bytes[kBihSize]) { return acceptHeader(parseBih(bytes), HeaderPolicy::kModule); }

void buildBih(const BihParams& params, uint8_t out[kBihSize]) {
    const uint32_t droppedHalvings = uint32_t(params.H) - params.D;
    Bih bih{};
    bih.DL = params.DL;
    bih.D = params.D;
    bih.P = params.P;
    bih.XD = ceilShift(params.width, droppedHalvings);
    bih.YD = ceilShift(params.height, droppedHalvings);
    bih.L0 = params.L0;
    bih.MX = params.MX;
    bih.MY = params.MY;
    bih.ORDER = params.ORDER;
    bih.OPTIONS = params.OPTIONS;
    serializeBih(bih, out);
}

int32_t writeBihMemory(uint8_t* out, const BihParams& params) {
    buildBih(params, out);
    return fltSuccess;
}

}  // namespace jbig
