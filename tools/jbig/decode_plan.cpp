// Preparing a decode: what the file holds, which format code to use, which
// wanted height selects a given layer, and the check of the rows delivered.
#include <cstring>

#include "imageio/pixel_convert.h"
#include "jbig/commands.h"
#include "jbig/header_view.h"
#include "jbig/host_session.h"
#include "jbig/output_file.h"
#include "jbig/result_names.h"

namespace jbig::tools {
namespace {

// The layer the module's decoder delivers for a bitmap of the given height.
uint32_t layerForHeight(const DecodePlan& plan, uint32_t height) {
    int32_t g = layerCountFor(plan.YD, height);
    if (g > int32_t(plan.D)) g = int32_t(plan.D);
    if (g < 0) g = 0;
    return plan.D - uint32_t(g);
}

// A bitmap height that makes the decoder deliver layer k, or 0 if none does.
uint32_t heightSelecting(const DecodePlan& plan, uint32_t k) {
    uint32_t shift = plan.D - k;
    uint32_t candidates[] = {ceilShift(plan.YD, shift), plan.YD >> shift, ceilShift(plan.YD, shift) + 1};
    for (uint32_t h : candidates)
        if (h != 0 && layerForHeight(plan, h) == k) return h;
    for (uint32_t h = 1; h <= plan.YD && h < (1u << 20); ++h)
        if (layerForHeight(plan, h) == k) return h;
    return 0;
}

}  // namespace

bool planDecode(const FilterModule& m, const std::string& path, FormatChoice format, DecodePlan& plan,
                std::string& error) {
    HeaderView view;
    if (!readHeaderView(path, view, error)) return false;
    FileInfo info;
    int32_t r = queryInfo(m, path, 0, 0, info);
    if (r != fltSuccess) {
        error = describeResult(r);
        return false;
    }
    plan.XD = info.width;
    plan.YD = info.height;
    plan.D = view.D;
    plan.P = info.bitsPerPixel;
    plan.paletteComment = view.paletteComment;
    // By the loader's convention a file of 2 to 8 planes without a palette
    // comment carries Gray-coded planes, which only the jbig format code merges
    // back; files with a palette comment need it for their palette.
    if (format == FormatChoice::Default)
        format = view.paletteComment || (plan.P >= 2 && plan.P <= 8) ? FormatChoice::Jbig : FormatChoice::Plain;
    plan.formatCode = formatCodeOf(format);
    if (plan.P == 0 || plan.P > 32 || plan.XD == 0 || plan.YD == 0 || plan.YD == 0xFFFFFFFFu || plan.YD == 0xFFFFu) {
        error = "the image size or depth is unusable (" + std::to_string(plan.XD) + "x" + std::to_string(plan.YD) +
                ", " + std::to_string(plan.P) + " planes)";
        return false;
    }
    if (uint64_t(plan.XD) * plan.YD * plan.P > (uint64_t(1) << 33)) {
        error = "the image is too large to hold in memory";
        return false;
    }
    return true;
}

bool decodeLayer(const FilterModule& m, const std::string& path, const DecodePlan& plan, uint32_t k, bool partial,
                 Image& image, TaskResult& result) {
    DecodeRequest req;
    req.formatCode = plan.formatCode;
    req.planes = plan.P;
    req.paletteComment = plan.paletteComment;
    req.layerWidth = ceilShift(plan.XD, plan.D - k);
    req.layerHeight = ceilShift(plan.YD, plan.D - k);
    req.bitmapWidth = req.layerWidth;
    req.bitmapHeight = heightSelecting(plan, k);
    if (req.bitmapHeight == 0) {
        result.fail("layer " + std::to_string(k) + " cannot be asked for by size");
        return false;
    }
    DecodeOutcome out = decodeWithModule(m, path, req);
    if (out.result != fltSuccess) {
        result.fail(describeResult(out.result));
        return false;
    }
    if (out.unexpectedRows != 0)
        result.warnings.push_back(std::to_string(out.unexpectedRows) + " rows arrived that do not belong to layer " +
                                  std::to_string(k) + " and were ignored");
    if (out.rowsArrived < req.layerHeight) {
        std::string what = "the stream ends before the image is complete: " + std::to_string(out.rowsArrived) +
                           " of " + std::to_string(req.layerHeight) + " rows arrived";
        if (!partial) {
            result.fail(what + " (--partial keeps them)");
            return false;
        }
        result.warnings.push_back(what + "; the missing rows are left with pixel value 0");
    }
    image = std::move(out.image);
    // A palette that only says black and white, or only grey levels, adds
    // nothing to the pixels: hand them on as bi-level or grey.
    if (image.kind == PixelKind::Indexed) {
        Image plain;
        if ((image.bits == 1 && toBiLevel(image, plain).ok) || (paletteIsGreyRamp(image) && toGrey(image, plain).ok))
            image = std::move(plain);
    }
    return true;
}

std::string outputPathFor(const Options& o, const std::string& input, const char* extension) {
    if (!o.output.empty()) return o.output;
    std::string base = input;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    std::string dir = o.outputDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + base + "." + extension;
}

ImageFormat naturalFormatFor(const Image& image) {
    if (image.kind == PixelKind::Indexed) {
        Image scratch;
        if (paletteIsGreyRamp(image)) return ImageFormat::Pgm;
        if (image.bits == 1 && toBiLevel(image, scratch).ok) return ImageFormat::Pbm;
    }
    switch (image.kind) {
        case PixelKind::BiLevel: return ImageFormat::Pbm;
        case PixelKind::Grey: return ImageFormat::Pgm;
        case PixelKind::Rgb: return ImageFormat::Ppm;
        default: return ImageFormat::Png;
    }
}

bool writeOutput(const Image& image, ImageFormat format, const std::string& target, TaskResult& result) {
    OutputFile out(target);
    std::string error;
    if (!out.create(error)) {
        result.fail(error);
        return false;
    }
    IoResult w = writeImage(out.tempPath(), format, image);
    if (!w.ok) {
        result.fail(w.message);
        return false;
    }
    result.bytesOut = fileSize(out.tempPath());
    if (!out.commit(error)) {
        result.fail(error);
        return false;
    }
    result.output = target;
    return true;
}

}  // namespace jbig::tools
