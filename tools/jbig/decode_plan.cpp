// Preparing and running a decode: see decode_plan.h.
#include "jbig/decode_plan.h"

#include <cstdlib>
#include <cstring>

#include "format/meta_comment.h"
#include "imageio/pixel_convert.h"
#include "jbig/api_codec.h"
#include "jbig/host_session.h"
#include "jbig/result_names.h"
#include "jbig/stream_scan.h"

namespace jbig::tools {
namespace {



bool isBlackWhitePalette(const std::vector<PaletteEntry>& palette) {
    if (palette.size() < 2) return false;
    for (size_t i = 0; i < 2; ++i) {
        const PaletteEntry& e = palette[i];
        bool black = e.r == 0 && e.g == 0 && e.b == 0, white = e.r == 255 && e.g == 255 && e.b == 255;
        if (!black && !white) return false;
    }
    return true;
}

bool isGreyRamp(const std::vector<PaletteEntry>& palette, uint32_t bits) {
    Image probe;
    probe.kind = PixelKind::Indexed;
    probe.bits = bits;
    probe.palette = palette;
    return bits <= 8 && !palette.empty() && paletteIsGreyRamp(probe);
}

// Plain-merged pixel values of Gray-coded planes back to the values: the
// plain merge puts plane P - 1 first, Gray coding puts the most significant
// bit in plane 0, so the code's bits come reversed.
uint32_t grayToValue(uint32_t plainValue, uint32_t bits) {
    uint32_t g = 0;
    for (uint32_t i = 0; i < bits; ++i)
        if (plainValue & (1u << i)) g |= 1u << (bits - 1 - i);
    for (uint32_t shift = 1; shift < bits; shift <<= 1) g ^= g >> shift;
    return g;
}

// Sum of absolute differences between each pixel and its right and lower
// neighbours, with the values mapped through table, over `count` packed rows.
uint64_t roughness(const uint8_t* rows, size_t stride, uint32_t width, uint32_t count, uint32_t bits,
                   const std::vector<uint32_t>& table) {
    uint64_t sum = 0;
    std::vector<uint32_t> above(width), here(width);
    for (uint32_t y = 0; y < count; ++y) {
        const uint8_t* row = rows + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x) here[x] = table[getSample(row, x, bits)];
        for (uint32_t x = 0; x + 1 < width; ++x) sum += uint64_t(std::abs(int64_t(here[x]) - here[x + 1]));
        if (y > 0)
            for (uint32_t x = 0; x < width; ++x) sum += uint64_t(std::abs(int64_t(here[x]) - above[x]));
        std::swap(above, here);
    }
    return sum;
}

// The rows the plane coding of an unmarked file is measured on: the first
// ones, about 4 MiB of them (one at least). The same sample whether the
// rows stream to the output or the image is held, so both take the same
// merge, and the streamed decode holds no more than the sample.
uint32_t measuredRows(uint32_t width, uint32_t bits, uint32_t height) {
    constexpr size_t kSampleBytes = size_t(4) << 20;
    const size_t stride = std::max<size_t>(packedRowBytes(width, bits), 1);
    return uint32_t(std::clamp<size_t>(kSampleBytes / stride, 1, std::max<uint32_t>(height, 1)));
}

void mapRow(uint8_t* row, uint32_t width, uint32_t bits, const std::vector<uint32_t>& table) {
    for (uint32_t x = 0; x < width; ++x) putSample(row, x, bits, table[getSample(row, x, bits)]);
}

void mapValues(Image& img, const std::vector<uint32_t>& table) {
    for (uint32_t y = 0; y < img.height; ++y) mapRow(img.row(y), img.width, img.bits, table);
}

std::vector<uint32_t> grayTable(uint32_t bits) {
    std::vector<uint32_t> t(size_t(1) << bits);
    for (uint32_t v = 0; v < t.size(); ++v) t[v] = grayToValue(v, bits);
    return t;
}

// A palette that only says black and white, or only grey levels, adds
// nothing to the pixels: hand them on as bi-level or grey.
void simplifyKind(Image& image) {
    if (image.kind != PixelKind::Indexed) return;
    Image plain;
    if ((image.bits == 1 && toBiLevel(image, plain).ok) || (paletteIsGreyRamp(image) && toGrey(image, plain).ok))
        image = std::move(plain);
}

// Our comment says the planes are grey planes, then as many alpha planes.
bool marksGreyAlpha(const DecodePlan& plan) { return plan.view.metaAlpha && plan.P % 2 == 0 && plan.P <= 32; }

PixelKind kindOfPlanes(uint32_t P) {
    return P == 1 ? PixelKind::BiLevel : P == 24 ? PixelKind::Rgb : P == 32 ? PixelKind::Rgba : PixelKind::Grey;
}

}  // namespace

bool planDecode(const Context& c, const std::string& path, DecodePlan& plan, TaskResult& result) {
    const Options& o = c.options;
    std::string error;
    if (!readHeaderView(path, plan.view, error)) {
        result.fail(error, error.find("cannot open") == 0 ? fltErrOpen : fltErrRead);
        return false;
    }
    const HeaderView& view = plan.view;
    // An open height (VLENGTH) is the module's to find in its NEWLEN; the
    // size it states decides then.
    const bool openHeight = view.YD == 0xFFFFFFFFu || view.YD == 0xFFFFu;
    FileInfo info;
    int32_t r = openHeight ? queryInfo(c.module, path, 0, 0, info) : fltSuccess;
    const uint32_t height = openHeight && r == fltSuccess ? info.height : view.YD;
    // Several planes with threads to spare: the library decodes the planes
    // side by side (the module's entry points are single-threaded).
    const bool planesInParallel = view.P >= 2 && o.format == FormatChoice::Default && threadsPerFile(o) > 1;
    if (view.D == 0 && view.DL == 0 && (moduleRefusesSize(view.XD, height) || planesInParallel)) {
        // Below 8 x 8 or over 65535: the library API decodes it.
        plan.viaApi = true;
        HeaderView kept = plan.view;
        if (!planWithApi(c, path, plan, result)) return false;
        plan.view = kept;
        if (o.verbose)
            result.notes.push_back(moduleRefusesSize(view.XD, height)
                                       ? "decoded through the library API (a size the module does not take)"
                                       : "decoded through the library API, planes on " +
                                             std::to_string(threadsPerFile(o)) + " threads");
        return true;
    }
    if (!openHeight) r = queryInfo(c.module, path, 0, 0, info);
    if (r != fltSuccess) {
        result.fail(describeResult(r), r);
        return false;
    }
    plan.XD = info.width;
    plan.YD = info.height;
    plan.D = view.D;
    plan.P = info.bitsPerPixel;
    plan.paletteComment = view.paletteComment;
    plan.maxval = view.metaMaxval;
    plan.pnmKind = netpbmKindFromName(view.metaPnmKind);

    const bool palette = view.paletteComment;
    const uint32_t P = plan.P;
    if (P == 1) {
        plan.planeSource = PlaneSource::OnePlane;
        plan.formatCode = formatCodeOf(o.format != FormatChoice::Default ? o.format
                                       : palette                        ? FormatChoice::Jbig
                                                                        : FormatChoice::Plain);
    } else if (o.format != FormatChoice::Default) {
        // The host format code asked for decides, as the module's rule says.
        plan.formatCode = formatCodeOf(o.format);
        plan.gray = o.format == FormatChoice::Jbig && !palette && P <= 8;
        plan.planeSource = PlaneSource::Forced;
    } else if (o.planes != PlanesChoice::Auto) {
        plan.gray = o.planes == PlanesChoice::Gray;
        plan.grayByProgram = plan.gray;
        plan.formatCode = !plan.gray && palette ? fmtJbig : fmtJbigPlain;
        plan.planeSource = PlaneSource::Forced;
    } else if (view.metaPlanes != 0) {
        plan.gray = view.metaPlanes == 2;
        plan.grayByProgram = plan.gray && (palette || P > 8);
        plan.formatCode = plan.gray ? (plan.grayByProgram ? fmtJbigPlain : fmtJbig) : palette ? fmtJbig : fmtJbigPlain;
        plan.planeSource = PlaneSource::Marked;
    } else if (palette) {
        plan.formatCode = fmtJbig;
        plan.planeSource = PlaneSource::Palette;
    } else if (P <= 8) {
        // Nothing says how: decoded plain, then measured (decodeLayer).
        plan.formatCode = fmtJbigPlain;
        plan.measure = true;
        plan.planeSource = PlaneSource::Measured;
    } else {
        plan.formatCode = fmtJbigPlain;
        plan.planeSource = PlaneSource::Rule;
    }
    if (plan.grayByProgram && P > 16) {
        result.fail("Gray-coded planes of " + std::to_string(P) + " bits cannot be merged");
        return false;
    }
    if (plan.YD == 0xFFFFFFFFu || plan.YD == 0xFFFFu) {
        result.fail("the height is left open (VLENGTH) and the stream states none in a NEWLEN", fltErrBadFormat);
        return false;
    }
    if (P == 0 || P > 32 || plan.XD == 0 || plan.YD == 0) {
        result.fail("the image size or depth is unusable (" + std::to_string(plan.XD) + "x" + std::to_string(plan.YD) +
                    ", " + std::to_string(P) + " planes)");
        return false;
    }
    return true;
}

void noteDefaultDpTable(const DecodePlan& plan, uint32_t highestLayer, TaskResult& result) {
    // Only differential layers use deterministic prediction.
    if (!plan.view.dependsOnDefaultDpTable() || highestLayer == 0) return;
    result.warnings.push_back(
        "this file depends on the standard deterministic-prediction table (DPON without a private table), "
        "which this build knows only in part: its differential layers may decode wrongly");
}

std::string imageAllocationFailure(uint32_t width, uint32_t height, uint64_t bytes) {
    // Decimal megabytes, rounded up: "537 MB" for 65535 x 65534 bits.
    return "out of memory for the " + std::to_string(width) + " x " + std::to_string(height) + " image (" +
           std::to_string((bytes + 999999) / 1000000) + " MB)";
}

bool withinPixelLimit(const Options& o, uint32_t width, uint32_t height, uint32_t planes, TaskResult& r) {
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t p = planes == 0 ? 1 : planes;
    const uint64_t work = pixels > UINT64_MAX / p ? UINT64_MAX : pixels * p;
    if (o.maxPixels == 0 || work <= o.maxPixels) return true;
    if (p == 1)
        r.fail("the image is " + std::to_string(width) + " x " + std::to_string(height) + " = " +
                   std::to_string(pixels) + " pixels, above the limit of " + std::to_string(o.maxPixels) +
                   " (--max-pixels)",
               fltErrNoMemory);
    else
        r.fail("the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels x " +
                   std::to_string(p) + " planes = " + std::to_string(work) + " plane pixels, above the limit of " +
                   std::to_string(o.maxPixels) + " (--max-pixels)",
               fltErrNoMemory);
    return false;
}

namespace {

// The layer of the plan that measures width x height, the highest when
// several do (layers that small are alike); plan.D + 1 when none does.
uint32_t layerOfSize(const DecodePlan& plan, uint32_t width, uint32_t height) {
    uint32_t found = plan.D + 1;
    for (uint32_t k = 0; k <= plan.D; ++k)
        if (ceilShift(plan.XD, plan.D - k) == width && ceilShift(plan.YD, plan.D - k) == height) found = k;
    return found;
}

std::string sizeText(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

bool askForLayer(const Context& c, const std::string& path, const DecodePlan& plan, uint32_t k, LayerRequest& layer,
                 TaskResult& r) {
    const uint32_t w = ceilShift(plan.XD, plan.D - k), h = ceilShift(plan.YD, plan.D - k);
    layer = LayerRequest{k, w, h};
    if (plan.viaApi || k == plan.D) return true;  // the full image: no wish
    FileInfo info;
    int32_t q = queryInfo(c.module, path, w, h, info);
    if (q != fltSuccess) {
        r.fail(describeResult(q), q);
        return false;
    }
    if (info.width != w || info.height != h) {
        r.fail("the module delivers " + sizeText(info.width, info.height) + " for the size of layer " +
               std::to_string(k) + " (" + sizeText(w, h) + "): that layer cannot be asked for alone");
        return false;
    }
    return true;
}

bool chooseLayer(const Context& c, const std::string& path, const DecodePlan& plan, LayerRequest& layer,
                 TaskResult& r) {
    const Options& o = c.options;
    layer = LayerRequest{plan.D, plan.XD, plan.YD};
    if (plan.viaApi) {
        if (o.layer > 0) {
            r.fail("there is no layer " + std::to_string(o.layer) + ": the file has layer 0 only");
            return false;
        }
        if (o.haveSize && (plan.XD > o.width || plan.YD > o.height))
            r.warnings.push_back("no layer fits in " + sizeText(o.width, o.height) + ": took layer 0, " +
                                 sizeText(plan.XD, plan.YD) + " (the only one)");
        return withinPixelLimit(o, layer.width, layer.height, plan.view.P, r);
    }
    if (o.layer >= 0) {
        if (uint32_t(o.layer) > plan.D) {
            r.fail("there is no layer " + std::to_string(o.layer) + ": the file has layers 0 to " +
                   std::to_string(plan.D));
            return false;
        }
        if (!askForLayer(c, path, plan, uint32_t(o.layer), layer, r)) return false;
    } else if (o.haveSize) {
        // The module says which layer a bitmap of this size gets; the load
        // is then given a bitmap of exactly the size it reported.
        FileInfo info;
        int32_t q = queryInfo(c.module, path, o.width, o.height, info);
        if (q != fltSuccess) {
            r.fail(describeResult(q), q);
            return false;
        }
        uint32_t k = layerOfSize(plan, info.width, info.height);
        if (k > plan.D) {
            r.fail("the module reports " + sizeText(info.width, info.height) + ", which is the size of no layer");
            return false;
        }
        layer = LayerRequest{k, info.width, info.height};
        if (layer.width > o.width || layer.height > o.height)
            r.warnings.push_back("no layer fits in " + sizeText(o.width, o.height) + ": took layer " +
                                 std::to_string(k) + ", " + sizeText(layer.width, layer.height) +
                                 (k == 0 ? " (the smallest)" : ""));
    }
    if (!withinPixelLimit(o, layer.width, layer.height, plan.view.P, r)) return false;
    noteDefaultDpTable(plan, layer.layer, r);
    if (o.verbose)
        r.notes.push_back("layer " + std::to_string(layer.layer) + " of 0 to " + std::to_string(plan.D) + ": " +
                          sizeText(layer.width, layer.height));
    return true;
}

void keepDamagedRows(const DecodePlan& plan, uint32_t layer, const std::string& fault, uint32_t leadingRows,
                     uint32_t rowsKept, uint32_t height, TaskResult& result) {
    // Stripes hold L0 rows at the lowest layer, twice as many a layer up.
    const uint32_t above = layer > plan.view.DL ? layer - plan.view.DL : 0;
    const uint64_t stripeRows = above < 32 ? uint64_t(plan.view.L0 == 0 ? 1 : plan.view.L0) << above : 0;
    std::string where = "stopped at row " + std::to_string(leadingRows);
    if (stripeRows != 0) where = "stopped in stripe " + std::to_string(leadingRows / stripeRows) + " at row " +
                                 std::to_string(leadingRows);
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
        result.fail("out of memory while writing the " + sizeText(layer.width, layer.height) + " image", fltErrNoMemory);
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
        if (out.result == fltErrNoMemory)
            what += " (decoding the " + sizeText(layer.width, layer.height) + " image)";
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

// Decides the merge of an unmarked file from its first rows (measuredRows):
// the smoother of plain and Gray-coded planes; says so in a warning.
// Measured once per file: every layer merges alike.
static void measurePlaneCoding(DecodePlan& plan, const uint8_t* rows, size_t stride, uint32_t width,
                               uint32_t count, TaskResult& result) {
    std::vector<uint32_t> identity(size_t(1) << plan.P), gray = grayTable(plan.P);
    for (uint32_t v = 0; v < identity.size(); ++v) identity[v] = v;
    const uint64_t plain = roughness(rows, stride, width, count, plan.P, identity);
    const uint64_t coded = roughness(rows, stride, width, count, plan.P, gray);
    plan.gray = coded < plain;
    plan.measure = false;
    plan.grayByProgram = plan.gray;
    result.warnings.push_back(
        "the file does not say how its " + std::to_string(plan.P) + " planes are coded: took " +
        (plan.gray ? "Gray-coded" : "plain") + " planes, the smoother merge (neighbour differences " +
        std::to_string(plan.gray ? coded : plain) + " against " + std::to_string(plan.gray ? plain : coded) +
        " over the first " + std::to_string(count) + (count == 1 ? " row" : " rows") + "); --planes " +
        (plan.gray ? "plain" : "gray") + " takes the other");
}

bool decodeLayer(const Context& c, const std::string& path, DecodePlan& plan, const LayerRequest& layer,
                 Image& image, TaskResult& result) {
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
            if (plan.P == 1 && isBlackWhitePalette(palette)) header.kind = PixelKind::BiLevel;
            else if (isGreyRamp(palette, plan.P)) header.kind = PixelKind::Grey;
            else header.kind = PixelKind::Indexed, header.palette = palette;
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

ImageFormat naturalFormatFor(const DecodePlan& plan) {
    const uint32_t P = plan.P;
    ImageFormat fromKind = formatOfNetpbmKind(plan.pnmKind);
    if (marksGreyAlpha(plan)) return fromKind == ImageFormat::Pam ? ImageFormat::Pam : ImageFormat::Png;
    if (fromKind == ImageFormat::Pam) return fromKind;
    if (fromKind == ImageFormat::Pbm && P == 1) return fromKind;
    if (fromKind == ImageFormat::Pgm && P <= 16 && !(plan.paletteComment && !isGreyRamp(plan.view.palette, P)))
        return fromKind;
    if (fromKind == ImageFormat::Ppm && (P == 24 || plan.paletteComment)) return fromKind;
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
    return ImageFormat::Pam;
}

ImageHeader outputHeaderFor(const DecodePlan& plan, const LayerRequest& layer, const Image* decoded) {
    ImageHeader h;
    h.width = decoded != nullptr ? decoded->width : layer.width;
    h.height = decoded != nullptr ? decoded->height : layer.height;
    h.bits = plan.P;
    h.kind = marksGreyAlpha(plan) ? PixelKind::GreyAlpha : kindOfPlanes(plan.P);
    if (decoded != nullptr) {
        h.kind = decoded->kind;
        h.palette = decoded->palette;
        h.bits = decoded->bits;
    }
    h.maxval = plan.maxval;
    h.pnmKind = plan.pnmKind;
    if (plan.view.metaDpiX != 0 && plan.view.metaDpiY != 0) {
        h.xDpi = jbig::milliToDpi(plan.view.metaDpiX);
        h.yDpi = jbig::milliToDpi(plan.view.metaDpiY);
    }
    return h;
}

const char* planeCodingKey(const DecodePlan& plan) {
    if (plan.P == 1) return "plain";
    if (plan.measure) return "unknown";
    return plan.gray ? "gray" : "plain";
}

std::string planeCodingText(const DecodePlan& plan) {
    if (plan.P == 1) return "one plane";
    std::string how = plan.measure ? "not said" : plan.gray ? "Gray-coded planes" : "plain planes";
    switch (plan.planeSource) {
        case PlaneSource::Palette: return how + " (palette comment)";
        case PlaneSource::Marked: return how + " (our comment says so)";
        case PlaneSource::Rule: return how + " (the rule for more than 8 planes)";
        case PlaneSource::Forced: return how + " (as asked)";
        case PlaneSource::Measured: return plan.measure ? "not said: the smoother merge is taken" : how + " (measured)";
        case PlaneSource::OnePlane:
        default: return how;
    }
}

}  // namespace jbig::tools
