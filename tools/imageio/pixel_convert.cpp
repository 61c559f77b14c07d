// Pixel kind conversions used by the writers.
#include "imageio/pixel_convert.h"

namespace jbig::tools {

// Converts whole images to bi-level, grey or 8-bit colour, and refuses a source whose content the
// target cannot hold instead of losing it silently. Each conversion resets out, sets its kind and
// depth, then copies a matching source or recomputes it pixel by pixel; in and out must therefore
// be different objects. Palettes are judged by all their entries, used or not, so the outcome does
// not depend on the pixels. Indices beyond the palette count as black throughout.
bool paletteIsGrey(const Image& image) {
    for (const PaletteEntry& e : image.palette)
        if (e.r != e.g || e.g != e.b) return false;
    return true;
}

std::vector<PaletteEntry> greyRamp(uint32_t bits) {
    uint32_t n = uint32_t(1) << bits;
    std::vector<PaletteEntry> ramp(n);
    for (uint32_t v = 0; v < n; ++v) {
        // Dividing by n - 1 puts the last entry at exactly 255: 2 bits give 0, 85, 170, 255. Other
        // depths truncate, so 3 bits start 0, 36, 72. A depth of 0 would divide by zero.
        uint8_t g = uint8_t(v * 255 / (n - 1));
        ramp[v] = {g, g, g};
    }
    return ramp;
}

bool paletteIsGreyRamp(const Image& image) {
    // The palette must be complete: a 4-bit image with 10 entries fails even if they all follow
    // the ramp. Testing the depth first also bounds the ramp built next.
    if (image.bits > 8 || image.palette.size() != (size_t(1) << image.bits)) return false;
    std::vector<PaletteEntry> ramp = greyRamp(image.bits);
    for (size_t i = 0; i < ramp.size(); ++i)
        if (ramp[i].r != image.palette[i].r || ramp[i].g != image.palette[i].g || ramp[i].b != image.palette[i].b)
            return false;
    return true;
}

namespace {

PaletteEntry entryOf(const Image& in, uint32_t index) {
    // Guards against pixels whose index the palette does not define.
    if (index < in.palette.size()) return in.palette[index];
    return {0, 0, 0};
}

// Every pixel of in through f(x, y) -> value into a new image of out's bits.
template <typename F>
void mapPixels(const Image& in, Image& out, F f) {
    out.width = in.width;
    out.height = in.height;
    // The caller must have set out.kind and out.bits already, since the buffer is sized here and
    // putSample packs by that depth.
    out.allocate();
    for (uint32_t y = 0; y < in.height; ++y) {
        uint8_t* o = out.row(y);
        for (uint32_t x = 0; x < in.width; ++x) putSample(o, x, out.bits, f(in.row(y), x));
    }
}

}  // namespace

IoResult toBiLevel(const Image& in, Image& out) {
    out = Image{};
    out.kind = PixelKind::BiLevel;
    out.bits = 1;
    if (in.kind == PixelKind::BiLevel) {
        out = in;
        return {};
    }
    if (in.kind == PixelKind::Grey && in.bits == 1) {
        // Grey has 1 for white and bi-level has 1 for black, hence the flip.
        mapPixels(in, out, [](const uint8_t* r, uint32_t x) { return getSample(r, x, 1) ^ 1u; });
        return {};
    }
    if (in.kind == PixelKind::Indexed) {
        // One slot for each index the depth can express, so the lookup below stays in bounds even
        // with a short palette. A 2-bit image with the palette white, black gives 0, 1, 1, 1.
        std::vector<uint8_t> black(size_t(1) << in.bits, 0);
        for (uint32_t i = 0; i < black.size(); ++i) {
            PaletteEntry e = entryOf(in, i);
            bool isBlack = e.r == 0 && e.g == 0 && e.b == 0;
            bool isWhite = e.r == 255 && e.g == 255 && e.b == 255;
            if (!isBlack && !isWhite && i < in.palette.size())
                return IoResult::fail("the palette has colours other than black and white: write PNG, PPM, PAM or TIFF");
            black[i] = isBlack;
        }
        uint32_t bits = in.bits;
        mapPixels(in, out, [&](const uint8_t* r, uint32_t x) { return uint32_t(black[getSample(r, x, bits)]); });
        return {};
    }
    return IoResult::fail("a PBM holds black and white only: this image is grey or colour");
}

IoResult toGrey(const Image& in, Image& out) {
    out = Image{};
    out.kind = PixelKind::Grey;
    if (in.kind == PixelKind::Grey) {
        out = in;
        return {};
    }
    if (in.kind == PixelKind::BiLevel) {
        out.bits = 1;
        mapPixels(in, out, [](const uint8_t* r, uint32_t x) { return getSample(r, x, 1) ^ 1u; });
        return {};
    }
    // An empty palette passes paletteIsGrey but not the ramp test, so its pixels all become 0 at 8
    // bits.
    if (in.kind == PixelKind::Indexed && paletteIsGrey(in)) {
        uint32_t bits = in.bits;
        if (paletteIsGreyRamp(in)) {
            out.bits = bits;
            // On the ramp an index is its own grey level, so the samples and their depth are kept.
            mapPixels(in, out, [&](const uint8_t* r, uint32_t x) { return getSample(r, x, bits); });
        } else {
            out.bits = 8;
            // Any one channel would do, since paletteIsGrey has shown all three to be equal.
            mapPixels(in, out, [&](const uint8_t* r, uint32_t x) { return uint32_t(entryOf(in, getSample(r, x, bits)).r); });
        }
        return {};
    }
    if (in.kind == PixelKind::GreyAlpha)
        return IoResult::fail("the image has an alpha channel, which this format cannot hold (write PAM, PNG or TIFF)");
    return IoResult::fail("a PGM holds grey levels only: this image has colours (write PNG, PPM, PAM or TIFF)");
}

IoResult toRgb(const Image& in, Image& out, bool keepAlpha) {
    out = Image{};
    bool alpha = keepAlpha && (in.kind == PixelKind::Rgba || in.kind == PixelKind::GreyAlpha);
    out.kind = alpha ? PixelKind::Rgba : PixelKind::Rgb;
    out.bits = alpha ? 32 : 24;
    out.width = in.width;
    out.height = in.height;
    // Alpha is refused rather than dropped, so past this point a source with alpha implies
    // keepAlpha.
    if ((in.kind == PixelKind::Rgba || in.kind == PixelKind::GreyAlpha) && !keepAlpha)
        return IoResult::fail("the image has an alpha channel, which this format cannot hold (write PAM, PNG or TIFF)");
    if (in.kind == PixelKind::Grey && in.bits > 8)
        return IoResult::fail("grey deeper than 8 bits cannot become 8-bit colour");
    if (in.kind == PixelKind::GreyAlpha && in.bits > 16)
        return IoResult::fail("grey + alpha deeper than 8 bits a channel cannot become 8-bit colour (write PAM, PNG or TIFF)");
    if (in.kind == PixelKind::Rgb || in.kind == PixelKind::Rgba) {
        out = in;
        return {};
    }
    out.allocate();
    uint32_t channels = out.bits / 8;
    for (uint32_t y = 0; y < in.height; ++y) {
        const uint8_t* r = in.row(y);
        uint8_t* o = out.row(y);
        for (uint32_t x = 0; x < in.width; ++x) {
            // With alpha kept, channels is 4 here, which leaves room for p[3].
            if (in.kind == PixelKind::GreyAlpha) {
                const uint32_t channel = in.bits / 2, top = (uint32_t(1) << channel) - 1;
                uint8_t* p = o + size_t(x) * channels;
                // Stretches a channel to 8 bits: with 4-bit channels top is 15, and a sample of 8
                // becomes 8 * 255 / 15 = 136.
                p[0] = p[1] = p[2] = uint8_t(getSample(r, 2 * x, channel) * 255 / top);
                p[3] = uint8_t(getSample(r, 2 * x + 1, channel) * 255 / top);
                continue;
            }
            uint32_t v = getSample(r, x, in.bits);
            PaletteEntry e{};
            if (in.kind == PixelKind::BiLevel) {
                // A set bit is black, so it maps to 0.
                uint8_t g = v ? 0 : 255;
                e = {g, g, g};
            } else if (in.kind == PixelKind::Grey) {
                // The depth is at most 8 after the refusal above. A 4-bit 7 becomes 7 * 255 / 15 =
                // 119.
                uint8_t g = uint8_t(v * 255 / ((uint32_t(1) << in.bits) - 1));
                e = {g, g, g};
            } else {
                e = entryOf(in, v);
            }
            // The kinds that reach this line have no alpha, so a pixel is three bytes and all of
            // them are set.
            uint8_t* p = o + size_t(x) * channels;
            p[0] = e.r;
            p[1] = e.g;
            p[2] = e.b;
        }
    }
    return {};
}

}  // namespace jbig::tools
