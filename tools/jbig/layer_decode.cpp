// Decoding one layer: see layer_decode.h.
#include "jbig/layer_decode.h"

#include <algorithm>
#include <cstring>

#include "imageio/pixel_convert.h"
#include "jbig/api_codec.h"
#include "jbig/decoded_kind.h"
#include "jbig/host_session.h"
#include "jbig/plane_merge.h"
#include "jbig/result_names.h"
#include "jbig/stream_scan.h"

namespace jbig::tools {

std::string imageAllocationFailure(uint32_t width, uint32_t height, uint64_t bytes) {
    // Decimal megabytes, rounded up: "537 MB" for 65535 x 65534 bits.
    return "out of memory for the " + std::to_string(width) + " x " + std::to_string(height) + " image (" +
           std::to_string((bytes + 999999) / 1000000) + " MB)";
}

void keepDamagedRows(const DecodePlan& plan, uint32_t layer, const std::string& fault, uint32_t leadingRows,
                     uint32_t rowsKept, uint32_t height, TaskResult& result) {
    // Stripes hold L0 rows at the lowest layer, twice as many a layer up.
    const uint32_t above = layer > plan.view.DL ? layer - plan.view.DL : 0;
    const uint64_t stripeRows = above < 32 ? uint64_t(plan.view.L0 == 0 ? 1 : plan.view.L0) << above : 0;
    std::string where = "stopped at row " + std::to_string(leadingRows);
    if (stripeRows != 0)
        where =
            "stopped in stripe " + std::to_string(leadingRows / stripeRows) + " at row " + std::to_string(leadingRows);
    result.keptDamaged = fault + ": " + where + "; " + std::to_string(rowsKept) + " of " + std::to_string(height) +
                         " rows kept (--partial), the rest left with pixel value 0";
}

static bool loadLayer(const Context& c, const std::string& path, const DecodePlan& plan, const LayerRequest& layer,
                      DecodeRequest& req, DecodeOutcome& out, TaskResult& result) {
    req.formatCode = plan.formatCode;
    req.planes = plan.P;
    req.paletteComment = plan.paletteComment;
    req.layerWidth = layer.width;
    req.layerHeight = layer.height;
    req.bitmapWidth = layer.width;
    req.bitmapHeight = layer.height;
    out = decodeWithModule(c.module, path, req);
    if (out.outOfMemory && req.forward) {
        result.fail("out of memory while writing the " + sizeText(layer.width, layer.height) + " image",
                    fltErrNoMemory);
        return false;
    }
    if (out.outOfMemory) {
        result.fail(imageAllocationFailure(layer.width, layer.height, uint64_t(out.image.stride()) * layer.height),
                    fltErrNoMemory);
        return false;
    }
    if (out.stopped) return false;  // the forward failed the result itself
    const uint32_t k = layer.layer;
    bool shortStream = out.result == fltStatusMoreData || out.result == fltErrRead;
    const bool damaged = out.result == fltErrBadStream || out.result == fltStatusAborted;
    if (damaged && c.options.partial && out.rowsArrived < req.layerHeight) {
        keepDamagedRows(plan, k, describeResult(out.result), out.leadingRows, out.rowsArrived, req.layerHeight, result);
        return true;
    }
    if (out.result != fltSuccess && !(shortStream && out.rowsArrived < req.layerHeight)) {
        std::string what = describeResult(out.result);
        if (out.result == fltErrNoMemory) what += " (decoding the " + sizeText(layer.width, layer.height) + " image)";
        result.fail(what, out.result);
        return false;
    }
    if (out.unexpectedRows != 0)
        result.warnings.push_back(std::to_string(out.unexpectedRows) + " rows arrived that do not belong to layer " +
                                  std::to_string(k) + " and were ignored");
    // The height a NEWLEN states, for the layer: rows short of it are a cut
    // stream, not a lowered height.
    uint32_t stated = 0;
    const bool lowered = out.result == fltSuccess && out.rowsArrived < req.layerHeight &&
                         (plan.view.OPTIONS & kOptionVlength) && !req.forward && out.rowsArrived > 0 &&
                         out.leadingRows == out.rowsArrived && statedHeightOfFile(path, stated) &&
                         ceilShift(stated, plan.D - k) == out.rowsArrived;
    if (lowered) {
        // The module finished the image with fewer rows: a NEWLEN lowered
        // the height. The rows it delivered are the image.
        out.image.height = out.rowsArrived;
        out.image.pixels.resize(size_t(out.image.stride()) * out.image.height);
        out.image.pixels.shrink_to_fit();
        if (c.options.verbose)
            result.notes.push_back("height " + std::to_string(out.rowsArrived) + " (a NEWLEN lowered it from " +
                                   std::to_string(req.layerHeight) + ")");
        return true;
    }
    if (out.rowsArrived < req.layerHeight) {
        StreamScan scan;
        std::string where;
        if (scanStream(path, 0, plan.view, plan.YD, scan)) where = cutOffDescription(scan);
        std::string what = (where.empty() ? std::string("the stream ends before the image is complete") : where) +
                           ": " + std::to_string(out.rowsArrived) + " of " + std::to_string(req.layerHeight) +
                           " rows arrived";
        if (!c.options.partial) {
            result.fail(what + " (--partial keeps them)", fltStatusMoreData);
            return false;
        }
        result.warnings.push_back(what + "; the missing rows are left with pixel value 0");
    }
    return true;
}

bool decodeLayer(const Context& c, const std::string& path, DecodePlan& plan, const LayerRequest& layer, Image& image,
                 TaskResult& result) {
    if (plan.viaApi) {
        if (!decodeWithApi(c, path, plan, &image, nullptr, result)) return false;
    } else {
        DecodeRequest req;
        DecodeOutcome out;
        if (!loadLayer(c, path, plan, layer, req, out, result)) return false;
        image = std::move(out.image);
    }
    if (plan.grayByProgram) {
        mapValues(image, grayTable(image.bits));
    } else if (plan.measure) {
        measurePlaneCoding(plan, image.pixels.data(), image.stride(), image.width,
                           std::min(image.height, measuredRows(image.width, image.bits, image.height)), result);
        if (plan.gray) mapValues(image, grayTable(image.bits));
    }
    simplifyKind(image);
    if (marksGreyAlpha(plan)) image.kind = PixelKind::GreyAlpha;
    return true;
}

bool canStream(const DecodePlan& plan, const LayerRequest&) {
    // A NEWLEN may lower the height after the header is written (VLENGTH):
    // such files are decoded whole and written with the rows delivered.
    if (!plan.viaApi && (plan.view.OPTIONS & kOptionVlength)) return false;
    // Any layer streams: the module delivers the rows of the layer asked for
    // (no previews) in order, stripe by stripe, whatever the stripe order.
    // Planes merged here (Gray-coded, or measured on the first rows) are
    // mapped row by row.
    return !(plan.viaApi && (plan.paletteComment || plan.measure || plan.grayByProgram));
}

bool decodeLayerTo(const Context& c, const std::string& path, DecodePlan& plan, const LayerRequest& layer,
                   ImageWriter& writer, TaskResult& result) {
    // Rows go to the writer as the module delivers them: the program holds
    // one row, the module its stripe window.
    if (plan.viaApi) return decodeWithApi(c, path, plan, nullptr, &writer, result);
    ImageHeader header = outputHeaderFor(plan, layer, nullptr);
    bool begun = false;
    uint32_t written = 0;
    std::string failure;
    auto begin = [&](const std::vector<PaletteEntry>& palette) -> bool {
        if (begun) return true;
        begun = true;
        if (!palette.empty()) {
            Image probe;
            probe.kind = PixelKind::Indexed;
            probe.bits = plan.P;
            probe.palette = palette;
            if (plan.P == 1 && isBlackWhitePalette(palette))
                header.kind = PixelKind::BiLevel;
            else if (isGreyRamp(palette, plan.P))
                header.kind = PixelKind::Grey;
            else
                header.kind = PixelKind::Indexed, header.palette = palette;
        }
        IoResult b = beginImage(writer, header);
        if (!b.ok) failure = b.message;
        return b.ok;
    };
    std::vector<PaletteEntry> foundPalette;
    // Planes merged here: Gray-coded planes are mapped row by row; an
    // unmarked file's first rows are held until the merge is measured on
    // them, then written, and the rest mapped as they come.
    const size_t stride = header.stride();
    std::vector<uint32_t> gray;
    if (plan.grayByProgram || plan.measure) gray = grayTable(plan.P);
    const uint32_t sampleTarget = plan.measure ? measuredRows(header.width, plan.P, header.height) : 0;
    std::vector<uint8_t> sample, mapped(plan.grayByProgram || plan.measure ? stride : 0);
    uint32_t sampleRows = 0;
    auto emit = [&](const uint8_t* row) -> bool {
        if (plan.grayByProgram) {
            std::memcpy(mapped.data(), row, stride);
            mapRow(mapped.data(), header.width, plan.P, gray);
            row = mapped.data();
        }
        IoResult w = writeImageRows(writer, row, 1);
        if (!w.ok) return failure = w.message, false;
        ++written;
        return true;
    };
    auto decideAndFlush = [&]() -> bool {
        measurePlaneCoding(plan, sample.data(), stride, header.width, sampleRows, result);
        for (uint32_t y = 0; y < sampleRows; ++y)
            if (!emit(sample.data() + size_t(y) * stride)) return false;
        std::vector<uint8_t>().swap(sample);
        return true;
    };
    DecodeRequest req;
    req.forward = [&](uint32_t, const uint8_t* pixels, const std::vector<PaletteEntry>& palette) -> bool {
        if (!begin(palette)) return false;
        foundPalette = palette;
        const uint8_t* row = pixels;
        Image one, converted;
        if (!palette.empty() && header.kind == PixelKind::BiLevel) {
            one.width = header.width;
            one.height = 1;
            one.bits = 1;
            one.kind = PixelKind::Indexed;
            one.palette = palette;
            one.pixels.assign(pixels, pixels + one.stride());
            if (!toBiLevel(one, converted).ok) return failure = "the palette is not black and white", false;
            row = converted.pixels.data();
        }
        if (plan.measure) {
            sample.insert(sample.end(), row, row + stride);
            if (++sampleRows < sampleTarget) return true;
            return decideAndFlush();
        }
        return emit(row);
    };
    DecodeOutcome out;
    bool loaded = loadLayer(c, path, plan, layer, req, out, result);
    if (loaded && failure.empty() && plan.measure && sampleRows > 0) decideAndFlush();  // a short stream
    if (!failure.empty()) {
        result.fail(failure);
        return false;
    }
    if (!loaded) return false;
    if (!begin(foundPalette)) {
        result.fail(failure);
        return false;
    }
    // --partial: the rows that never arrived are written as 0.
    std::vector<uint8_t> zero(header.stride(), 0);
    for (; written < header.height; ++written) {
        IoResult w = writeImageRows(writer, zero.data(), 1);
        if (!w.ok) {
            result.fail(w.message);
            return false;
        }
    }
    IoResult e = endImage(writer);
    if (!e.ok) result.fail(e.message);
    return e.ok;
}

}  // namespace jbig::tools
