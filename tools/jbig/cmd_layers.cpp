// jbig layers: every resolution layer of a file, side by side in one picture.
#include <algorithm>
#include <new>

#include "jbig/commands.h"
#include "jbig/decode_plan.h"
#include "jbig/decoded_kind.h"
#include "jbig/header_view.h"
#include "jbig/jbig_input.h"
#include "jbig/layer_choice.h"
#include "jbig/layer_decode.h"
#include "jbig/output_file.h"
#include "jbig/output_writer.h"

namespace jbig::tools {
namespace {

constexpr uint32_t kGap = 8;  // pixels between two layers

// The pixel value that looks like paper in an image of this kind.
uint32_t backgroundOf(const Image& img) {
    switch (img.kind) {
        // All bits set is white: 255 for 8 bits.
        case PixelKind::Grey: return (uint32_t(1) << img.bits) - 1;
        case PixelKind::Indexed: {
            // Picks the entry with the largest r + g + b. The strict comparison keeps the first of
            // equal entries, and an empty or all-black palette gives index 0.
            uint32_t best = 0, bestSum = 0;
            for (uint32_t i = 0; i < img.palette.size(); ++i) {
                uint32_t sum = uint32_t(img.palette[i].r) + img.palette[i].g + img.palette[i].b;
                if (sum > bestSum) bestSum = sum, best = i;
            }
            return best;
        }
        case PixelKind::GreyAlpha: {
            // White and opaque (samples of up to 16 bits only here).
            if (img.bits > 16) return 0;
            // Grey sits in the high half and alpha in the low half, both at maximum: 16 bits give
            // channel = 8, top = 255 and the value 0xFFFF.
            const uint32_t channel = img.bits / 2, top = (uint32_t(1) << channel) - 1;
            return top << channel | top;
        }
        case PixelKind::BiLevel:
        case PixelKind::Rgb:
        case PixelKind::Rgba:
        default: return 0;
    }
}

}  // namespace

TaskResult runLayers(const Context& c, const std::string& input) {
    const Options& o = c.options;
    TaskResult r;
    const std::string& source = c.pathOf(input);
    r.bytesIn = fileSize(source);
    if (!o.output.empty() && isSameFile(source, o.output))
        return r.fail("the output " + o.output + " is the input itself: refused, nothing was read or written");
    // An explicit --to wins; without it, no output name or "-" means PNG, and otherwise the
    // extension decides.
    ImageFormat format = !o.to.empty() ? formatFromName(o.to)
                         : o.output.empty() || o.output == "-" ? ImageFormat::Png
                                                               : formatFromExtension(o.output);
    if (format == ImageFormat::Unknown || format == ImageFormat::Jbig)
        return r.fail("unknown output format: use .png, .pbm, .pgm, .ppm, .pam or .tif (or --to FMT)");
    std::string target = o.output;
    if (target.empty()) target = outputStemFor(o, input) + "-layers." + formatExtension(format);
    if (!checkOutputTarget(o, source, target, format, r)) return r;
    if (!o.tiffCompression.empty() && format != ImageFormat::Tiff)
        r.warnings.push_back("--tiff-compression applies to TIFF output only: not used for this " +
                             std::string(formatExtension(format)) + " output");
    JbigInput in;
    if (!openJbigInput(c, input, in, r)) return r;
    DecodePlan plan;
    if (!planDecode(c, in, plan, r)) return r;
    // The full image is the largest layer decoded: the limit applies to it,
    // every plane counted (the layers below add a third at most).
    if (!withinPixelLimit(o, plan.XD, plan.YD, plan.view.P, r)) return r;
    noteDefaultDpTable(plan, plan.D, r);
    // Every layer is held whole: they are laid side by side.
    std::vector<Image> layers(plan.D + 1);
    for (uint32_t k = 0; k <= plan.D; ++k) {
        LayerRequest layer;
        // Either step records its failure in r, and the first failing layer ends the command
        // before any output is opened.
        if (!askForLayer(c, in.path, plan, k, layer, r) || !decodeLayer(c, in.path, plan, layer, layers[k], r))
            return r;
    }

    Image sheet;
    // Kind, depth and palette come from layer 0 for the whole sheet, so the copying below relies
    // on every layer sharing them.
    sheet.kind = layers[0].kind;
    sheet.bits = layers[0].bits;
    sheet.palette = layers[0].palette;
    // D + 1 layers have D gaps. Widths 432, 864 and 1728 with D = 2 give 16 + 3024 = 3040; the
    // tallest layer sets the height.
    sheet.width = kGap * plan.D;
    for (const Image& l : layers) {
        sheet.width += l.width;
        sheet.height = std::max(sheet.height, l.height);
    }
    try {
        sheet.allocate();
    } catch (const std::bad_alloc&) {
        return r.fail(imageAllocationFailure(sheet.width, sheet.height, uint64_t(sheet.stride()) * sheet.height));
    }
    uint32_t paper = backgroundOf(sheet);
    bool wholeBytes = sheet.bits % 8 == 0;
    for (uint32_t y = 0; y < sheet.height; ++y) {
        uint8_t* row = sheet.row(y);
        // Above 16 bits the row is filled bytewise with 255, so backgroundOf's 0 for those depths
        // is not used. When paper is 0, the row stays as allocate left it.
        if (sheet.bits > 16)
            std::fill_n(row, sheet.stride(), uint8_t(255));
        else if (paper != 0)
            for (uint32_t x = 0; x < sheet.width; ++x) putSample(row, x, sheet.bits, paper);
        uint32_t x0 = 0;
        for (const Image& l : layers) {
            // Layers are aligned at the top; below a shorter one the paper filled in above remains
            // visible.
            if (y < l.height) {
                if (wholeBytes) {
                    // Copies the layer's full stride, so the stride must hold pixels without
                    // padding, or it would spill into the gap.
                    std::copy_n(l.row(y), l.stride(), row + size_t(x0) * (sheet.bits / 8));
                } else {
                    // Packed samples need not start on a byte: a 1-bit layer after one 433 wide
                    // starts at pixel 441, bit 1 of byte 55.
                    for (uint32_t x = 0; x < l.width; ++x)
                        putSample(row, x0 + x, sheet.bits, getSample(l.row(y), x, l.bits));
                }
            }
            // Advances even when this layer has no row y, or later layers would shift left. The
            // widths above start at 0, 440 and 1312.
            x0 += l.width + kGap;
        }
    }
    OutputWriter out(target, format, o, !o.outputDir.empty());
    if (!out.open(r)) return r;
    ImageHeader h = outputHeaderFor(plan, LayerRequest{plan.D, sheet.width, sheet.height}, &sheet);
    // The header must carry the sheet's size, not a layer's, to match the rows written next.
    h.width = sheet.width;
    h.height = sheet.height;
    IoResult w = beginImage(out.writer(), h);
    // Each step runs only if the previous one succeeded, so w holds the first error, and commit is
    // reached only after endImage succeeds.
    if (w.ok) w = writeImageRowsInChunks(out.writer(), sheet.pixels.data(), sheet.stride(), sheet.height);
    if (w.ok) w = endImage(out.writer());
    if (!w.ok) return r.fail(w.message);
    out.commit(r);
    return r;
}

}  // namespace jbig::tools
