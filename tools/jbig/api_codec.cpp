// Coding through the library API: see api_codec.h.
#include "jbig/api_codec.h"

#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "format/meta_comment.h"
#include "jbig.h"
#include "jbig/decoded_kind.h"
#include "jbig/layer_decode.h"
#include "jbig/stream_scan.h"

namespace jbig::tools {
namespace {

// State shared between writeToFile and encodeWithApiTo through the callback's user pointer. It is
// read only after the encoder is destroyed and out is flushed, so count and error cover the whole
// run.
struct CountedFile {
    FILE* file;
    uint64_t written;
    int error;  // errno of the first write that failed, else 0
};

// The write callback handed to the encoder: 0 means written, 1 means failed. A short write fails
// as a whole and adds nothing to written; the reason stays in error for encodeWithApiTo to report.
int writeToFile(void* user, const void* bytes, size_t size) {
    auto* out = static_cast<CountedFile*>(user);
    if (std::fwrite(bytes, 1, size, out->file) != size) {
        // EIO stands in when errno is 0, because a zero error would later read as no failure.
        if (out->error == 0) out->error = errno != 0 ? errno : EIO;
        return 1;
    }
    out->written += size;
    return 0;
}

// The pixel limit goes to the library too (the program has checked the
// header against it already; the library holds open heights to it row by row).
void setPixelLimit(jbig_decode_options& options, uint64_t maxPixels) { options.max_pixels = maxPixels; }

std::string apiMessage(int code) { return std::string(jbig_strerror(code)) + " (jbig.h " + std::to_string(code) + ")"; }

// Appends the whole file to bytes in 64 KiB pieces. An empty file succeeds and adds nothing; after
// a read error, bytes keeps what had arrived.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> buf(1 << 16);
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) bytes.insert(bytes.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n));
    // fread returns 0 at the end and on an error alike, so the error flag decides, and it has to
    // be read before the close.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

// Both limits are inclusive: sides of 8 and 65535 pass, 7 and 65536 are refused.
bool moduleRefusesSize(uint32_t w, uint32_t h) {
    return w < kModuleMinSide || h < kModuleMinSide || w > kModuleMaxSide || h > kModuleMaxSide;
}

// A row takes (w + 7) / 8 whole bytes per plane. At w = 65535 that is 8192, so 7 planes (57344
// bytes) pass and 8 planes (65536) are refused. The size check runs first, which also keeps w + 7
// from wrapping.
bool moduleRefusesImage(uint32_t w, uint32_t h, uint32_t planes) {
    return moduleRefusesSize(w, h) || uint64_t(planes) * ((w + 7) / 8) > kModuleMaxRowBytes;
}

bool encodeWithApi(ImageReader& reader, const std::string& path, TaskResult& r, unsigned threads, bool parallel,
                   uint32_t layers) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        r.fail("cannot write " + path);
        return false;
    }
    StreamBuffer buffer = attachStreamBuffer(out);
    uint64_t written = 0;
    const bool coded = encodeWithApiTo(reader, out, path, r, threads, parallel, &written, layers);
    // Closing can still report a write error. It becomes the result only if coding succeeded, so
    // an earlier, more exact message is not replaced.
    const bool closed = std::fclose(out) == 0;
    if (coded && !closed) r.fail("cannot write " + path);
    return r.ok;
}

bool encodeWithApiTo(ImageReader& reader, FILE* out, const std::string& name, TaskResult& r, unsigned threads,
                     bool parallel, uint64_t* written, uint32_t layers) {
    const ImageHeader& h = imageHeader(reader);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.threads = threads;
    params.layers = layers;
    params.parallel = parallel ? 1 : 0;
    std::vector<uint8_t> palette;
    // Entries are laid out as four bytes each, the last one 0, so 3 colours give 12 bytes with a
    // count of 3. params points into this vector, which therefore lives until the function
    // returns.
    if (h.kind == PixelKind::Indexed && !h.palette.empty() && h.bits <= 8) {
        for (const PaletteEntry& e : h.palette) palette.insert(palette.end(), {e.r, e.g, e.b, 0});
        params.palette = palette.data();
        params.palette_count = uint32_t(h.palette.size());
    }
    CountedFile sink{out, 0, 0};
    jbig_encoder* encoder = nullptr;
    int e = jbig_encoder_create(&encoder, h.width, h.height, h.bits, &params, writeToFile, &sink);
    // Rows go to the encoder as the reader delivers them; the encoder writes
    // each stripe as soon as its rows are in. With SDRST stripe ends and
    // threads, rows go in blocks of up to 32 MiB, whose whole stripes the
    // encoder codes side by side.
    const uint64_t stride = h.stride() == 0 ? 1 : h.stride();
    // With a stride of 4096 bytes a block is 8192 rows. A stride above 32 MiB divides to 0 and is
    // raised to one row; the height caps the block so that a small image gets a small buffer.
    uint64_t block = parallel && threads > 1 ? (uint64_t(32) << 20) / stride : 1;
    if (block < 1) block = 1;
    if (block > h.height) block = h.height == 0 ? 1 : h.height;
    std::vector<uint8_t> rows(size_t(block * stride));
    std::string readError;
    for (uint32_t y = 0; e == JBIG_OK && y < h.height;) {
        // The last block may be shorter: 10000 rows in blocks of 8192 go as 8192 and then 1808.
        const uint32_t n = uint32_t(h.height - y < block ? h.height - y : block);
        IoResult got = readImageRows(reader, rows.data(), n);
        if (!got.ok) {
            // Kept apart from e, which is still JBIG_OK here; the text is what stops the finish
            // call below from closing an incomplete image.
            readError = got.message;
            break;
        }
        e = jbig_encoder_push_rows(encoder, rows.data(), size_t(stride), n);
        y += n;
    }
    if (e == JBIG_OK && readError.empty()) e = jbig_encoder_finish(encoder);
    jbig_encoder_destroy(encoder);
    // The caller owns out and closes it later, so buffered bytes are pushed out now to let a late
    // write error reach this result.
    if (std::fflush(out) != 0 && sink.error == 0) sink.error = errno != 0 ? errno : EIO;
    *written = sink.written;
    // The most specific cause wins: the reader's message, then the errno of a failed write, and
    // only then the library's code, which may merely echo that the callback returned 1.
    if (!readError.empty()) r.fail(readError);
    else if (sink.error != 0) r.fail("cannot write " + name + ": " + std::strerror(sink.error));
    else if (e != JBIG_OK) r.fail(apiMessage(e));
    return r.ok;
}

bool planWithApi(const Context& c, const std::string& path, DecodePlan& plan, TaskResult& r) {
    std::vector<uint8_t> head;
    if (!readFileBytes(path, head)) {
        r.fail("cannot read the file", -10);
        return false;
    }
    return planFromBytes(c, head, plan, r);
}

bool planFromBytes(const Context& c, const std::vector<uint8_t>& head, DecodePlan& plan, TaskResult& r) {
    jbig_info info{};
    int p = jbig_probe(head.data(), head.size(), &info);
    if (p != JBIG_OK) {
        r.fail(apiMessage(p));
        return false;
    }
    // YD later sizes the output header and the image, so a plan cannot be made without a known
    // height.
    if (info.height == JBIG_HEIGHT_UNKNOWN) {
        r.fail("the height is left open and the stream states none (VLENGTH without NEWLEN)");
        return false;
    }
    plan.XD = info.width;
    plan.YD = info.height;
    plan.D = info.highest_layer;
    plan.P = info.planes;
    plan.paletteComment = info.palette_count != 0;
    plan.maxval = info.maxval;
    // strnlen bounds the read to the field, which need not end in a zero byte.
    plan.pnmKind = netpbmKindFromName(std::string(info.source_kind, strnlen(info.source_kind, sizeof info.source_kind)));
    const Options& o = c.options;
    // The same decision as for the module's files (decode_plan.cpp).
    plan.formatCode = 0;
    // The first match wins. With 4 planes, an explicit choice overrides what the stream says;
    // under Auto the stream's own marking comes next, then a palette, then measuring. 12 planes
    // with none of these fall through to Rule.
    if (plan.P == 1) {
        plan.planeSource = PlaneSource::OnePlane;
    } else if (o.planes != PlanesChoice::Auto) {
        plan.gray = o.planes == PlanesChoice::Gray;
        // Set together with gray, so that decodeStreamWithApi asks the library for a plain merge
        // and the Gray code is not undone twice.
        plan.grayByProgram = plan.gray;
        plan.planeSource = PlaneSource::Forced;
    } else if (info.plane_source == JBIG_PLANE_SOURCE_META) {
        plan.gray = info.plane_coding == JBIG_PLANES_GRAY;
        plan.grayByProgram = plan.gray;
        plan.planeSource = PlaneSource::Marked;
    } else if (info.plane_source == JBIG_PLANE_SOURCE_PALETTE) {
        plan.planeSource = PlaneSource::Palette;
    } else if (plan.P <= 8) {
        plan.measure = true;
        plan.planeSource = PlaneSource::Measured;
    } else {
        plan.planeSource = PlaneSource::Rule;
    }
    // The same test as in decodeStreamWithApi, so the output becomes Indexed just when the entries
    // were copied here.
    if (plan.paletteComment && plan.P <= 8)
        for (uint32_t i = 0; i < info.palette_count; ++i)
            plan.view.palette.push_back({info.palette[i][0], info.palette[i][1], info.palette[i][2]});
    plan.view.paletteComment = plan.paletteComment;
    jbig_comment_facts facts;
    std::memset(&facts, 0, sizeof facts);
    // Set after the memset, which would otherwise clear it. A probe that does not return JBIG_OK
    // is no failure: the plan merely goes without resolution and alpha facts.
    facts.size = sizeof facts;
    if (jbig_probe_comment(head.data(), head.size(), &facts) == JBIG_OK) {
        plan.view.metaDpiX = jbig::dpiToMilli(facts.x_dpi);
        plan.view.metaDpiY = jbig::dpiToMilli(facts.y_dpi);
        plan.view.metaAlpha = facts.alpha != 0;
    }
    return true;
}

// Passes an empty head, so every byte comes from f, and passes path on so that a cut-off can be
// located. f is closed on success and failure alike.
bool decodeWithApi(const Context& c, const std::string& path, const DecodePlan& plan, Image* image,
                   ImageWriter* writer, TaskResult& r) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return r.fail("cannot open: " + std::string(std::strerror(errno)), -10), false;
    const bool ok = decodeStreamWithApi(c, path, {}, f, plan, image, writer, r);
    std::fclose(f);
    return ok;
}

// Rows go to image when it is not null, otherwise to writer, which must then be set. The output is
// prepared before the decoder exists, so those early returns have no decoder to release.
bool decodeStreamWithApi(const Context& c, const std::string& path, const std::vector<uint8_t>& head, FILE* f,
                         const DecodePlan& plan, Image* image, ImageWriter* writer, TaskResult& r) {
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    setPixelLimit(options, c.options.maxPixels);
    options.threads = threadsPerFile(c.options);
    // Plain merge always: the program merges Gray-coded planes itself.
    options.plane_coding = JBIG_PLANES_PLAIN;
    if (plan.gray && !plan.grayByProgram) options.plane_coding = JBIG_PLANES_GRAY;
    // What onRow works on. rows counts the rows delivered and later tells how many are missing;
    // failure keeps the writer's message, since the callback can return only a number.
    struct Sink {
        Image* image;
        ImageWriter* writer;
        ImageHeader header;
        std::string failure;
        uint32_t rows = 0;
    } sink{image, writer, outputHeaderFor(plan, LayerRequest{plan.D, plan.XD, plan.YD}, nullptr), {}, 0};
    if (plan.paletteComment && plan.P <= 8) {
        sink.header.kind = PixelKind::Indexed;
        sink.header.palette = plan.view.palette;
    }
    if (image != nullptr) {
        image->width = sink.header.width;
        image->height = sink.header.height;
        image->bits = plan.P;
        image->kind = sink.header.kind;
        image->palette = sink.header.palette;
        try {
            image->allocate();
        } catch (const std::bad_alloc&) {
            r.fail(imageAllocationFailure(image->width, image->height, uint64_t(image->stride()) * image->height),
                   JBIG_ERR_NO_MEMORY);
            return false;
        }
    } else {
        IoResult b = beginImage(*writer, sink.header);
        if (!b.ok) {
            r.fail(b.message);
            return false;
        }
    }
    auto onRow = [](void* user, uint32_t row, const uint8_t* pixels, size_t rowBytes) -> int {
        auto* s = static_cast<Sink*>(user);
        ++s->rows;
        if (s->image != nullptr) {
            // A row beyond the allocated height is counted but not copied, which keeps the copy
            // inside the image.
            if (row < s->image->height) std::memcpy(s->image->row(row), pixels, rowBytes);
            return 0;
        }
        // Nothing may unwind through the library.
        IoResult w;
        try {
            w = writeImageRows(*s->writer, pixels, 1);
        } catch (const std::bad_alloc&) {
            w = IoResult::fail("out of memory writing row " + std::to_string(row));
        }
        if (!w.ok) s->failure = w.message;
        return w.ok ? 0 : 1;
    };
    jbig_decoder* decoder = nullptr;
    int e = jbig_decoder_create(&decoder, &options, onRow, &sink);
    // The bytes already read (a pipe's first block), then the rest as it comes.
    if (e == JBIG_OK && !head.empty()) e = jbig_decoder_push(decoder, head.data(), head.size(), nullptr);
    std::vector<uint8_t> buf(1 << 16);
    // Any code other than JBIG_OK ends the reading, JBIG_DONE included. In that case finish is
    // skipped and the code is turned into success below.
    for (size_t n; e == JBIG_OK && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
        e = jbig_decoder_push(decoder, buf.data(), n, nullptr);
    if (e == JBIG_OK && std::ferror(f)) {
        jbig_decoder_destroy(decoder);
        return r.fail("cannot read the stream: " + std::string(std::strerror(errno))), false;
    }
    if (e == JBIG_OK) e = jbig_decoder_finish(decoder);
    if (e == JBIG_DONE) e = JBIG_OK;
    jbig_decoder_destroy(decoder);
    // Checked before e, because the library's code cannot say why the writer failed.
    if (!sink.failure.empty()) {
        r.fail(sink.failure);
        return false;
    }
    // If 640 of 1000 rows arrived, the message says so; without --partial that is an error, with
    // it a warning. A truncated stream whose rows all arrived skips this block and fails with the
    // library's message.
    if (e == JBIG_ERR_TRUNCATED && sink.rows < sink.header.height) {
        // Where the stream ends, said as for the module's decodes.
        StreamScan scan;
        std::string where;
        // Locating the cut reads the file again by its path, so piped input just says "cut off".
        if (!path.empty() && scanStream(path, 0, plan.view, plan.YD, scan)) where = cutOffDescription(scan);
        std::string what = (where.empty() ? std::string("cut off") : where) + ": " + std::to_string(sink.rows) +
                           " of " + std::to_string(sink.header.height) + " rows arrived";
        if (!c.options.partial) return r.fail(what + " (--partial keeps them)", -4), false;
        r.warnings.push_back(what + "; the missing rows are left with pixel value 0");
        e = JBIG_OK;
    }
    // Damage follows the same rule: rows are kept only under --partial and only if some are
    // missing; otherwise e stays an error.
    if (e == JBIG_ERR_CORRUPT && c.options.partial && sink.rows < sink.header.height) {
        keepDamagedRows(plan, plan.D, apiMessage(e), sink.rows, sink.rows, sink.header.height, r);
        e = JBIG_OK;
    }
    if (e == JBIG_ERR_NO_MEMORY) {
        r.fail(apiMessage(e) + " decoding the " + std::to_string(sink.header.width) + " x " +
               std::to_string(sink.header.height) + " image");
        return false;
    }
    if (e != JBIG_OK) {
        r.fail(apiMessage(e));
        return false;
    }
    // The writer takes rows in sequence without numbers, so missing ones are appended: after 640
    // of 1000, 360 zero rows follow. This has to precede endImage, and a complete image adds none.
    if (writer != nullptr) {
        std::vector<uint8_t> zero(sink.header.stride(), 0);
        for (; sink.rows < sink.header.height; ++sink.rows) {
            IoResult w = writeImageRows(*writer, zero.data(), 1);
            if (!w.ok) return r.fail(w.message), false;
        }
        IoResult end = endImage(*writer);
        if (!end.ok) return r.fail(end.message), false;
    }
    return true;
}

}  // namespace jbig::tools
