// What a decoded layer is written as: see decoded_kind.h.
#include "jbig/decoded_kind.h"

#include "format/meta_comment.h"
#include "imageio/pixel_convert.h"

namespace jbig::tools {
namespace {

// Only depths 1, 24 and 32 have a kind of their own here; 3, 12 or 16 planes, for example, all
// count as grey.
PixelKind kindOfPlanes(uint32_t P) {
    return P == 1 ? PixelKind::BiLevel : P == 24 ? PixelKind::Rgb : P == 32 ? PixelKind::Rgba : PixelKind::Grey;
}

}  // namespace

bool isBlackWhitePalette(const std::vector<PaletteEntry>& palette) {
    if (palette.size() < 2) return false;
    for (size_t i = 0; i < 2; ++i) {
        const PaletteEntry& e = palette[i];
        bool black = e.r == 0 && e.g == 0 && e.b == 0, white = e.r == 255 && e.g == 255 && e.b == 255;
        if (!black && !white) return false;
    }
    return true;
}

// The ramp test works on an Image, so a probe without pixels carries just the depth and the
// palette. Depths over 8 and empty palettes are ruled out before the probe is tested.
bool isGreyRamp(const std::vector<PaletteEntry>& palette, uint32_t bits) {
    Image probe;
    probe.kind = PixelKind::Indexed;
    probe.bits = bits;
    probe.palette = palette;
    return bits <= 8 && !palette.empty() && paletteIsGreyRamp(probe);
}

// Converts into a second image and moves it back only on success, so a failed conversion leaves
// the indexed image as it was. A 1-bit image is tried as bi-level first and falls back to the grey
// test.
void simplifyKind(Image& image) {
    if (image.kind != PixelKind::Indexed) return;
    Image plain;
    if ((image.bits == 1 && toBiLevel(image, plain).ok) || (paletteIsGreyRamp(image) && toGrey(image, plain).ok))
        image = std::move(plain);
}

// The depth must be even because it splits into equal halves: 16 planes are 8 of grey and 8 of
// alpha.
bool marksGreyAlpha(const DecodePlan& plan) { return plan.view.metaAlpha && plan.P % 2 == 0 && plan.P <= 32; }

// The order of the tests is the priority: alpha, then the kind our comment names if the depth can
// hold it, then the palette, then the depth alone. A marked PGM of 24 planes fails its own test
// and ends as PPM.
ImageFormat naturalFormatFor(const DecodePlan& plan) {
    const uint32_t P = plan.P;
    ImageFormat fromKind = formatOfNetpbmKind(plan.pnmKind);
    if (marksGreyAlpha(plan)) return fromKind == ImageFormat::Pam ? ImageFormat::Pam : ImageFormat::Png;
    if (fromKind == ImageFormat::Pam) return fromKind;
    if (fromKind == ImageFormat::Pbm && P == 1) return fromKind;
    if (fromKind == ImageFormat::Pgm && P <= 16 && !(plan.paletteComment && !isGreyRamp(plan.view.palette, P)))
        return fromKind;
    if (fromKind == ImageFormat::Ppm && (P == 24 || plan.paletteComment)) return fromKind;
    // Gray-merged planes hold levels, not palette indices, so their palette has no say in the
    // format.
    if (plan.paletteComment && P <= 8 && !plan.gray) {
        if (P == 1 && isBlackWhitePalette(plan.view.palette)) return ImageFormat::Pbm;
        if (isGreyRamp(plan.view.palette, P)) return ImageFormat::Pgm;
        return ImageFormat::Png;
    }
    if (P == 1) return ImageFormat::Pbm;
    if (P == 24) return ImageFormat::Ppm;
    if (P <= 16) return ImageFormat::Pgm;
    return ImageFormat::Png;
}

ImageFormat netpbmFormatFor(const DecodePlan& plan) {
    const ImageFormat natural = naturalFormatFor(plan);
    if (natural == ImageFormat::Pbm || natural == ImageFormat::Pgm || natural == ImageFormat::Ppm ||
        natural == ImageFormat::Pam)
        return natural;
    // PNG would have been natural: a colour palette, or planes only PAM holds.
    if (plan.paletteComment && plan.P <= 8 && !plan.gray) return ImageFormat::Ppm;
    // Reached by grey with alpha, and by depths above 16 other than 24, such as 32.
    return ImageFormat::Pam;
}

ImageHeader outputHeaderFor(const DecodePlan& plan, const LayerRequest& layer, const Image* decoded) {
    ImageHeader h;
    h.width = decoded != nullptr ? decoded->width : layer.width;
    h.height = decoded != nullptr ? decoded->height : layer.height;
    h.bits = plan.P;
    h.kind = marksGreyAlpha(plan) ? PixelKind::GreyAlpha : kindOfPlanes(plan.P);
    // The decoded image overrides the guess from the plan, since simplifyKind may have changed its
    // kind; palette and depth must come from the same image.
    if (decoded != nullptr) {
        h.kind = decoded->kind;
        h.palette = decoded->palette;
        h.bits = decoded->bits;
    }
    h.maxval = plan.maxval;
    h.pnmKind = plan.pnmKind;
    // The resolution is passed on only when both directions are stated; otherwise the header keeps
    // its defaults.
    if (plan.view.metaDpiX != 0 && plan.view.metaDpiY != 0) {
        h.xDpi = jbig::milliToDpi(plan.view.metaDpiX);
        h.yDpi = jbig::milliToDpi(plan.view.metaDpiY);
    }
    return h;
}

}  // namespace jbig::tools
