// jbig decode: a JBIG file (or one of its resolution layers) to an image file.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imageio/image_stream.h"
#include "jbig/api_codec.h"
#include "jbig/commands.h"
#include "jbig/decode_plan.h"
#include "jbig/decoded_kind.h"
#include "jbig/header_view.h"
#include "jbig/jbig_input.h"
#include "jbig/layer_choice.h"
#include "jbig/layer_decode.h"
#include "jbig/output_file.h"
#include "jbig/output_writer.h"
#include "jbig/result_names.h"
#include "jbig/stream_scan.h"
#include "jbig/temp_file.h"

namespace jbig::tools {
namespace {

// "pnm" (--to pnm, or an output named .pnm): the netpbm kind the image needs.
bool asksForPnm(const Options& o) {
    std::string name = o.to;
    if (name.empty()) {
        // The dot must lie in the last path component: in "out.d/page" the last dot is at 3 and
        // the last slash at 5, so there is no extension and the answer is false.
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
    // The pnm test comes first because only the plan can tell which netpbm kind fits. After it
    // --to beats the output's extension, and the natural format is used only when there is a plan
    // and neither gives a name.
    if (plan != nullptr && asksForPnm(o)) return netpbmFormatFor(*plan);
    if (!o.to.empty()) return formatFromName(o.to);
    if (!o.output.empty() && o.output != "-") return formatFromExtension(o.output);
    return plan != nullptr ? naturalFormatFor(*plan) : ImageFormat::Unknown;
}

// Appends to bytes without clearing it, so the caller passes an empty vector. After a read error
// the bytes read so far stay in it, and only the return value tells that they are incomplete.
bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) bytes.insert(bytes.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n));
    // fread returns 0 both at the end of the file and on an error; ferror tells the two apart, and
    // has to be asked before fclose ends the handle.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

// Writes one page in one of three ways: the stream copied as it is, rows passed on as they are
// decoded, or the whole image decoded first. On failure the reason is in r. The writer is neither
// opened nor finished here, which lets runDecodeMultipage call this once per page on the same
// writer.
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
        // An empty cut means that no cut-off was found. Otherwise the page fails without
        // --partial, and with it the stream is stored and the cut-off becomes a warning.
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
        // No pixels are decoded on this path, so the header is built from the plan and the layer
        // alone, with nullptr in place of an image.
        IoResult w = writeJbigPage(writer, outputHeaderFor(plan, layer, nullptr), stream.data(), stream.size());
        if (!w.ok) r.fail(w.message);
        return w.ok;
    }
    if (canStream(plan, layer)) return decodeLayerTo(c, path, plan, layer, writer, r);
    // The rest is decoded whole: a height a NEWLEN may lower (VLENGTH), and
    // the library's palette and plane merges.
    Image image;
    if (!decodeLayer(c, path, plan, layer, image, r)) return false;
    // The header has to wait for the decode, because the image's final height may be lower than
    // the planned one. Each later step runs only if the one before it succeeded, so b keeps the
    // first failure's message.
    IoResult b = beginImage(writer, outputHeaderFor(plan, layer, &image));
    if (b.ok) b = writeImageRowsInChunks(writer, image.pixels.data(), image.stride(), image.height);
    if (b.ok) b = endImage(writer);
    if (!b.ok) r.fail(b.message);
    return b.ok;
}

// jbig test / decode -t: the whole stream decoded, every row written to
// /dev/null through the netpbm writer (the cheapest), nothing kept.
static TaskResult& testDecode(const Context& c, const std::string& input, const JbigInput& in, DecodePlan& plan,
                              const LayerRequest& layer, TaskResult& r) {
    FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) return r.fail("cannot open /dev/null to decode into");
    ImageWriterPtr writer;
    IoResult w = openImageWriter(sink, "/dev/null", netpbmFormatFor(plan), WriteOptions{}, writer);
    // writer is dereferenced only when openImageWriter succeeded. An open failure is kept in w and
    // reported further down; a decode failure has already been put in r.
    bool ok = w.ok && writeDecodedPage(c, in.path, plan, layer, *writer, r);
    if (ok) {
        IoResult f = finishImageWriter(*writer);
        if (!f.ok) ok = false, r.fail(f.message);
    }
    // The writer was opened on sink, so it is released while that handle is still open; closing
    // the file first would leave it with a dead FILE pointer.
    writer.reset();
    std::fclose(sink);
    if (!w.ok) return r.fail(w.message);
    if (!ok) return r;
    // r.ok is read again after this call, so the "ok" text appears only if the result still stands
    // once damage has been dealt with.
    finishDamaged(r);
    if (r.ok) r.text = input + ": ok\n";
    return r;
}

// Standard input that is a pipe, read once as a stream: its first block
// tells what it is; a JBIG stream goes through the library's streaming
// decoder, rows to the writer as they come. A TIFF (which needs seeking)
// and a decode that needs the whole stream first (a lower layer, planes
// measured or Gray-merged here) are spooled into a temporary file, and a
// failure to spool names the folder and the reason.
static TaskResult decodeStandardInput(const Context& c) {
    const Options& o = c.options;
    TaskResult r;
    std::vector<uint8_t> head(1 << 16);
    size_t got = 0;
    // Reads until 65536 bytes are in or fread returns 0. A shorter input ends early, and the
    // resize below cuts head to the bytes that came, so the checks that follow never see the
    // unused zeros.
    for (size_t n; got < head.size() && (n = std::fread(head.data() + got, 1, head.size() - got, stdin)) > 0;)
        got += n;
    if (std::ferror(stdin)) return r.fail("cannot read standard input: " + std::string(std::strerror(errno)));
    head.resize(got);
    r.bytesIn = got;
    // A JBIG stream has no fixed signature, so Unknown is let through here and left for the
    // planning to judge. A TIFF passes too, since it may hold a JBIG stream.
    const ImageFormat kind = formatFromMagic(head.data(), head.size());
    if (kind != ImageFormat::Unknown && kind != ImageFormat::Tiff)
        return r.fail(std::string("a ") + (kind == ImageFormat::Png ? "PNG" : kind == ImageFormat::Pbm ? "PBM"
                                           : kind == ImageFormat::Pgm ? "PGM" : kind == ImageFormat::Ppm ? "PPM"
                                                                                        : "PAM") +
                      " image, not JBIG: use jbig encode");
    DecodePlan plan;
    // Planning from the first block uses a result of its own. If it fails, the input is spooled
    // and planned afresh, and the failed try leaves no message in r.
    TaskResult planned;
    // The order of the tests matters: planFromBytes fills plan only after the cheap option tests
    // pass, and plan.measure and plan.grayByProgram mean something only once it has succeeded.
    const bool streamable = kind != ImageFormat::Tiff && o.layer < 0 && !o.haveSize && o.tiffCompression.empty() &&
                            planFromBytes(c, head, plan, planned) && !plan.measure && !plan.grayByProgram;
    if (!streamable) {
        // spool lives to the end of this block, so the file it manages outlasts the nested
        // runDecode that reads it.
        TempFile spool;
        std::string why;
        const std::string dir = temporaryDirectory();
        if (!spool.create(dir + "/jbig-stdin", why))
            return r.fail("cannot spool standard input into " + dir + " (a TIFF, or a lower layer, needs the whole "
                          "stream first): " + why);
        // The bytes in head are already gone from the pipe, so they are written first and the rest
        // of standard input follows, giving the file the complete stream in order.
        FILE* f = std::fopen(spool.path().c_str(), "wb");
        bool ok = f != nullptr && std::fwrite(head.data(), 1, head.size(), f) == head.size();
        std::vector<uint8_t> buf(1 << 16);
        for (size_t n; ok && (n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0;)
            ok = std::fwrite(buf.data(), 1, n, f) == n;
        const int error = errno;
        if (std::ferror(stdin)) ok = false;
        if (f != nullptr && std::fclose(f) != 0) ok = false;
        if (!ok) return r.fail("cannot spool standard input into " + dir + ": " + std::strerror(error));
        // A copy of the context points "-" at the spooled file. Clearing stdinStreamed is what
        // ends the recursion: with it still set, runDecode would come straight back to this
        // function.
        Context spooled = c;
        spooled.stdinPath = spool.path();
        spooled.stdinStreamed = false;
        return runDecode(spooled, "-");
    }
    if (!planned.warnings.empty()) r.warnings = planned.warnings;
    FILE* sink = nullptr;
    ImageWriterPtr testWriter;
    OutputWriter* out = nullptr;
    std::unique_ptr<OutputWriter> owned;
    // A borrowed pointer: testWriter or owned holds the object, depending on --test or a real
    // output, and must stay alive until the decode is over.
    ImageWriter* writer = nullptr;
    if (o.testOnly) {
        sink = std::fopen("/dev/null", "wb");
        if (sink == nullptr) return r.fail("cannot open /dev/null to decode into");
        IoResult w = openImageWriter(sink, "/dev/null", netpbmFormatFor(plan), WriteOptions{}, testWriter);
        if (!w.ok) {
            std::fclose(sink);
            return r.fail(w.message);
        }
        writer = testWriter.get();
    } else {
        const ImageFormat format = outputFormat(o, &plan);
        if (format == ImageFormat::Unknown || format == ImageFormat::Jbig)
            return r.fail("unknown output format: use .pbm, .pgm, .ppm, .pam, .png or .tif (or --to FMT)");
        if (!checkOutputTarget(o, "-", o.output, format, r)) return r;
        owned = std::make_unique<OutputWriter>(o.output, format, o, false);
        out = owned.get();
        if (!out->open(r)) return r;
        writer = &out->writer();
    }
    plan.viaApi = true;
    // head goes in along with stdin because the pipe cannot be rewound; without it the decoder
    // would miss the header and the first block.
    const bool decoded = decodeStreamWithApi(c, "", head, stdin, plan, nullptr, writer, r);
    r.bytesIn = got;
    if (o.testOnly) {
        IoResult f = decoded ? finishImageWriter(*writer) : IoResult{};
        testWriter.reset();
        std::fclose(sink);
        if (!decoded) return r;
        if (!f.ok) return r.fail(f.message);
        finishDamaged(r);
        if (r.ok) r.text = "-: ok\n";
        return r;
    }
    if (!decoded) return r;
    out->commit(r);
    finishDamaged(r);
    return r;
}

// Decodes page `page` of input (0: as --page says) to its own output:
// numbered (DIR/NAME-N.ext, for --all-pages) or the usual name. *pages
// receives the input's page count when it is a JBIG TIFF.
bool decodeOnePage(const Context& c, const std::string& input, uint32_t page, bool numbered, TaskResult& r,
                   uint32_t* pages);

TaskResult runDecode(const Context& c, const std::string& input) {
    const Options& o = c.options;
    if (input == "-" && c.stdinStreamed) return decodeStandardInput(c);
    TaskResult r;
    r.bytesIn = fileSize(c.pathOf(input));
    if (!o.allPages) {
        uint32_t pages = 0;
        // Page 0 lets --page decide. The warning is given only after a successful decode, and only
        // when the user named no page, as page 1 was then taken by default.
        if (decodeOnePage(c, input, 0, false, r, &pages) && pages > 1 && o.page == 0)
            r.warnings.push_back("the JBIG TIFF has " + std::to_string(pages) +
                                 " pages: page 1 was taken (--page N takes another, --all-pages -o DIR every one, "
                                 "--multipage OUT.tif all into one TIFF)");
        return r;
    }
    // Every page, each to DIR/NAME-N.ext; a plain stream is page 1 of 1.
    uint32_t pages = 1;
    // The page count is known only once page 1 has been opened, so the bound starts at 1 and is
    // raised inside the loop. With three pages, the first pass sets pages to 3 and passes 2 and 3
    // follow; a count of 0 or 1 leaves a single pass.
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
        // There is no plan yet, so this check goes by the given names alone and stops a bad one
        // before the input is opened. The check after planning covers the formats that depend on
        // the image.
        ImageFormat f = outputFormat(o, nullptr);
        if (f == ImageFormat::Unknown || f == ImageFormat::Jbig)
            return failed("unknown output format: use .pbm, .pgm, .ppm, .pam, .png or .tif (or --to FMT)");
    }
    JbigInput in;
    if (!openJbigInput(c, input, in, r, page)) return false;
    *pages = in.tiffPages;
    DecodePlan plan;
    // Each step builds on the one before: the opened input gives the path, the plan is made from
    // that input, and the layer is chosen from the plan. Every one of them leaves its own error in
    // r.
    if (!planDecode(c, in, plan, r)) return false;
    LayerRequest layer;
    if (!chooseLayer(c, in.path, plan, layer, r)) return false;

    // Returns before an output name is made or a writer opened, so a test leaves no output file
    // behind.
    if (o.testOnly) return testDecode(c, input, in, plan, layer, r).ok;
    ImageFormat format = outputFormat(o, &plan);
    if (format == ImageFormat::Unknown || format == ImageFormat::Jbig)
        return failed("unknown output format: use .pbm, .pgm, .ppm, .pam, .png or .tif (or --to FMT)");
    std::string target = outputPathFor(o, input, formatExtension(format));
    // Page 3 with the stem "out/scan" and a PNG becomes "out/scan-3.png". The number keeps the
    // pages of one input from taking the same name.
    if (numbered) target = outputStemFor(o, input) + "-" + std::to_string(page) + "." + formatExtension(format);
    if (!checkOutputTarget(o, source, target, format, r)) return false;
    if (o.verbose && o.output.empty()) r.notes.push_back("output: " + target);
    // This is an error, while other compressions only give a warning below: "jbig" makes
    // writeDecodedPage store the raw stream, which needs a TIFF page to hold it, whereas the
    // others are simply left unused.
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
    // A failure returns before commit, so only a completely written page is committed.
    if (!writeDecodedPage(c, in.path, plan, layer, out.writer(), r)) return false;
    // writeDecodedPage may change the plan it is given, so a measured plane coding is noted again
    // after the decode.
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
    // All inputs are compared with the target before the output is opened, so a clash with the
    // last one is found before any page is written.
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
            // Each page gets a fresh result, so its warnings, notes and error can be prefixed with
            // the input's name, and the page number if there are several, before they join r.
            TaskResult page;
            JbigInput in;
            DecodePlan plan;
            LayerRequest layer;
            bool ok = openJbigInput(c, input, in, page, o.page != 0 ? o.page : number);
            // Without --page, the first page raises the bound to the TIFF's page count. With
            // --page the bound stays 1, so just the named page of each input is taken.
            if (ok && o.page == 0 && number == 1 && in.tiffPages > 1) pages = in.tiffPages;
            ok = ok && planDecode(c, in, plan, page) && chooseLayer(c, in.path, plan, layer, page) &&
                 writeDecodedPage(c, in.path, plan, layer, out.writer(), page);
            const std::string name = pages > 1 ? input + ", page " + std::to_string(number) : input;
            for (const std::string& w : page.warnings) r.warnings.push_back(name + ": " + w);
            for (const std::string& n : page.notes) r.notes.push_back(name + ": " + n);
            // One failing page ends the whole run before commit, after its warnings and notes have
            // been copied.
            if (!ok) return r.fail(name + ": " + page.error, page.code);
            // Only the first damaged page is recorded; later ones do not replace it.
            if (!page.keptDamaged.empty() && r.keptDamaged.empty()) r.keptDamaged = name + ": " + page.keptDamaged;
        }
    }
    out.commit(r);
    finishDamaged(r);
    return r;
}

}  // namespace jbig::tools
