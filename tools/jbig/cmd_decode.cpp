// jbig decode: a JBIG file (or one of its resolution layers) to an image file.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>

#include "imageio/image_stream.h"
#include "jbig/commands.h"
#include "jbig/decode_plan.h"
#include "jbig/header_view.h"
#include "jbig/jbig_input.h"
#include "jbig/output_file.h"
#include "jbig/output_writer.h"
#include "jbig/result_names.h"
#include "jbig/stream_scan.h"

namespace jbig::tools {
namespace {

// "pnm" (--to pnm, or an output named .pnm): the netpbm kind the image needs.
bool asksForPnm(const Options& o) {
    std::string name = o.to;
    if (name.empty()) {
        const size_t slash = o.output.find_last_of('/'), dot = o.output.find_last_of('.');
        if (o.output == "-" || dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
        name = o.output.substr(dot + 1);
    }
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return name == "pnm";
}

// The format decode writes: --to, else the output's extension, else (batch
// output) the natural one for the file; Unknown when none fits.
ImageFormat outputFormat(const Options& o, const DecodePlan* plan) {
    if (plan != nullptr && asksForPnm(o)) return netpbmFormatFor(*plan);
    if (!o.to.empty()) return formatFromName(o.to);
    if (!o.output.empty() && o.output != "-") return formatFromExtension(o.output);
    return plan != nullptr ? naturalFormatFor(*plan) : ImageFormat::Unknown;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) bytes.insert(bytes.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n));
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

static bool writeDecodedPage(const Context& c, const std::string& path, DecodePlan& plan, const LayerRequest& layer,
                             ImageWriter& writer, TaskResult& r) {
    const Options& o = c.options;
    if (o.tiffCompression == "jbig") {
        // A JBIG TIFF page holds the stream itself, byte for byte.
        if (layer.layer != plan.D || plan.grayByProgram || plan.planeSource == PlaneSource::Forced) {
            r.fail("a JBIG TIFF holds the whole stream as it is: --layer, --size, --planes and --format do not apply");
            return false;
        }
        // Stored as it is, so a cut-off stream is said as a decode says it.
        const std::string cut = cutOffOfFile(path, plan.view, plan.YD);
        if (!cut.empty() && !o.partial) {
            r.fail(cut + " (--partial stores it as it is)");
            return false;
        }
        if (!cut.empty()) r.warnings.push_back(cut + ": stored as it is");
        std::vector<uint8_t> stream;
        if (!readWhole(path, stream)) {
            r.fail("cannot read the stream again");
            return false;
        }
        IoResult w = writeJbigPage(writer, outputHeaderFor(plan, layer, nullptr), stream.data(), stream.size());
        if (!w.ok) r.fail(w.message);
        return w.ok;
    }
    if (canStream(plan, layer)) return decodeLayerTo(c, path, plan, layer, writer, r);
    // The rest is decoded whole: a height a NEWLEN may lower (VLENGTH), and
    // the library's palette and plane merges.
    Image image;
    if (!decodeLayer(c, path, plan, layer, image, r)) return false;
    IoResult b = beginImage(writer, outputHeaderFor(plan, layer, &image));
    if (b.ok) b = writeImageRowsInChunks(writer, image.pixels.data(), image.stride(), image.height);
    if (b.ok) b = endImage(writer);
    if (!b.ok) r.fail(b.message);
    return b.ok;
}

// Decodes page `page` of input (0: as --page says) to its own output:
// numbered (DIR/NAME-N.ext, for --all-pages) or the usual name. *pages
// receives the input's page count when it is a JBIG TIFF.
bool decodeOnePage(const Context& c, const std::string& input, uint32_t page, bool numbered, TaskResult& r,
                   uint32_t* pages);

TaskResult runDecode(const Context& c, const std::string& input) {
    const Options& o = c.options;
    TaskResult r;
    r.bytesIn = fileSize(c.pathOf(input));
    if (!o.allPages) {
        uint32_t pages = 0;
        if (decodeOnePage(c, input, 0, false, r, &pages) && pages > 1 && o.page == 0)
            r.warnings.push_back("the JBIG TIFF has " + std::to_string(pages) +
                                 " pages: page 1 was taken (--page N takes another, --all-pages -o DIR every one, "
                                 "--multipage OUT.tif all into one TIFF)");
        return r;
    }
    // Every page, each to DIR/NAME-N.ext; a plain stream is page 1 of 1.
    uint32_t pages = 1;
    for (uint32_t page = 1; page <= pages; ++page) {
        uint32_t count = 0;
        if (!decodeOnePage(c, input, page, true, r, &count)) {
            if (pages > 1) r.error = "page " + std::to_string(page) + ": " + r.error;
            return r;
        }
        if (page == 1 && count > 1) pages = count;
    }
    if (o.verbose) r.notes.push_back(std::to_string(pages) + (pages == 1 ? " page" : " pages") + " written");
    return r;
}

bool decodeOnePage(const Context& c, const std::string& input, uint32_t page, bool numbered, TaskResult& r,
                   uint32_t* pages) {
    const Options& o = c.options;
    const std::string& source = c.pathOf(input);
    auto failed = [&](std::string message) {
        r.fail(std::move(message));
        return false;
    };
    // Known before anything is read: the output is not the input.
    if (!o.output.empty() && isSameFile(source, o.output))
        return failed("the output " + o.output + " is the input itself: refused, nothing was read or written");
    if (!o.output.empty()) {
        ImageFormat f = outputFormat(o, nullptr);
        if (f == ImageFormat::Unknown || f == ImageFormat::Jbig)
            return failed("unknown output format: use .pbm, .pgm, .ppm, .pam, .png or .tif (or --to FMT)");
    }
    JbigInput in;
    if (!openJbigInput(c, input, in, r, page)) return false;
    *pages = in.tiffPages;
    DecodePlan plan;
    if (!planDecode(c, in.path, plan, r)) return false;
    LayerRequest layer;
    if (!chooseLayer(c, in.path, plan, layer, r)) return false;

    ImageFormat format = outputFormat(o, &plan);
    if (format == ImageFormat::Unknown || format == ImageFormat::Jbig)
        return failed("unknown output format: use .pbm, .pgm, .ppm, .pam, .png or .tif (or --to FMT)");
    std::string target = outputPathFor(o, input, formatExtension(format));
    if (numbered) {
        std::string dir = o.outputDir;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        target = dir + baseNameOf(input) + "-" + std::to_string(page) + "." + formatExtension(format);
    }
    if (!checkOutputTarget(o, source, target, format, r)) return false;
    if (o.tiffCompression == "jbig" && format != ImageFormat::Tiff)
        return failed("--tiff-compression jbig writes a TIFF: use --to tiff or a .tif output");
    if (!o.tiffCompression.empty() && format != ImageFormat::Tiff)
        r.warnings.push_back("--tiff-compression applies to TIFF output only: not used for this " +
                             std::string(formatExtension(format)) + " output");
    if (o.verbose) {
        r.notes.push_back("planes: " + planeCodingText(plan) + ", host format code " + std::to_string(plan.formatCode));
        if (!in.container.empty()) r.notes.push_back("input: the JBIG stream of a " + in.container);
    }

    OutputWriter out(target, format, o, !o.outputDir.empty());
    if (!out.open(r)) return false;
    if (!writeDecodedPage(c, in.path, plan, layer, out.writer(), r)) return false;
    if (plan.planeSource == PlaneSource::Measured && o.verbose) r.notes.push_back("planes: " + planeCodingText(plan));
    out.commit(r);
    finishDamaged(r);
    return r.ok;
}

TaskResult runDecodeMultipage(const Context& c) {
    const Options& o = c.options;
    TaskResult r;
    const std::string& target = o.multipage;
    ImageFormat format = o.to.empty() ? formatFromExtension(target) : formatFromName(o.to);
    if (format != ImageFormat::Tiff) return r.fail("--multipage writes a TIFF: use --to tiff and a .tif name");
    for (const std::string& input : o.inputs)
        if (isSameFile(c.pathOf(input), target))
            return r.fail("the output " + target + " is the input " + input + ": refused, nothing was written");
    if (!checkOutputTarget(o, c.pathOf(o.inputs[0]), target, format, r)) return r;
    OutputWriter out(target, format, o, false);
    if (!out.open(r)) return r;
    for (const std::string& input : o.inputs) {
        r.bytesIn += fileSize(c.pathOf(input));
        // Every page of a multi-page JBIG TIFF (only the one --page names,
        // when it is given), in order.
        uint32_t pages = 1;
        for (uint32_t number = 1; number <= pages; ++number) {
            TaskResult page;
            JbigInput in;
            DecodePlan plan;
            LayerRequest layer;
            bool ok = openJbigInput(c, input, in, page, o.page != 0 ? o.page : number);
            if (ok && o.page == 0 && number == 1 && in.tiffPages > 1) pages = in.tiffPages;
            ok = ok && planDecode(c, in.path, plan, page) && chooseLayer(c, in.path, plan, layer, page) &&
                 writeDecodedPage(c, in.path, plan, layer, out.writer(), page);
            const std::string name = pages > 1 ? input + ", page " + std::to_string(number) : input;
            for (const std::string& w : page.warnings) r.warnings.push_back(name + ": " + w);
            for (const std::string& n : page.notes) r.notes.push_back(name + ": " + n);
            if (!ok) return r.fail(name + ": " + page.error, page.code);
            if (!page.keptDamaged.empty() && r.keptDamaged.empty()) r.keptDamaged = name + ": " + page.keptDamaged;
        }
    }
    out.commit(r);
    finishDamaged(r);
    return r;
}

}  // namespace jbig::tools
