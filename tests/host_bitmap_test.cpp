// Palette and bitmap services of the host kernel layer: palette
// installation, the default palettes, row-order change and palette
// conversion of a HostPixelStore.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jbig_host_kernel.h"

namespace {

// Runs the palette, row-order and conversion services on pixel buffers small enough to work out by
// hand. A `TestBitmap` owns the pixels and two records that describe them: `bitmap` leads through
// `kernelData` to `store`, and `store` leads to the pixels. The services have to keep both records
// in step, so the tests often check the same value in each. The records point into the object
// itself, so it is used in place: a copy would still refer to the original's store and pixels.
struct TestBitmap {
    std::vector<uint8_t> pixels;
    HostPixelStore store{};
    HostBitmap bitmap{};

    // `stride` is in bytes. Without `rows` the buffer is `stride` * `height` zero bytes; a caller
    // that passes `rows` must supply that many itself.
    TestBitmap(uint32_t width, uint32_t height, uint32_t bits, uint32_t stride,
               std::vector<uint8_t> rows = {}) {
        pixels = rows.empty() ? std::vector<uint8_t>(size_t(stride) * height) : std::move(rows);
        // The address is taken once `pixels` has its final storage. Resizing the vector later
        // would leave the store with a dangling pointer.
        store.pixels = pixels.data();
        store.stride = stride;
        store.width = width;
        store.height = height;
        store.bitsPerPixel = bits;
        store.orientation = 1;
        bitmap.kernelData = &store;
        bitmap.width = width;
        bitmap.height = height;
        bitmap.bitsPerPixel = bits;
        bitmap.bytesPerLine = stride;
        bitmap.orientation = 1;
    }
};

// The 8-entry palette of a 3-bit save: bit 0 red, bit 1 green, bit 2 blue.
std::vector<uint8_t> eightColours() {
    std::vector<uint8_t> e;
    // An entry is four bytes: red, green, blue and an unused 0. Index 5 is binary 101 and gives FF
    // 00 FF 00.
    for (uint32_t i = 0; i < 8; ++i) e.insert(e.end(), {uint8_t(i & 1 ? 0xFF : 0), uint8_t(i & 2 ? 0xFF : 0),
                                                       uint8_t(i & 4 ? 0xFF : 0), 0});
    return e;
}

TEST(HostPalette, SetPaletteStoresEntriesAndCount) {
    TestBitmap b(8, 1, 1, 1);
    const uint8_t entries[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The count is in entries, so 2 covers all eight bytes.
    EXPECT_EQ(hostSetPalette(&b.bitmap, entries, 2), 1);
    EXPECT_EQ(b.store.paletteCount, 2u);
    EXPECT_EQ(b.bitmap.colourCount, 2u);
    EXPECT_EQ(std::memcmp(b.store.palette, entries, 8), 0);
}

TEST(HostPalette, SetPaletteKeepsAtMostTheStoreCapacity) {
    TestBitmap b(8, 1, 8, 8);
    // All 65535 entries are really there, so the call may read as far as its count says, although
    // only 256 are kept.
    std::vector<uint8_t> entries(65535 * 4, 0x11);
    EXPECT_EQ(hostSetPalette(&b.bitmap, entries.data(), 65535), 1);
    EXPECT_EQ(b.store.paletteCount, 256u);
    EXPECT_EQ(b.bitmap.colourCount, 256u);
    EXPECT_EQ(hostSetPalette(&b.bitmap, nullptr, 3), -1);
}

TEST(HostPalette, DefaultPaletteIsWhiteBlackForOneBitAndAGreyRampAbove) {
    TestBitmap one(8, 1, 1, 1);
    EXPECT_EQ(hostSetDefaultPalette(&one.bitmap), 1);
    EXPECT_EQ(one.bitmap.colourCount, 2u);
    EXPECT_EQ(one.store.palette[0], 0xFF);
    // Byte 4 is the start of entry 1, so index 0 is white and index 1 is black.
    EXPECT_EQ(one.store.palette[4], 0x00);

    TestBitmap four(2, 1, 4, 1);
    EXPECT_EQ(hostSetDefaultPalette(&four.bitmap), 1);
    ASSERT_EQ(four.store.paletteCount, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        // 255 / 15 = 17, so sixteen steps run from 0 to exactly 255. Bytes 0 and 2 of the entry
        // are red and blue.
        EXPECT_EQ(four.store.palette[i * 4], i * 17) << i;
        EXPECT_EQ(four.store.palette[i * 4 + 2], i * 17) << i;
    }

    TestBitmap deep(1, 1, 24, 3);  // deeper stores get the 8-bit ramp
    EXPECT_EQ(hostSetDefaultPalette(&deep.bitmap), 1);
    EXPECT_EQ(deep.store.paletteCount, 256u);
    EXPECT_EQ(deep.store.palette[255 * 4], 255);
}

TEST(HostReorient, FlipsBottomUpRowsAndMarksBothRecordsTopDown) {
    TestBitmap b(8, 3, 8, 8);
    // Each row is filled with its own number, so one byte per row is enough to show the order.
    // With three rows the middle one stays in place.
    for (uint32_t y = 0; y < 3; ++y) std::memset(b.pixels.data() + y * 8, int(y + 1), 8);
    b.store.orientation = 0;
    b.bitmap.orientation = 0;
    EXPECT_EQ(hostReorient(0, &b.bitmap, b.bitmap.kernelData, 1), 1);
    EXPECT_EQ(b.pixels[0], 3);
    EXPECT_EQ(b.pixels[8], 2);
    EXPECT_EQ(b.pixels[16], 1);
    EXPECT_EQ(b.store.orientation, 1u);
    EXPECT_EQ(b.bitmap.orientation, 1u);

    // Already top-down: the rows stay.
    EXPECT_EQ(hostReorient(0, &b.bitmap, b.bitmap.kernelData, 1), 1);
    // A second flip would bring back 1 here. The orientation recorded by the first call is what
    // prevents it.
    EXPECT_EQ(b.pixels[0], 3);
}

TEST(HostReorient, EvenRowCountSwapsEveryPair) {
    TestBitmap b(1, 4, 8, 1, {10, 20, 30, 40});
    // Only the store is changed and the bitmap record still says 1. The rows are flipped all the
    // same, so the store's orientation decides.
    b.store.orientation = 2;
    EXPECT_EQ(hostReorient(0, &b.bitmap, b.bitmap.kernelData, 1), 1);
    EXPECT_EQ(b.pixels, (std::vector<uint8_t>{40, 30, 20, 10}));
}

TEST(HostConvert, RgbPixelsBecomeNearestOfEightEntriesAtThreeBits) {
    // red, green-ish, white, dark grey, blue: indexes 1, 2, 7, 0, 4
    TestBitmap b(5, 1, 24, 15, {250, 10, 0, 20, 200, 30, 255, 255, 240, 40, 40, 40, 0, 0, 255});
    const std::vector<uint8_t> palette = eightColours();
    // The entries are the corners of the colour cube, so the nearest one follows from each channel
    // alone: a value up to 127 counts as 0, a higher one as 255. The pixel 20, 200, 30 sets only
    // the green bit and gets index 2.
    EXPECT_EQ(hostConvertToPalette(&b.bitmap, &b.bitmap, b.bitmap.kernelData, 3, 0x10010, palette.data(), 0, 8,
                                   0, 0),
              1);
    // 001 010 111 000 100 -> 0010 1011 1000 1000 (last bit padding)
    EXPECT_EQ(b.pixels[0], 0x2B);
    EXPECT_EQ(b.pixels[1], 0x88);
    // 5 pixels * 3 bits = 15 bits, rounded up to 2 bytes. The row takes less room than its 15
    // source bytes, which is why it can be converted in place.
    EXPECT_EQ(b.store.stride, 2u);
    EXPECT_EQ(b.store.bitsPerPixel, 3u);
    EXPECT_EQ(b.store.paletteCount, 8u);
    EXPECT_EQ(std::memcmp(b.store.palette, palette.data(), 32), 0);
    EXPECT_EQ(b.bitmap.bitsPerPixel, 3u);
    EXPECT_EQ(b.bitmap.bytesPerLine, 2u);
    EXPECT_EQ(b.bitmap.colourCount, 8u);
}

TEST(HostConvert, GreyAndPaletteSourcesConvertRowByRowInPlace) {
    // Two rows of 8-bit grey: 0, 100, 200, 255 each.
    TestBitmap grey(4, 2, 8, 4, {0, 100, 200, 255, 255, 200, 100, 0});
    // This flag makes the bytes grey levels. Without it they would be palette indexes, as in the
    // second half of this test.
    grey.store.isGrey = 1;
    const std::vector<uint8_t> palette = eightColours();
    ASSERT_EQ(hostConvertToPalette(&grey.bitmap, &grey.bitmap, grey.bitmap.kernelData, 3, 0x10010,
                                   palette.data(), 0, 8, 0, 0),
              1);
    // Row 0: 000 000 111 111 -> 0000 0011 1111 (0x03, 0xF0); row 1 mirrored: 111 111 000 000.
    EXPECT_EQ(grey.pixels[0], 0x03);
    EXPECT_EQ(grey.pixels[1], 0xF0);
    // The new stride is 2 bytes for 12 bits, so row 1 now starts at byte 2 and no longer at byte
    // 4.
    EXPECT_EQ(grey.pixels[2], 0xFC);
    EXPECT_EQ(grey.pixels[3], 0x00);

    // 8-bit palette indexes: entry 0 pure green, entry 1 pure blue.
    TestBitmap indexed(2, 1, 8, 2, {1, 0});
    const uint8_t sourcePalette[8] = {0, 255, 0, 0, 0, 0, 255, 0};
    // The source palette must be installed before the conversion, which looks the colours up in
    // it. Pixel 1 is blue and becomes index 4, pixel 0 is green and becomes index 2.
    ASSERT_EQ(hostSetPalette(&indexed.bitmap, sourcePalette, 2), 1);
    ASSERT_EQ(hostConvertToPalette(&indexed.bitmap, &indexed.bitmap, indexed.bitmap.kernelData, 3, 0x10010,
                                   palette.data(), 0, 8, 0, 0),
              1);
    EXPECT_EQ(indexed.pixels[0], 0x88);  // 100 010 -> 1000 10(00)
}

TEST(HostConvert, RefusesWhatDoesNotFitTheStoreAndLeavesItUnchanged) {
    // 8 pixels at 1 bit need 3 bytes at 3 bits; the store has 1.
    TestBitmap b(8, 1, 1, 1, {0xA5});
    const std::vector<uint8_t> palette = eightColours();
    EXPECT_EQ(hostConvertToPalette(&b.bitmap, &b.bitmap, b.bitmap.kernelData, 3, 0x10010, palette.data(), 0, 8,
                                   0, 0),
              -1);
    // The size has to be checked before the first write, since a partly converted row could not be
    // restored.
    EXPECT_EQ(b.pixels[0], 0xA5);
    EXPECT_EQ(b.store.bitsPerPixel, 1u);
    EXPECT_EQ(b.bitmap.bytesPerLine, 1u);
}

}  // namespace
