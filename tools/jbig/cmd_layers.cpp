// jbig layers: every resolution layer of a file, side by side in one picture.
#include <algorithm>

#include "jbig/commands.h"
#include "jbig/header_view.h"
#include "jbig/output_file.h"

namespace jbig::tools {
namespace {

constexpr uint32_t kGap = 8;  // pixels between two layers

// The pixel value that looks like paper in an image of this kind.
uint32_t backgroundOf(const Image& img) {
    switch (img.kind) {
        case PixelKind::Grey: return (uint32_t(1) << img.bits) - 1;
        case PixelKind::Indexed: {
            uint32_t best = 0, bestSum = 0;
            for (uint32_t i = 0; i < img.palette.size(); ++i) {
                uint32_t sum = uint32_t(img.palette[i].r) + img.palette[i].g + img.palette[i].b;
                if (sum > bestSum) bestSum = sum, best = i;
            }
            return best;
        }
        default: return 0;
    }
}

}  // namespace

TaskResult runLayers(const FilterModule& m, const Options& o, const std::string& input) {
    TaskResult r;
    r.bytesIn = fileSize(input);
    DecodePlan plan;
    std::string error;
    if (!planDecode(m, input, o.format, plan, error)) return r.fail(error);
    std::vector<Image> layers(plan.D + 1);
    for (uint32_t k = 0; k <= plan.D; ++k)
        if (!decodeLayer(m, input, plan, k, o.partial, layers[k], r)) return r;

    Image sheet;
    sheet.kind = layers[0].kind;
    sheet.bits = layers[0].bits;
    sheet.palette = layers[0].palette;
    sheet.width = kGap * plan.D;
    for (const Image& l : layers) {
        sheet.width += l.width;
        sheet.height = std::max(sheet.height, l.height);
    }
    sheet.allocate();
    uint32_t paper = backgroundOf(sheet);
    bool wholeBytes = sheet.bits % 8 == 0;
    for (uint32_t y = 0; y < sheet.height; ++y) {
        uint8_t* row = sheet.row(y);
        if (sheet.bits > 16)
            std::fill_n(row, sheet.stride(), uint8_t(255));
        else if (paper != 0)
            for (uint32_t x = 0; x < sheet.width; ++x) putSample(row, x, sheet.bits, paper);
        uint32_t x0 = 0;
        for (const Image& l : layers) {
            if (y < l.height) {
                if (wholeBytes) {
                    std::copy_n(l.row(y), l.stride(), row + size_t(x0) * (sheet.bits / 8));
                } else {
                    for (uint32_t x = 0; x < l.width; ++x)
                        putSample(row, x0 + x, sheet.bits, getSample(l.row(y), x, l.bits));
                }
            }
            x0 += l.width + kGap;
        }
    }
    ImageFormat format = o.output.empty() ? ImageFormat::Png : formatFromExtension(o.output);
    if (format == ImageFormat::Unknown || format == ImageFormat::Jbig)
        return r.fail("unknown output format: use .png, .pbm, .pgm, .ppm, .pam or .tif");
    std::string target = o.output.empty() ? outputPathFor(o, input, "png") : o.output;
    if (o.output.empty()) {
        size_t dot = target.rfind(".png");
        target = target.substr(0, dot) + "-layers.png";
    }
    writeOutput(sheet, format, target, r);
    return r;
}

}  // namespace jbig::tools
