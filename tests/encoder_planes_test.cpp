// Bit-plane separation of packed pixel rows, plain and Gray-coded.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/split_planes.h"
#include "jbig_filter.h"

namespace jbig {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns the planes with index k holding plane k. The packed bytes must divide evenly into rows,
// as the source row length is computed from them. The 0xAA fill exposes plane bytes that are not
// written.
std::vector<Bytes> split(uint32_t P, const Bytes& packed, uint32_t planeRowBytes, uint32_t rows) {
    std::vector<Bytes> planes(P, Bytes(planeRowBytes * rows, 0xAA));
    std::vector<uint8_t*> ptrs;
    for (auto& p : planes) ptrs.push_back(p.data());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(splitPlanes(P, packed.data(), uint32_t(packed.size() / rows), ptrs.data(), planeRowBytes, rows),
              fltSuccess);
    return planes;
}

TEST(EncoderPlanes, SplitsThePixelBitsMostSignificantToTheTopPlane) {
    // P = 2, pixels 2, 3, 1, 0.
    auto two = split(2, {0xB4}, 1, 1);
    // One source byte holds only four 2-bit pixels, while a plane byte has room for eight; the
    // missing four come out as 0.
    EXPECT_EQ(two[1], Bytes{0xC0});
    EXPECT_EQ(two[0], Bytes{0x60});
    // P = 3, width 8: pixel 2 straddles the first two bytes.
    // Pixels 0..7 = 1, 2, 4, 7, 0, 5, 3, 6 -> 001 010 100 111 000 101 011 110.
    auto three = split(3, {0x2A, 0x71, 0x5E}, 1, 1);
    EXPECT_EQ(three[2], Bytes{0b00110101});
    EXPECT_EQ(three[1], Bytes{0b01010011});
    EXPECT_EQ(three[0], Bytes{0b10010110});
    // P = 8: plane k gets bit k of every byte.
    Bytes eight = {0x80, 0x01, 0xFF, 0x00, 0x81, 0x7E, 0x40, 0x02};
    // Plane 7 collects the top bits 1, 0, 1, 0, 1, 0, 0, 0 in byte order, the first byte landing
    // in the leftmost pixel.
    auto e = split(8, eight, 1, 1);
    EXPECT_EQ(e[7], Bytes{0b10101000});
    EXPECT_EQ(e[0], Bytes{0b01101000});
    EXPECT_EQ(e[6], Bytes{0b00100110});
    // P = 16: the first byte of a pixel feeds planes 15..8, the second 7..0.
    auto sixteen = split(16, {0x80, 0x01, 0x00, 0x00}, 1, 1);
    EXPECT_EQ(sixteen[15], Bytes{0x80});
    EXPECT_EQ(sixteen[0], Bytes{0x80});
    for (int k = 1; k < 15; ++k) EXPECT_EQ(sixteen[k], Bytes{0x00}) << k;
    // Several rows, each with its own offset.
    auto rows = split(2, {0xFF, 0x00, 0x55, 0xAA}, 1, 2);
    EXPECT_EQ(rows[1], (Bytes{0xF0, 0x0F}));
    EXPECT_EQ(rows[0], (Bytes{0xF0, 0xF0}));
}

TEST(EncoderPlanes, MatchesAPerPixelSplitForEveryDepth) {
    uint32_t seed = 3;
    for (uint32_t P : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 16u, 24u, 32u}) {
        // A 37-pixel row is widened to 40 pixels so that each plane row fills 5 bytes and a packed
        // row exactly P * 5. The padding pixels are random too and are compared like the others.
        const uint32_t w = 37, bpr = (w + 7) / 8, prb = P * bpr, rows = 3;
        Bytes packed(prb * rows);
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        for (uint8_t& b : packed) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        auto planes = split(P, packed, bpr, rows);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t x = 0; x < 8 * bpr; ++x)
                for (uint32_t k = 0; k < P; ++k) {
                    // Bit position of plane k of pixel x, most significant bit first. With P = 3,
                    // pixel 2 in row 0 has its plane 2 bit at position 6 and its plane 0 bit at 8,
                    // the top bit of the next byte.
                    const uint64_t bit = uint64_t(r) * prb * 8 + uint64_t(x) * P + (P - 1 - k);
                    const uint32_t want = bit < uint64_t(r + 1) * prb * 8 ? (packed[bit / 8] >> (7 - bit % 8)) & 1 : 0;
                    ASSERT_EQ((planes[k][r * bpr + x / 8] >> (7 - x % 8)) & 1u, want) << P << " " << r << " " << x;
                }
    }
}

TEST(EncoderPlanes, NullBuffersAreRefused) {
    Bytes packed{0x12};
    Bytes plane(1, 0x77);
    uint8_t* ptrs[1] = {plane.data()};
    EXPECT_EQ(splitPlanes(1, nullptr, 1, ptrs, 1, 1), fltErrInvalidParameter);
    EXPECT_EQ(splitPlanes(1, packed.data(), 1, nullptr, 1, 1), fltErrInvalidParameter);
    // A refused call must leave the caller's plane as it was.
    EXPECT_EQ(plane, Bytes{0x77});
}

TEST(EncoderPlanes, GrayCodedPlanesPutTheTopBitIntoPlaneZero) {
    // P = 3, pixels 0..7: values 0..7 -> Gray 0, 1, 3, 2, 6, 7, 5, 4.
    auto planes = split(3, {0x05, 0x39, 0x77}, 1, 1);
    std::vector<uint8_t*> ptrs;
    for (auto& p : planes) ptrs.push_back(p.data());
    // Works in place and also turns the order round: the split leaves the top bit in plane 2, the
    // Gray step puts it in plane 0. Value 5, binary 101, becomes 111 and sets its pixel in all
    // three planes.
    grayCodePlanes(3, ptrs.data(), 1);
    // Plane 0: Gray bit 2 (MSB), plane 1: bit 1, plane 2: bit 0.
    EXPECT_EQ(*ptrs[0], 0b00001111);
    EXPECT_EQ(*ptrs[1], 0b00111100);
    EXPECT_EQ(*ptrs[2], 0b01100110);
}

}  // namespace
}  // namespace jbig
