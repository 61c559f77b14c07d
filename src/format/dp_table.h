// The default deterministic-prediction table: 6912 entries (0, 1, or 2 =
// not determined) in four phase sections starting at 0, 256, 768 and 2816.
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr uint32_t kDpTableSize = 6912;
inline constexpr uint32_t kDpSection[4] = {0, 256, 768, 2816};

extern const uint8_t defaultDpTable[kDpTableSize];

}  // namespace jbig
