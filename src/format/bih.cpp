// The 20-byte bi-level image header: parsing, the module's acceptance test
// and building the header of an encoding.
#include "format/bih.h"

#include "format/layers.h"
#include "jbig_filter.h"

namespace jbig {

Bih parseBih(const uint8_t bytes[kBihSize]) {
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

constexpr uint8_t kCompoundDocumentSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Plane counts the module accepts.
constexpr bool acceptedPlaneCount(uint8_t p) {
    return (p >= 1 && p <= 8) || p == 12 || p == 16 || p == 24 || p == 32;
}

bool bothZero(const uint8_t* pair) { return pair[0] == 0 && pair[1] == 0; }

// Tests 5 to 7: a size field (L0, XD, YD) either fits 16 bits or is exactly
// 0xFFFFFFFF; the low-half tests that follow refuse 0.
bool sizeFieldHighHalfAccepted(const uint8_t* field) {
    return bothZero(field) || readBe32(field) == 0xFFFFFFFFu;
}

}  // namespace

int32_t validateBih(const uint8_t bytes[kBihSize]) {
    bool signature = true;
    for (uint32_t i = 0; i < 8; ++i) signature = signature && bytes[i] == kCompoundDocumentSignature[i];
    if (signature) return fltErrBadFormat;
    if (bytes[3] != 0) return fltErrBadFormat;
    // Only ILEAVE and SMID in a layered stream; HITOLO and SEQ are refused
    // there, while a single-layer stream (D = DL), where they change no
    // layer order, may carry them. The upper four bits are always 0.
    if ((bytes[18] & 0xF0) != 0) return fltErrBadFormat;
    if ((bytes[18] & (kOrderHiToLo | kOrderSeq)) != 0 && bytes[1] != bytes[0]) return fltErrBadFormat;
    if ((bytes[19] & 0x80) != 0) return fltErrBadFormat;
    if (!sizeFieldHighHalfAccepted(bytes + 12)) return fltErrBadFormat;  // L0
    if (!sizeFieldHighHalfAccepted(bytes + 4)) return fltErrBadFormat;   // XD
    if (!sizeFieldHighHalfAccepted(bytes + 8)) return fltErrBadFormat;   // YD
    if (bothZero(bytes + 6)) return fltErrBadFormat;
    if (bothZero(bytes + 10)) return fltErrBadFormat;
    if (bothZero(bytes + 14)) return fltErrBadFormat;
    if (bytes[2] == 0) return fltErrBadFormat;
    if (bytes[1] < bytes[0]) return fltErrBadFormat;
    // Bits 8..15 of YD against those of L0; L0 0xFFFFFFFF (one stripe, as
    // the module's own encoders write it) holds any height.
    if (bytes[10] < bytes[14] && readBe32(bytes + 12) != kSingleStripe) return fltErrBadFormat;
    if (!acceptedPlaneCount(bytes[2])) return fltErrBadFormat;
    // Values no stream can be decoded with, refused here too so that the
    // information entry points refuse what both load paths refuse: an AT
    // offset beyond the 127 pixels the templates reach, and the two loop
    // orders that do not exist (ORDER & 7 = 1, SMID alone, and 7).
    if (bytes[16] > kMaxAtOffset) return fltErrBadFormat;
    const uint8_t loops = bytes[18] & 7;
    if (loops == kOrderSmid || loops == (kOrderSeq | kOrderIleave | kOrderSmid)) return fltErrBadFormat;
    return fltSuccess;
}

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
