// The default deterministic-prediction table: 6912 entries (0, 1, or 2 =
// not determined) in four phase sections starting at 0, 256, 768 and 2816.
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr uint32_t kDpTableSize = 6912;
inline constexpr uint32_t kDpSection[4] = {0, 256, 768, 2816};
inline constexpr uint8_t kDpNotDetermined = 2;

// Derived at compile time from the resolution-reduction table: an entry is v
// when every completion of the unknown high-resolution pixels of the 3 x 3
// window that reduces to the known low-resolution pixel gives the pixel v.
extern const uint8_t (&defaultDpTable)[kDpTableSize];

}  // namespace jbig
