// Small synthetic images for round trips: packed rows of P bits per pixel,
// most significant bit first, each row padded to 4 bytes as fltSaveBuffer
// takes them. The content is drawn from a seed in one of a few styles (noise,
// sparse dots, runs, rows that repeat), so that typical prediction,
// deterministic prediction and the adaptive template all get work. Used by the
// round-trip fuzz harness and by the robustness tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace jbig::fuzz {

struct TestImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 1;
    uint32_t stride = 0;  // bytes per row, a multiple of 4
    std::vector<uint8_t> pixels;

    static uint32_t strideFor(uint32_t width, uint32_t planes) {
        return uint32_t((uint64_t(width) * planes + 31) / 32 * 4);
    }

    // An image of the given geometry; style 0 noise, 1 sparse dots, 2 runs,
    // 3 rows repeating with rare changes, 4 blank.
    static TestImage make(uint32_t width, uint32_t height, uint32_t planes, uint32_t style, uint64_t seed) {
        TestImage im;
        im.width = width;
        im.height = height;
        im.planes = planes;
        im.stride = strideFor(width, planes);
        im.pixels.assign(size_t(im.stride) * height, 0);
        uint64_t s = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
        auto next = [&s]() {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            return s;
        };
        const uint64_t rowBits = uint64_t(width) * planes;
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = im.pixels.data() + size_t(y) * im.stride;
            switch (style % 5) {
                case 0:
                    for (uint64_t i = 0; i < (rowBits + 7) / 8; ++i) row[i] = uint8_t(next());
                    break;
                case 1:
                    for (uint64_t b = 0; b < rowBits; ++b)
                        if ((next() & 63) == 0) row[b / 8] |= uint8_t(0x80 >> (b % 8));
                    break;
                case 2: {
                    uint64_t b = 0;
                    bool ink = (next() & 1) != 0;
                    while (b < rowBits) {
                        uint64_t run = 1 + next() % 40;
                        for (uint64_t i = 0; i < run && b < rowBits; ++i, ++b)
                            if (ink) row[b / 8] |= uint8_t(0x80 >> (b % 8));
                        ink = !ink;
                    }
                    break;
                }
                case 3:
                    if (y == 0 || (next() & 7) == 0) {
                        for (uint64_t i = 0; i < (rowBits + 7) / 8; ++i) row[i] = uint8_t(next() & next());
                    } else if (im.stride != 0) {
                        std::memcpy(row, row - im.stride, im.stride);
                    }
                    break;
                default:
                    break;
            }
            im.clearPadding(y);
        }
        return im;
    }

    // Zeroes the bits behind the last pixel of row y.
    void clearPadding(uint32_t y) {
        uint8_t* row = pixels.data() + size_t(y) * stride;
        const uint64_t rowBits = uint64_t(width) * planes;
        for (uint64_t b = rowBits; b < uint64_t(stride) * 8; ++b) row[b / 8] &= uint8_t(~(0x80 >> (b % 8)));
    }

    const uint8_t* row(uint32_t y) const { return pixels.data() + size_t(y) * stride; }

    // Reverses the bit order of every byte (rows of a least-significant-bit
    // first host, as format 271 has them).
    void reverseBitOrder() {
        for (uint8_t& b : pixels) b = reversedBits(b);
    }
    static uint8_t reversedBits(uint8_t b) {
        b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
        return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }

    // True when `decoded` (a row as the decoder delivers it, packed from bit
    // 7) holds the pixels of row y.
    bool rowMatches(uint32_t y, const uint8_t* decoded) const {
        const uint64_t rowBits = uint64_t(width) * planes;
        const uint64_t whole = rowBits / 8;
        if (std::memcmp(decoded, row(y), size_t(whole)) != 0) return false;
        if (rowBits % 8 == 0) return true;
        const uint8_t mask = uint8_t(0xFF << (8 - rowBits % 8));
        return ((decoded[whole] ^ row(y)[whole]) & mask) == 0;
    }

    // The Windows bitmap information header fltSaveBuffer reads: width at
    // byte 4, height at byte 8 (negative for a top-down bitmap), bit count at
    // byte 14, little-endian.
    void bitmapInfo(uint8_t info[40], bool topDown) const {
        std::memset(info, 0, 40);
        const uint32_t h = topDown ? 0u - height : height;
        const uint32_t fields[3] = {40, width, h};
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 4; ++i) info[f * 4 + i] = uint8_t(fields[f] >> (8 * i));
        info[12] = 1;
        info[14] = uint8_t(planes);
        info[15] = uint8_t(planes >> 8);
    }

    // An output capacity no coded stream of this image can exceed.
    uint32_t generousCapacity() const {
        return uint32_t(4096 + 2 * uint64_t(width) * height * planes / 8 + 64 * uint64_t(height));
    }
};

}  // namespace jbig::fuzz
