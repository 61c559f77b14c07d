// Probability estimation of the adaptive arithmetic coder: the 113-state
// table (LSZ, NMPS, NLPS with SWTCH in bit 7) and the four 256-entry tables
// indexed by a whole context state byte (bit 7 MPS, bits 0-6 state index).
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr int kStateCount = 113;

// LPS interval size Qe of each state.
inline constexpr uint16_t LSZ[kStateCount] = {
    0x5a1d, 0x2586, 0x1114, 0x080b, 0x03d8, 0x01da, 0x00e5, 0x006f, 0x0036, 0x001a,  //   0
    0x000d, 0x0006, 0x0003, 0x0001, 0x5a7f, 0x3f25, 0x2cf2, 0x207c, 0x17b9, 0x1182,  //  10
    0x0cef, 0x09a1, 0x072f, 0x055c, 0x0406, 0x0303, 0x0240, 0x01b1, 0x0144, 0x00f5,  //  20
    0x00b7, 0x008a, 0x0068, 0x004e, 0x003b, 0x002c, 0x5ae1, 0x484c, 0x3a0d, 0x2ef1,  //  30
    0x261f, 0x1f33, 0x19a8, 0x1518, 0x1177, 0x0e74, 0x0bfb, 0x09f8, 0x0861, 0x0706,  //  40
    0x05cd, 0x04de, 0x040f, 0x0363, 0x02d4, 0x025c, 0x01f8, 0x01a4, 0x0160, 0x0125,  //  50
    0x00f6, 0x00cb, 0x00ab, 0x008f, 0x5b12, 0x4d04, 0x412c, 0x37d8, 0x2fe8, 0x293c,  //  60
    0x2379, 0x1edf, 0x1aa9, 0x174e, 0x1424, 0x119c, 0x0f6b, 0x0d51, 0x0bb6, 0x0a40,  //  70
    0x5832, 0x4d1c, 0x438e, 0x3bdd, 0x34ee, 0x2eae, 0x299a, 0x2516, 0x5570, 0x4ca9,  //  80
    0x44d9, 0x3e22, 0x3824, 0x32b4, 0x2e17, 0x56a8, 0x4f46, 0x47e5, 0x41cf, 0x3c3d,  //  90
    0x375e, 0x5231, 0x4c0f, 0x4639, 0x415e, 0x5627, 0x50e7, 0x4b85, 0x5597, 0x504f,  // 100
    0x5a10, 0x5522, 0x59eb,                                                          // 110
};

// State index after coding an MPS.
inline constexpr uint8_t NMPS[kStateCount] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,   //   0
    11,  12,  13,  13,  15,  16,  17,  18,  19,  20,   //  10
    21,  22,  23,  24,  25,  26,  27,  28,  29,  30,   //  20
    31,  32,  33,  34,  35,  9,   37,  38,  39,  40,   //  30
    41,  42,  43,  44,  45,  46,  47,  48,  49,  50,   //  40
    51,  52,  53,  54,  55,  56,  57,  58,  59,  60,   //  50
    61,  62,  63,  32,  65,  66,  67,  68,  69,  70,   //  60
    71,  72,  73,  74,  75,  76,  77,  78,  79,  48,   //  70
    81,  82,  83,  84,  85,  86,  87,  71,  89,  90,   //  80
    91,  92,  93,  94,  86,  96,  97,  98,  99,  100,  //  90
    93,  102, 103, 104, 99,  106, 107, 103, 109, 107,  // 100
    111, 109, 111,                                     // 110
};

// Bit 7: SWTCH (the MPS flips after an LPS in this state); bits 0-6: the
// state index after coding an LPS.
inline constexpr uint8_t kSwitch = 0x80;
inline constexpr uint8_t NLPS[kStateCount] = {
    kSwitch | 1,  14,  16,  18,  20,  23,  25,  28,  30,  33,  //   0
    35,  9,   10,  12,  kSwitch | 15, 36,  38,  39,  40,  42,  //  10
    43,  45,  46,  48,  49,  51,  52,  54,  56,  57,          //  20
    59,  60,  62,  63,  32,  33,  kSwitch | 37, 64,  65,  67, //  30
    68,  69,  70,  72,  73,  74,  75,  77,  78,  79,          //  40
    48,  50,  50,  51,  52,  53,  54,  55,  56,  57,          //  50
    58,  59,  61,  61,  kSwitch | 65, 80,  81,  82,  83,  84, //  60
    86,  87,  87,  72,  72,  74,  74,  75,  77,  77,          //  70
    kSwitch | 80, 88,  89,  90,  91,  92,  93,  86,  kSwitch | 88, 95,  //  80
    96,  97,  99,  99,  93,  kSwitch | 95, 101, 102, 103, 104,          //  90
    99,  105, 106, 107, 103, kSwitch | 105, 108, 109, 110, 111,         // 100
    kSwitch | 110, 112, kSwitch | 112,                                  // 110
};

// The state-byte rules: MPS successor keeps the MPS bit, LPS successor flips
// it exactly when the state's SWTCH is set.
constexpr uint8_t mpsSuccessor(uint8_t s) { return uint8_t((s & 0x80) | NMPS[s & 0x7F]); }
constexpr uint8_t lpsSuccessor(uint8_t s) { return uint8_t((s & 0x80) ^ NLPS[s & 0x7F]); }

// The fast-path tables, generated from the three arrays above. Bytes whose
// index bits are 113..127 never occur; their successors are 0.
struct FastPathTables {
    uint32_t lpsBit[256];
    uint8_t lpsNext[256];
    uint32_t mpsBit[256];
    uint8_t mpsNext[256];
};

constexpr FastPathTables buildFastPathTables() {
    FastPathTables t{};
    for (uint32_t s = 0; s < 256; ++s) {
        bool valid = (s & 0x7F) < uint32_t(kStateCount);
        t.lpsBit[s] = 1 - (s >> 7);
        t.mpsBit[s] = s >> 7;
        t.lpsNext[s] = valid ? lpsSuccessor(uint8_t(s)) : 0;
        t.mpsNext[s] = valid ? mpsSuccessor(uint8_t(s)) : 0;
    }
    return t;
}

inline constexpr FastPathTables kFastPathTables = buildFastPathTables();

// The LPS size by whole state byte (bit 7 the MPS), so that a coder finds it
// with one load and no mask; bytes whose index bits are 113..127 never occur
// and have size 0.
struct StateSizes {
    uint16_t lsz[256];
};

constexpr StateSizes buildStateSizes() {
    StateSizes t{};
    for (uint32_t s = 0; s < 256; ++s) t.lsz[s] = (s & 0x7F) < uint32_t(kStateCount) ? LSZ[s & 0x7F] : 0;
    return t;
}

inline constexpr StateSizes kStateSizes = buildStateSizes();
inline constexpr const uint16_t (&lszByState)[256] = kStateSizes.lsz;

// Fast-path tables, indexed by the raw state byte.
inline constexpr const uint32_t (&lpsBitByState)[256] = kFastPathTables.lpsBit;
inline constexpr const uint8_t (&lpsNextByState)[256] = kFastPathTables.lpsNext;
inline constexpr const uint32_t (&mpsBitByState)[256] = kFastPathTables.mpsBit;
inline constexpr const uint8_t (&mpsNextByState)[256] = kFastPathTables.mpsNext;

}  // namespace jbig
