// jbig encode: an image file to a JBIG file written by the module (or the
// tuned encoder), with our private comment saying what the stream cannot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "jbig.h"

#include "imageio/image_stream.h"
#include "jbig/api_codec.h"
#include "jbig/commands.h"
#include "jbig/decode_plan.h"
#include "jbig/header_view.h"
#include "jbig/host_session.h"
#include "jbig/meta_splice.h"
#include "jbig/output_file.h"
#include "jbig/output_writer.h"
#include "jbig/temp_file.h"
#include "jbig/result_names.h"
#include "jbig/stream_scan.h"

namespace jbig::tools {
namespace {



bool planeCountAccepted(uint32_t p) { return (p >= 1 && p <= 8) || p == 12 || p == 16 || p == 24 || p == 32; }

// What our comment says for an image: plain planes (2 or more planes; the
// module and the tuned encoder's plain streams code them so), a maxval that
// is not 2^P - 1, and a netpbm kind the decode would not pick by itself.
// The resolution our comment keeps: --dpi, else the input's; none when
// neither gives both sides.
void setResolution(const ImageHeader& h, const Options& o, MetaComment& meta) {
    const bool given = o.xDpi > 0 && o.yDpi > 0;
    meta.dpiX = dpiToMilli(given ? o.xDpi : h.xDpi);
    meta.dpiY = dpiToMilli(given ? o.yDpi : h.yDpi);
    if (meta.dpiX == 0 || meta.dpiY == 0) meta.dpiX = meta.dpiY = 0;
}

MetaComment metaFor(const ImageHeader& h, bool plainPlanes, const Options& o) {
    MetaComment meta;
    setResolution(h, o, meta);
    meta.alpha = h.kind == PixelKind::GreyAlpha;
    if (h.bits >= 2 && plainPlanes) meta.planes = PlaneCoding::kPlain;
    if (h.maxval != 0 && h.bits < 32 && h.maxval != (uint32_t(1) << h.bits) - 1) meta.maxval = h.maxval;
    if (h.pnmKind == NetpbmKind::Pam) std::snprintf(meta.pnmKind, sizeof meta.pnmKind, "%s", netpbmKindName(h.pnmKind));
    return meta;
}

// "--layers 4 gives this 40 x 30 image 1 layer: ..." or "" when it got them.
std::string layerShortfall(int32_t asked, int32_t got, uint32_t w, uint32_t h) {
    int32_t layersGot = got < 1 ? 1 : got;
    if (asked <= layersGot) return "";
    uint32_t side = w < h ? w : h;
    uint64_t need = uint64_t(1) << (layersGot + 1 + 3);
    return "--layers " + std::to_string(asked) + " gives this " + std::to_string(w) + " x " + std::to_string(h) +
           " image " + std::to_string(layersGot) + (layersGot == 1 ? " layer" : " layers") +
           ": the module codes N layers only when the smaller side has at least 2^(N+3) pixels, so that its "
           "lowest layer keeps 16 (" + std::to_string(layersGot + 1) + " layers would need " + std::to_string(need) +
           ", this image has " + std::to_string(side) + ")";
}

// -v: the parameters the written stream carries.
std::string streamParameters(const std::string& path) {
    HeaderView v;
    std::string error;
    if (!readHeaderView(path, v, error)) return "stream: " + error;
    return "stream: " + std::to_string(v.XD) + " x " + std::to_string(v.YD) + ", " + std::to_string(v.P) +
           (v.P == 1 ? " plane" : " planes") + ", D " + std::to_string(v.D) + ", L0 " + std::to_string(v.L0) + ", MX " +
           std::to_string(v.MX) + ", OPTIONS " + optionNames(v.OPTIONS) + ", " + std::to_string(v.fileSize) + " bytes";
}

// The JBIG stream of a JBIG TIFF page, before it is kept as a .jbg: its
// header must be a JBIG header and its stripe structure complete (every
// stripe of every layer and plane ends; a cut-off or aborted stream only
// with --partial, kept as it is with a warning). Tags of the TIFF that
// disagree with the stream's header are warned about: the stream is what
// a decode reads. False with why.
bool checkJbigStrip(const std::vector<uint8_t>& stream, const ImageHeader& h, bool partial, TaskResult& r,
                    std::string& why) {
    jbig_info info{};
    const int probed = jbig_probe(stream.data(), stream.size(), &info);
    if (probed == JBIG_ERR_NEED_MORE)
        return why = "the JBIG strip of this TIFF is " + std::to_string(stream.size()) +
                     " bytes, shorter than a JBIG header (20 bytes)", false;
    if (probed != JBIG_OK) return why = "the strip of this JBIG TIFF is no JBIG stream (its header is not one)", false;
    StreamScan scan;
    scanStreamBytes(stream.data(), stream.size(), info, scan);
    if (scan.unknownMarker) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the strip of this JBIG TIFF is no JBIG stream: marker 0xFF 0x%02X at byte %llu is none of "
                      "the format's", unsigned(scan.marker), (unsigned long long)scan.at);
        return why = text, false;
    }
    // With an open height (VLENGTH and no NEWLEN found) the stripes cannot
    // be counted; the decode says whether the rows arrive.
    if (info.height != JBIG_HEIGHT_UNKNOWN) {
        std::string cut = scan.aborted ? "ended by an ABORT marker after " + std::to_string(scan.bytes) + " bytes"
                                       : cutOffDescription(scan);
        if (!cut.empty() && !partial)
            return why = "the JBIG strip of this TIFF is " + cut + " (--partial keeps it as it is)", false;
        if (!cut.empty()) r.warnings.push_back("the JBIG strip of this TIFF is " + cut + ": kept as it is");
    }
    const bool heightKnown = info.height != JBIG_HEIGHT_UNKNOWN;
    if (info.width != h.width || (heightKnown && info.height != h.height) || info.planes != h.bits)
        r.warnings.push_back("the TIFF's tags say " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                             ", " + std::to_string(h.bits) + " bit(s) a pixel; its JBIG stream is " +
                             std::to_string(info.width) + " x " +
                             (heightKnown ? std::to_string(info.height) : std::string("(open height)")) + ", " +
                             std::to_string(info.planes) + (info.planes == 1 ? " plane" : " planes") +
                             ": the stream is kept as it is");
    return true;
}

// Why the module's write into path stopped short (it reports fltErrWrite
// alone): the file system is asked with one more block appended, which is
// cut off again. "No space left on device", as decode says it; "" when the
// write goes through now.
std::string writeFailureReason(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return std::strerror(e);
    }
    static const char zeros[65536] = {};
    std::string why;
    const ssize_t n = pwrite(fd, zeros, sizeof zeros, st.st_size);
    if (n < 0 || size_t(n) < sizeof zeros) why = std::strerror(n < 0 ? errno : ENOSPC);
    if (ftruncate(fd, st.st_size) != 0 && why.empty()) why = std::strerror(errno);
    close(fd);
    return why;
}

// The reader of an input: its file, or standard input read as a stream when
// it is a pipe (rows as they arrive; a TIFF, which needs seeking, is spooled
// by the reader).
IoResult openInput(const Context& c, const std::string& input, const ReadOptions& ro, ImageReaderPtr& reader) {
    if (input == "-" && c.stdinStreamed) return openImageReader(stdin, "standard input", ro, reader);
    return openImageReader(c.pathOf(input), ro, reader);
}

// Whether the encode can write its stream straight to an output that is not
// a regular file: one layer, nothing in our comment and none of the
// palette's format code, so that no byte has to be spliced in or reordered
// afterwards; such streams come out of the library with the module's preset
// and the module's bytes (one plane: the 3-bit plain save and the palette
// paths are the module's alone).
bool streamsToOutput(const ImageHeader& h, const Options& o) {
    if (o.tuned.requested || h.bits != 1 || h.kind == PixelKind::Indexed || o.haveSize || o.layers > 1) return false;
    if (o.format != FormatChoice::Default && o.format != FormatChoice::Plain) return false;
    return !metaSaysSomething(metaFor(h, true, o));
}

// Encodes the reader's image into fd (a pipe, FIFO, socket or device: the
// function closes it) through the library API, each stripe written as it is
// coded; what was written stays written when the encode fails.
template <typename TakeWarnings>
bool encodeStraightOut(ImageReaderPtr& reader, int fd, const std::string& target, const Options& o, TaskResult& r,
                       TakeWarnings takeWarnings) {
    const std::string name = target == "-" ? std::string("standard output") : target;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
        return r.fail("cannot write to " + name + ": " + std::strerror(errno)), false;
    }
    StreamBuffer buffer = attachStreamBuffer(f);
    uint64_t written = 0;
    // --parallel: the library's SDRST preset, as into a file.
    bool ok = encodeWithApiTo(*reader, f, name, r, o.parallel ? threadsPerFile(o) : 1, o.parallel, &written);
    takeWarnings();
    if (std::fclose(f) != 0 && ok) ok = false, r.fail("cannot write to " + name + ": " + std::strerror(errno));
    if (!ok) return false;
    if (o.verbose) r.notes.push_back("coded through the library API with the module's preset, each stripe written to " +
                                     name + " as it was coded");
    r.bytesOut += written;
    r.output = target;
    return true;
}

struct PageJob {
    uint32_t page = 1;
    std::string target;
    bool makeParents = false;
    bool countPages = true;  // read a pipe to its end for the page count (not when more pages follow)
};

ReadOptions readOptionsFor(const Options& o, uint32_t page) {
    ReadOptions ro;
    ro.page = page;
    ro.partial = o.partial;
    ro.maxPlanePixels = o.maxPixels;
    return ro;
}

// Encodes the page the reader stands at into job.target. pages receives the
// input's page count when the reader knows it.
bool encodePage(const Context& c, ImageReaderPtr& reader, const PageJob& job, TaskResult& r, uint32_t& pages) {
    const Options& o = c.options;
    const ImageHeader h = imageHeader(*reader);
    pages = h.pages;
    // A maxval that our comment keeps is no loss: the reader's note that it
    // was stretched becomes a -v note.
    const bool maxvalKept = metaFor(h, true, o).maxval != 0;
    auto takeWarnings = [&]() {
        for (std::string& w : takeImageWarnings(*reader)) {
            if (maxvalKept && w.find("maxval") != std::string::npos && w.find("stretched") != std::string::npos)
                r.notes.push_back(w + "; our comment keeps maxval " + std::to_string(h.maxval) + " for the decode");
            else
                r.warnings.push_back(std::move(w));
        }
    };
    takeWarnings();

    OutputFile out(job.target, job.makeParents);
    std::string error;
    if (h.jbigTiff) {
        // A JBIG TIFF holds a JBIG stream already: it is kept byte for byte,
        // once it is known to be one.
        std::vector<uint8_t> stream;
        IoResult s = readJbigStream(*reader, stream);
        if (!s.ok) return r.fail(s.message), false;
        std::string why;
        if (!checkJbigStrip(stream, h, o.partial, r, why)) return r.fail(why), false;
        if (!out.create(error)) return r.fail(error), false;
        // The TIFF's resolution (or --dpi) goes into our comment; the coded
        // data stay as they are.
        MetaComment resolution;
        setResolution(h, o, resolution);
        const bool splice = resolution.dpiX != 0;
        TempFile raw;
        if (splice && !raw.create(out.tempPrefix(), error))
            return r.fail("cannot create a temporary file: " + error), false;
        const std::string& rawPath = splice ? raw.path() : out.tempPath();
        FILE* f = std::fopen(rawPath.c_str(), "wb");
        bool ok = f != nullptr && std::fwrite(stream.data(), 1, stream.size(), f) == stream.size();
        if (f != nullptr && std::fclose(f) != 0) ok = false;
        if (!ok) return r.fail("cannot write " + job.target), false;
        if (splice && !spliceMetaComment(raw.path(), out.tempPath(), resolution, error)) return r.fail(error), false;
        if (o.verbose)
            r.notes.push_back(splice ? "the JBIG stream of a JBIG TIFF, its coded data kept, its resolution in our comment"
                                     : "the JBIG stream of a JBIG TIFF, kept byte for byte");
        r.bytesOut += fileSize(out.tempPath());
        if (!out.commit(error)) return r.fail(error), false;
        r.output = job.target;
        return true;
    }
    if (!planeCountAccepted(h.bits))
        return r.fail(std::to_string(h.bits) + " bits per pixel cannot be stored as JBIG bit planes"), false;
    if (moduleRefusesImage(h.width, h.height, h.bits)) {
        // Below 8 x 8, a side over 65535 or rows too long for the module: the
        // library API codes it, single-layer, rows streamed from the reader.
        if (o.sawLayers && o.layers > 1)
            r.warnings.push_back("--layers " + std::to_string(o.layers) + " gives this " + std::to_string(h.width) +
                                 " x " + std::to_string(h.height) +
                                 " image 1 layer: images below 8 x 8 or over 65535 pixels a side are coded single-layer");
        if (o.tuned.requested)
            r.warnings.push_back("--best: the tuned encoder takes 8 x 8 to 65535 x 65535 pixels; this " +
                                 std::to_string(h.width) + " x " + std::to_string(h.height) +
                                 " image is coded with the fixed choices");
        if (!out.create(error)) return r.fail(error), false;
        TempFile coded;
        if (!coded.create(out.tempPrefix(), error)) return r.fail("cannot create a temporary file: " + error), false;
        if (!encodeWithApi(*reader, coded.path(), r)) return false;
        takeWarnings();
        if (!spliceMetaComment(coded.path(), out.tempPath(), metaFor(h, true, o), error)) return r.fail(error), false;
        if (o.verbose) {
            r.notes.push_back("coded through the library API (a size the module does not take), single layer");
            r.notes.push_back(streamParameters(out.tempPath()));
        }
        r.bytesOut += fileSize(out.tempPath());
        if (!out.commit(error)) return r.fail(error), false;
        r.output = job.target;
        return true;
    }
    if (streamsToOutput(h, o)) {
        // A pipe, FIFO, socket or device: the stream goes out stripe by
        // stripe as it is coded, with no temporary file; a regular file keeps
        // the spooled scheme (fd -1).
        int fd = -1;
        if (!out.openDirect(fd, error)) return r.fail(error), false;
        if (fd >= 0) return encodeStraightOut(reader, fd, job.target, o, r, takeWarnings);
    }
    if (!out.create(error)) return r.fail(error), false;

    if (o.tuned.requested) {
        // The tuned encoder searches over the whole image.
        Image image;
        IoResult rows = readRemainingRows(*reader, image);
        takeWarnings();
        if (!rows.ok) return r.fail(rows.message), false;
        TempFile coded;
        if (!coded.create(out.tempPrefix(), error)) return r.fail("cannot create a temporary file: " + error), false;
        std::string summary;
        TunedCliOptions tuned = o.tuned;
        if (o.sawLayers && o.layers > 1) tuned.layers = uint32_t(o.layers);
        tuned.threads = threadsPerFile(o);
        tuned.parallel = o.parallel;
        uint32_t layersCoded = 1;
        if (runTunedEncode(tuned, image, coded.path().c_str(), &error, &summary, &layersCoded) != 0) {
            const std::string why = writeFailureReason(coded.path());
            if (!why.empty()) return r.fail("cannot write " + job.target + ": " + why), false;
            return r.fail(error), false;
        }
        if (o.sawLayers) {
            std::string shortfall = layerShortfall(o.layers, int32_t(layersCoded), h.width, h.height);
            if (!shortfall.empty()) r.warnings.push_back(shortfall);
        }
        // The tuned encoder marks Gray-coded planes itself; plain ones carry
        // the palette comment, which says so too.
        MetaComment meta = metaFor(h, false, o);
        if (!spliceMetaComment(coded.path(), out.tempPath(), meta, error)) return r.fail(error), false;
        if (o.verbose) r.notes.push_back("tuned: " + summary);
    } else {
        FormatChoice choice = o.format;
        if (choice == FormatChoice::Default)
            choice = h.kind == PixelKind::Indexed ? FormatChoice::Jbig : FormatChoice::Plain;
        if (h.kind == PixelKind::Indexed && h.bits == 1 && choice != FormatChoice::Jbig)
            r.warnings.push_back("the palette is not stored: a one-plane file gets a palette comment only with --format jbig");
        EncodeRequest req;
        req.formatCode = formatCodeOf(choice);
        req.layerSetting = o.layers;
        req.wantSize = o.haveSize;
        req.wantWidth = o.width;
        req.wantHeight = o.height;
        if (o.haveSize && o.layers == 0)
            r.warnings.push_back("--size takes effect with --layers 1 or more: the image is stored at full size");
        MetaComment meta = metaFor(h, true, o);
        TempFile coded;
        const bool splice = metaSaysSomething(meta);
        if (splice && !coded.create(out.tempPrefix(), error))
            return r.fail("cannot create a temporary file: " + error), false;
        const std::string& codedPath = splice ? coded.path() : out.tempPath();
        EncodeOutcome e;
        // Saves fetch every row once, in order (progressive ones too: the
        // module reads the full-size bitmap one stripe window at a time and
        // reduces it as it goes): the rows come from the reader as the module
        // asks. A 3-bit plain save converts the bitmap in place, so it gets
        // the whole image in memory.
        const bool stream = !(req.formatCode == fmtJbigPlain && h.bits == 3);
        // Several planes with threads to spare: the library codes the planes
        // side by side (of every layer, for a progressive save), with the
        // module's preset and the module's bytes (the module's entry points
        // are single-threaded).
        const bool planesInParallel = stream && splice && h.bits >= 2 && h.kind != PixelKind::Indexed &&
                                      req.formatCode == fmtJbigPlain && !o.haveSize && threadsPerFile(o) > 1;
        // --parallel: the library writes SDRST stripe ends (the module cannot).
        if (planesInParallel || o.parallel) {
            const uint32_t layers = o.layers > 1 ? uint32_t(o.layers) : 1;
            const bool ok = encodeWithApi(*reader, codedPath, r, threadsPerFile(o), o.parallel, layers);
            takeWarnings();
            if (!ok) return false;
            e.result = fltSuccess;
            // The layers the library coded (lowered as the module lowers them).
            HeaderView written;
            e.layerSetting = layers > 1 && readHeaderView(codedPath, written, error) ? int32_t(written.D) + 1 : 0;
        } else if (stream) {
            e = encodeWithModule(c.module, *reader, codedPath, req);
            takeWarnings();
        } else {
            Image image;
            IoResult rows = readRemainingRows(*reader, image);
            takeWarnings();
            if (!rows.ok) return r.fail(rows.message), false;
            e = encodeWithModule(c.module, image, codedPath, req);
        }
        if (!e.readError.empty()) return r.fail(e.readError), false;
        if (e.result == fltErrWrite) {
            const std::string why = writeFailureReason(codedPath);
            if (!why.empty()) return r.fail("cannot write " + job.target + ": " + why, e.result), false;
        }
        if (e.result != fltSuccess) return r.fail(describeResult(e.result), e.result), false;
        if (o.sawLayers) {
            std::string shortfall = layerShortfall(o.layers, e.layerSetting, h.width, h.height);
            if (!shortfall.empty()) r.warnings.push_back(shortfall);
        }
        if (splice && !spliceMetaComment(coded.path(), out.tempPath(), meta, error)) return r.fail(error), false;
        if (o.verbose)
            r.notes.push_back(std::string("module: host format code ") + std::to_string(req.formatCode) + ", " +
                              std::to_string(e.layerSetting < 1 ? 1 : e.layerSetting) + " layer(s), " +
                              (stream ? "rows streamed from the reader" : "whole image held") +
                              (h.bits >= 2 ? ", plain planes" : ""));
    }
    if (pages == 0 && job.countPages) pages = imagePageCount(*reader);
    if (o.verbose) r.notes.push_back(streamParameters(out.tempPath()));
    r.bytesOut += fileSize(out.tempPath());
    if (!out.commit(error)) return r.fail(error), false;
    r.output = job.target;
    return true;
}

std::string pageTarget(const Options& o, const std::string& input, uint32_t page) {
    return outputStemFor(o, input) + "-" + std::to_string(page) + ".jbg";
}

// encode --to tiff: a JBIG TIFF (Compression 34661) with every page of the
// input, each encoded as encode encodes it alone and stored byte for byte as
// the page's strip, with the page's size and header tags (a JBIG TIFF's
// pages are kept as they are).
TaskResult& encodeToTiff(const Context& c, const std::string& input, TaskResult& r) {
    const Options& o = c.options;
    const std::string& source = c.pathOf(input);
    const std::string target = outputPathFor(o, input, "tif");
    if (!checkOutputTarget(o, source, target, ImageFormat::Tiff, r)) return r;
    if (o.verbose && o.output.empty()) r.notes.push_back("output: " + target);
    ImageReaderPtr reader;
    IoResult opened = openInput(c, input, readOptionsFor(o, o.page != 0 ? o.page : 1), reader);
    if (!opened.ok) return r.fail(opened.message);
    OutputWriter out(target, ImageFormat::Tiff, o, !o.outputDir.empty());
    if (!out.open(r)) return r;
    uint32_t pages = 0, written = 0;
    for (uint32_t page = o.page != 0 ? o.page : 1;; ++page) {
        if (written > 0) {
            // --page N: that page alone.
            if (o.page != 0 || (pages != 0 && page > pages)) break;
            bool noMore = false;
            IoResult next = nextImagePage(*reader, noMore);
            if (noMore) break;
            if (!next.ok) return r.fail("page " + std::to_string(page) + ": " + next.message);
        }
        const ImageHeader header = imageHeader(*reader);
        TempFile coded;
        std::string error;
        if (!coded.create(temporaryDirectory() + "/jbig-page", error, false))
            return r.fail("cannot create a temporary file: " + error);
        PageJob job{page, coded.path(), false, false};
        uint32_t seen = 0;
        const uint64_t before = r.bytesOut;
        if (!encodePage(c, reader, job, r, seen)) {
            r.error = "page " + std::to_string(page) + ": " + r.error;
            return r;
        }
        r.bytesOut = before;
        if (pages == 0) pages = seen;
        std::vector<uint8_t> stream;
        FILE* f = std::fopen(coded.path().c_str(), "rb");
        if (f == nullptr) return r.fail("cannot read the page's JBIG stream back");
        uint8_t buf[1 << 15];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) stream.insert(stream.end(), buf, buf + n);
        const bool readOk = !std::ferror(f);
        std::fclose(f);
        if (!readOk) return r.fail("cannot read the page's JBIG stream back");
        IoResult w = writeJbigPage(out.writer(), header, stream.data(), stream.size());
        if (!w.ok) return r.fail("page " + std::to_string(page) + ": " + w.message);
        ++written;
    }
    if (!out.commit(r)) return r;
    r.output = target;
    if (o.verbose) r.notes.push_back(std::to_string(written) + (written == 1 ? " page" : " pages") + " in " + target);
    return r;
}

}  // namespace

TaskResult runEncode(const Context& c, const std::string& input) {
    const Options& o = c.options;
    TaskResult r;
    const std::string& source = c.pathOf(input);
    r.bytesIn = fileSize(source);
    if (!o.to.empty()) return encodeToTiff(c, input, r);
    uint32_t pages = 0;
    if (o.allPages) {
        // One reader walks the pages in order, each reached from the last.
        uint32_t last = 0;
        ImageReaderPtr reader;
        IoResult opened = openInput(c, input, readOptionsFor(o, 1), reader);
        if (!opened.ok) return r.fail(opened.message);
        for (uint32_t page = 1;; ++page) {
            if (page > 1) {
                if (pages != 0 && page > pages) break;
                bool noMore = false;
                IoResult next = nextImagePage(*reader, noMore);
                if (noMore) break;
                if (!next.ok) return r.fail("page " + std::to_string(page) + ": " + next.message);
            }
            PageJob job{page, pageTarget(o, input, page), true, false};
            uint32_t seen = 0;
            if (!checkOutputTarget(o, source, job.target, ImageFormat::Jbig, r)) return r;
            if (!encodePage(c, reader, job, r, seen)) {
                r.error = "page " + std::to_string(page) + ": " + r.error;
                return r;
            }
            if (pages == 0) pages = seen;
            if (pages == 0) last = page;
        }
        if (pages == 0) pages = last;
        if (o.verbose) r.notes.push_back(std::to_string(pages) + (pages == 1 ? " page" : " pages") + " written");
        return r;
    }
    PageJob job{o.page != 0 ? o.page : 1, outputPathFor(o, input, "jbg"), !o.outputDir.empty()};
    if (!checkOutputTarget(o, source, job.target, ImageFormat::Jbig, r)) return r;
    if (o.verbose && o.output.empty()) r.notes.push_back("output: " + job.target);
    ImageReaderPtr reader;
    IoResult opened = openInput(c, input, readOptionsFor(o, job.page), reader);
    if (!opened.ok) return r.fail(opened.message);
    if (!encodePage(c, reader, job, r, pages)) return r;
    if (o.page == 0 && pages > 1)
        r.warnings.push_back("the input has " + std::to_string(pages) +
                             " pages: page 1 was taken (--page N takes another, --all-pages -o DIR every one)");
    return r;
}

std::vector<std::string> plannedOutputs(const Context& c, const std::string& input) {
    const Options& o = c.options;
    const std::string stem = outputStemFor(o, input);
    switch (o.command) {
        case Command::Encode: return {stem + (o.allPages ? "-N.jbg" : !o.to.empty() ? ".tif" : ".jbg")};
        case Command::Layers: return {stem + "-layers"};
        case Command::Decode: return {stem + (o.allPages ? "-N" : "") + (o.to.empty() ? ".*" : "." + o.to)};
        case Command::Help:
        case Command::Info:
        case Command::None:
        case Command::Version:
        case Command::Test:
        default: return {};
    }
}

}  // namespace jbig::tools
