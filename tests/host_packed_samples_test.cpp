// Samples in packed rows (host/packed_samples.h), shared by the host layer's
// palette conversion and the program's image readers and writers: every
// depth from 1 to 16 bits round-trips at every position, a write leaves its
// neighbours and the bytes past the row alone, and the last sample of a row
// is read from the row's own bytes only.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/packed_samples.h"

namespace jbig {
namespace {

using host::readPackedSample;
using host::writePackedSample;

TEST(HostPackedSamples, EveryDepthRoundTripsAndTouchesOnlyItsBits) {
    constexpr uint32_t kWidth = 37;  // rows of every depth end inside a byte somewhere
    constexpr uint8_t kGuard = 0xA5;
    for (uint32_t bits = 1; bits <= 16; ++bits) {
        const size_t rowBytes = (size_t(kWidth) * bits + 7) / 8;
        const uint32_t top = (uint32_t(1) << bits) - 1;
        std::vector<uint8_t> buffer(rowBytes + 4, kGuard);
        uint8_t* row = buffer.data();
        auto valueAt = [&](uint32_t x, uint32_t pass) { return (x * 2654435761u + pass * 40503u) & top; };
        // Two passes over a row full of ones, then of the first pass's values:
        // each write must replace its own bits and keep everyone else's.
        for (size_t i = 0; i < rowBytes; ++i) row[i] = 0xFF;
        for (uint32_t pass = 0; pass < 2; ++pass)
            for (uint32_t x = 0; x < kWidth; ++x) {
                writePackedSample(row, x, bits, valueAt(x, pass));
                EXPECT_EQ(readPackedSample(row, x, bits), valueAt(x, pass)) << bits << " bits, x " << x;
                if (x > 0) {
                    EXPECT_EQ(readPackedSample(row, x - 1, bits), valueAt(x - 1, pass)) << bits << " bits";
                }
                if (x + 1 < kWidth) {
                    EXPECT_EQ(readPackedSample(row, x + 1, bits), pass == 0 ? top : valueAt(x + 1, 0))
                        << bits << " bits, x " << x;
                }
            }
        for (size_t i = rowBytes; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << bits << " bits";
        // A value wider than the depth is cut to it.
        writePackedSample(row, 0, bits, 0xFFFFFFFFu);
        EXPECT_EQ(readPackedSample(row, 0, bits), top);
        EXPECT_EQ(readPackedSample(row, 1, bits), valueAt(1, 1)) << bits << " bits";

        // The last sample of a row that ends in a byte is read from that byte
        // only (a copy of exactly the row's bytes: the sanitizers see any
        // read past it).
        std::vector<uint8_t> exact(row, row + rowBytes);
        EXPECT_EQ(readPackedSample(exact.data(), kWidth - 1, bits), valueAt(kWidth - 1, 1)) << bits << " bits";
    }
}

TEST(HostPackedSamples, MostSignificantBitFirst) {
    const uint8_t row[] = {0xB4, 0x12, 0x34};
    EXPECT_EQ(readPackedSample(row, 0, 1), 1u);
    EXPECT_EQ(readPackedSample(row, 1, 1), 0u);
    EXPECT_EQ(readPackedSample(row, 1, 4), 0x4u);
    EXPECT_EQ(readPackedSample(row, 0, 12), 0xB41u);
    EXPECT_EQ(readPackedSample(row, 1, 12), 0x234u);
    EXPECT_EQ(readPackedSample(row, 0, 16), 0xB412u);
    EXPECT_EQ(readPackedSample(row, 2, 8), 0x34u);
    EXPECT_EQ(readPackedSample(row, 3, 6), 0x34u);
}

}  // namespace
}  // namespace jbig
