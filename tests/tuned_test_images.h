// Reproducible test images for the tuned encoder's suites: text-like
// bi-level pages, pages with halftoned grey boxes of a chosen screen period,
// and smooth grey images of a chosen depth; and PNM corpus loading.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

namespace jbig::test {

// Pixels are packed without gaps, most significant bit first, so one may straddle two bytes; the
// stride may exceed what a row needs.
struct TestImage {
    uint32_t width = 0, height = 0, bitsPerPixel = 0, stride = 0;
    std::vector<uint8_t> pixels;  // rows from the top, `stride` bytes apart
};

inline uint32_t pixelAt(const TestImage& im, uint32_t x, uint32_t y) {
    const uint8_t* row = im.pixels.data() + size_t(y) * im.stride;
    uint32_t v = 0;
    // With 3 bits per pixel, pixel 2 occupies bits 6 to 8 of the row: two from byte 0 and one from
    // byte 1, joined from the top bit down.
    for (uint32_t j = 0; j < im.bitsPerPixel; ++j) {
        const uint64_t bit = uint64_t(x) * im.bitsPerPixel + j;
        v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    return v;
}

// Writes zeros as well as ones, so it replaces the old value and leaves neighbours in the same
// byte alone. Bits of v above the depth are ignored; x and y are not checked, so the caller keeps
// them inside the image.
inline void setPixelAt(TestImage& im, uint32_t x, uint32_t y, uint32_t v) {
    uint8_t* row = im.pixels.data() + size_t(y) * im.stride;
    for (uint32_t j = 0; j < im.bitsPerPixel; ++j) {
        const uint64_t bit = uint64_t(x) * im.bitsPerPixel + j;
        const uint8_t m = uint8_t(0x80u >> (bit & 7));
        if ((v >> (im.bitsPerPixel - 1 - j)) & 1u) row[bit >> 3] |= m;
        else row[bit >> 3] &= uint8_t(~m);
    }
}

// A small linear congruential generator: the same images on every platform.
struct TestRandom {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped and 24
        // bits remain.
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

inline TestImage blankImage(uint32_t w, uint32_t h, uint32_t P, uint32_t extraStride = 0) {
    TestImage im;
    im.width = w;
    im.height = h;
    im.bitsPerPixel = P;
    im.stride = uint32_t((uint64_t(w) * P + 7) / 8) + extraStride;
    im.pixels.assign(size_t(im.stride) * h, 0);
    return im;
}

// Text-like strokes on white: lines of "words" made of short bars and dots.
inline TestImage textLikePage(uint32_t w, uint32_t h, uint32_t seed) {
    TestImage im = blankImage(w, h, 1);
    TestRandom rnd{seed};
    // Text lines are 20 rows high and start every 32 rows. The loop bounds leave a page blank when
    // it is at most 28 high or 80 wide.
    for (uint32_t line = 4; line + 24 < h; line += 32) {
        for (uint32_t x = 16; x + 64 < w;) {
            const uint32_t letters = 2 + rnd.below(7);
            for (uint32_t c = 0; c < letters && x + 12 < w; ++c, x += 12) {
                // One number shapes a whole letter: bit 1 its stem, bits 2 and 3 the bars at rows
                // 0 and 10, bit 5 the bowl.
                const uint32_t shape = rnd.next();
                for (uint32_t y = line; y < line + 20; ++y)
                    for (uint32_t dx = 0; dx < 9; ++dx) {
                        const bool stem = dx < 2 && ((shape >> 1) & 1);
                        const bool bar = (y - line) % 10 < 2 && ((shape >> (2 + (y - line) / 10)) & 1);
                        const bool bowl = dx > 6 && (y - line) > 8 && ((shape >> 5) & 1);
                        if (stem || bar || bowl) setPixelAt(im, x + dx, y, 1);
                    }
            }
            x += 10 + rnd.below(12);
        }
    }
    return im;
}

// Grey boxes through a clustered-dot screen: a cell's threshold rises with
// the distance from its centre, so each cell prints one round dot.
inline TestImage halftonePage(uint32_t w, uint32_t h, uint32_t period, uint32_t seed) {
    TestImage im = textLikePage(w, h, seed);
    std::vector<uint32_t> order(period * period);
    for (uint32_t i = 0; i < period * period; ++i) order[i] = i;
    auto dist = [&](uint32_t i) {
        const double dx = double(i % period) - (period - 1) / 2.0, dy = double(i / period) - (period - 1) / 2.0;
        return dx * dx + dy * dy;
    };
    // An insertion sort with a strict comparison keeps equally distant pixels in index order, so
    // ties come out alike with every standard library.
    for (uint32_t i = 1; i < order.size(); ++i)
        for (uint32_t j = i; j > 0 && dist(order[j]) < dist(order[j - 1]); --j) std::swap(order[j], order[j - 1]);
    std::vector<uint32_t> rank(period * period);
    for (uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = k;
    const uint32_t boxes[3][5] = {{w / 10, h / 10, w / 2, h / 2, 3}, {w / 2, h / 3, w - w / 10, h - h / 4, 5},
                                  {w / 8, h / 2 + h / 10, w / 3, h - h / 20, 2}};
    // The last number of a box is its darkness in eighths: with period 8 and a 3, ranks 0 to 23 of
    // 64 turn black. The other pixels are set to 0, which wipes the text under the box.
    for (const auto& b : boxes)
        for (uint32_t y = b[1]; y < b[3]; ++y)
            for (uint32_t x = b[0]; x < b[2]; ++x)
                setPixelAt(im, x, y, rank[(y % period) * period + x % period] * 8 < b[4] * period * period);
    return im;
}

// The waves stay between 0.05 and 0.95 of the top value and the noise adds -2 to 2. At 8 bits that
// is a gentle gradient; at 2 bits, where the top is 3, the noise dominates and the clamps matter.
inline TestImage greyPicture(uint32_t w, uint32_t h, uint32_t P, uint32_t seed, uint32_t extraStride = 0) {
    TestImage im = blankImage(w, h, P, extraStride);
    TestRandom rnd{seed};
    const uint32_t top = uint32_t((uint64_t(1) << P) - 1);  // P may be 32
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double v = (0.5 + 0.25 * std::sin(x * 0.05 + seed) + 0.2 * std::cos(y * 0.07)) * top;
            int64_t q = int64_t(v) + int64_t(rnd.below(5)) - 2;
            if (q < 0) q = 0;
            if (q > int64_t(top)) q = top;
            setPixelAt(im, x, y, uint32_t(q));
        }
    return im;
}

inline bool loadPnm(const std::string& path, TestImage* image) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char magic[3] = {};
    unsigned w = 0, h = 0, maxval = 1;
    bool ok = std::fscanf(f, "%2s %u %u", magic, &w, &h) == 3 && magic[0] == 'P' &&
              (magic[1] == '4' || magic[1] == '5');
    const bool grey = ok && magic[1] == '5';
    if (grey) ok = std::fscanf(f, "%u", &maxval) == 1 && maxval == 255;
    // Exactly one byte separates the header from the raster; skipping all white space could
    // swallow pixel bytes that look like it.
    if (ok) ok = std::fgetc(f) != EOF;
    if (ok) {
        *image = blankImage(w, h, grey ? 8 : 1);
        // The raster has the layout of TestImage without extra stride, so one read fills it. A
        // short file gives false, with *image already overwritten.
        ok = std::fread(image->pixels.data(), 1, image->pixels.size(), f) == image->pixels.size();
    }
    std::fclose(f);
    return ok;
}

}  // namespace jbig::test
