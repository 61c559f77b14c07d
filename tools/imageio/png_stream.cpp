// PNG through the libpng plugin, row by row: grey 1 to 16 bits (depths PNG
// lacks are stored one step deeper with an sBIT chunk naming the true
// depth), palette 1 to 8 bits, 8-bit RGB and RGBA (grey with alpha is read
// as RGBA). This side turns libpng's rows into the Image layout and back.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/image_backends.h"
#include "imageio/plugin_loader.h"

namespace jbig::tools {
namespace {

// The most bytes deflate can make of one byte of compressed stream.
constexpr uint64_t kDeflateMaxRatio = 1032;

// Compared with and written to the plugin's colorType field, so these must keep the numbers the
// PNG format gives its colour types.
constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgbAlpha = 6;  // PNG colour types
constexpr int kPhysPerMetre = 1;               // pHYs unit
constexpr double kMetresPerInch = 0.0254;

// Installed as diag.warn by both openers, with the caller's sink as diag.user. The pointer comes
// back untyped, so the cast must match the type stored there.
void collectWarning(void* user, const char* line) {
    addLibraryWarning(static_cast<WarningSink*>(user), "PNG", line);
}

// An empty diag.error means the library left no message, and the fallback then says what failed.
// The text is copied into the result, so the state holding diag may be deleted afterwards.
IoResult libraryFailure(const JbigIoDiag& diag, const char* fallback) {
    return IoResult::fail(std::string("PNG: ") + (diag.error[0] ? diag.error : fallback));
}

// True depths accepted from an sBIT chunk. 1, 9 to 11 and 13 to 15 are not taken: a 16-bit file
// whose sBIT says 10 is read as plain 16-bit grey.
bool allowedGreyDepth(uint32_t b) { return (b >= 2 && b <= 8) || b == 12 || b == 16; }

// Rounds up to a depth PNG has: 3 gives 4, 5 gives 8, 12 gives 16. beginWrite checks the range
// first, as 0 would come back as 0 and anything above 16 as 16.
uint32_t pngDepthFor(uint32_t bits) {
    if (bits <= 2) return bits;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    return 16;
}

// --- reading -----------------------------------------------------------------

struct ReadState {
    const JbigIoPngApi* api = nullptr;
    void* handle = nullptr;
    // The plugin reads from this source's file, so it has to stay open as long as handle does.
    ByteSource src;
    JbigIoDiag diag{};
    JbigIoPngInfo info{};
    ImageHeader header;
    uint32_t shift = 0;  // sBIT: samples stored this many bits too deep
    // Set for 1-bit grey: PNG stores black as 0, the bi-level Image layout as 1.
    bool invert = false;
    // Rows delivered so far. When this reaches the header's height, readRows lets the library
    // check the rest of the stream.
    uint32_t row = 0;
    std::vector<uint8_t> raw;
};

// The handle goes before the file it reads from. The null test is needed because openPngReader
// also comes here when it fails before the handle exists.
void closeRead(void* state) {
    auto* st = static_cast<ReadState*>(state);
    if (st->handle != nullptr) st->api->closeRead(st->handle);
    closeByteSource(st->src);
    delete st;
}

// Rows that need no change are decoded straight into the caller's buffer; the others are decoded
// into raw and converted from there. done tells how many rows are valid, also when the result is a
// failure.
IoResult readRows(void* state, uint8_t* rows, uint32_t count, uint32_t& done) {
    auto* st = static_cast<ReadState*>(state);
    done = 0;
    size_t stride = st->header.stride();
    bool direct = st->shift == 0 && !st->invert;
    uint8_t* target = rows;
    if (!direct) {
        try {
            // Widened before multiplying, so a large band does not wrap at 32 bits. The allocation
            // failure is turned into a result instead of an exception crossing the FormatReader
            // function pointer.
            st->raw.resize(size_t(st->info.rowBytes) * count);
        } catch (...) {
            return IoResult::fail("out of memory");
        }
        target = st->raw.data();
    }
    uint32_t got = 0;
    // A failing call can still deliver some rows. They are converted and counted below before the
    // error is returned.
    int ok = st->api->readRows(st->handle, target, count, &got);
    if (!direct) {
        uint32_t w = st->header.width, bits = st->header.bits, depth = uint32_t(st->info.bitDepth);
        for (uint32_t y = 0; y < got; ++y) {
            const uint8_t* in = st->raw.data() + size_t(y) * st->info.rowBytes;
            uint8_t* out = rows + y * stride;
            if (st->invert) {
                for (size_t i = 0; i < stride; ++i) out[i] = uint8_t(~in[i]);
                // Inverting also turns the unused low bits of the last byte to 1, so they are
                // cleared again. A width of 10 in 2 bytes leaves pad 6 and the mask 0xC0.
                uint32_t pad = uint32_t(stride * 8 - w);
                if (pad != 0) out[stride - 1] &= uint8_t(0xFF << pad);
            } else {
                std::memset(out, 0, stride);
                // Undoes the scaling of writeRows by dropping the low bits: 3-bit samples stored 4
                // deep have shift 1, and a stored 11 becomes 11 >> 1 = 5.
                for (uint32_t x = 0; x < w; ++x) putSample(out, x, bits, getSample(in, x, depth) >> st->shift);
            }
        }
    }
    done = got;
    st->row += got;
    if (!ok) return libraryFailure(st->diag, "damaged image data");
    // Runs once the last row is out, so damage behind the pixels is reported although the rows
    // themselves have been delivered.
    if (st->row == st->header.height && !st->api->finishRead(st->handle))
        return libraryFailure(st->diag, "damaged data behind the image");
    return {};
}

// --- writing -----------------------------------------------------------------

struct WriteState {
    const JbigIoPngApi* api = nullptr;
    void* handle = nullptr;
    FILE* file = nullptr;
    // When true, finishWrite or closeWrite closes file; otherwise it is left open for whoever
    // supplied it.
    bool owned = false;
    JbigIoDiag diag{};
    JbigIoPngInfo info{};
    ImageHeader header;
    bool begun = false, ended = false;
    uint32_t row = 0;
    std::vector<uint8_t> out;
};

// The library handle is opened here and not in openPngWriter, since opening it needs the complete
// header. begun is set only once that worked, and a second image is then refused.
IoResult beginWrite(void* state, const ImageHeader& h) {
    auto* st = static_cast<WriteState*>(state);
    if (st->begun) return IoResult::fail("a PNG holds one image");
    st->header = h;
    JbigIoPngInfo& d = st->info;
    d.width = h.width;
    d.height = h.height;
    switch (h.kind) {
        case PixelKind::BiLevel: d.colorType = kGrey; d.bitDepth = 1; break;
        case PixelKind::Grey:
            if (h.bits < 1 || h.bits > 16) return IoResult::fail("PNG holds grey of 1 to 16 bits");
            d.colorType = kGrey;
            d.bitDepth = int32_t(pngDepthFor(h.bits));
            // Records the true depth where the stored one is deeper, so readRows can shift back:
            // 12-bit grey is stored as 16 with sBIT 12.
            if (uint32_t(d.bitDepth) != h.bits) d.sbitGray = h.bits;
            break;
        case PixelKind::Indexed:
            if (h.bits < 1 || h.bits > 8) return IoResult::fail("PNG holds palettes of 1 to 8 bits");
            d.colorType = kPalette;
            d.bitDepth = int32_t(pngDepthFor(h.bits));
            // The palette covers every index h.bits can express, with black for entries the image
            // lacks. Three-bit indices are stored 4 deep but still get 8 entries.
            d.paletteSize = uint32_t(1) << h.bits;
            for (uint32_t i = 0; i < d.paletteSize; ++i) {
                PaletteEntry e = i < h.palette.size() ? h.palette[i] : PaletteEntry{0, 0, 0};
                d.palette[i][0] = e.r;
                d.palette[i][1] = e.g;
                d.palette[i][2] = e.b;
            }
            break;
        case PixelKind::Rgb: d.colorType = kRgb; d.bitDepth = 8; break;
        case PixelKind::Rgba: d.colorType = kRgbAlpha; d.bitDepth = 8; break;
        case PixelKind::GreyAlpha:
            if (h.bits < 2 || h.bits > 32 || h.bits % 2 != 0) return IoResult::fail("PNG holds grey + alpha of 1 to 16 bits a channel");
            d.colorType = kGreyAlpha;
            // h.bits counts both channels, and PNG has grey with alpha at 8 or 16 bits a channel
            // only: 8 bits a pixel, 4 a channel, is stored at 8.
            d.bitDepth = h.bits / 2 <= 8 ? 8 : 16;
            break;
    }
    // The upper bounds keep the conversion to uint32_t defined. Rounding matters too: 72 dpi is
    // 2834.65 pixels per metre and is stored as 2835. Without two positive resolutions no pHYs
    // values are set.
    if (h.xDpi > 0 && h.yDpi > 0 && h.xDpi / kMetresPerInch < 4294967295.0 && h.yDpi / kMetresPerInch < 4294967295.0) {
        d.physX = uint32_t(h.xDpi / kMetresPerInch + 0.5);
        d.physY = uint32_t(h.yDpi / kMetresPerInch + 0.5);
        d.physUnit = kPhysPerMetre;
    }
    st->handle = st->api->openWrite(st->file, &d, &st->diag);
    if (st->handle == nullptr) return libraryFailure(st->diag, "cannot write the header");
    st->begun = true;
    return {};
}

IoResult writeRows(void* state, const uint8_t* rows, uint32_t count) {
    auto* st = static_cast<WriteState*>(state);
    const ImageHeader& h = st->header;
    if (!st->begun || st->ended) return IoResult::fail("rows written outside an image");
    // row never exceeds the height, so the subtraction cannot wrap, whereas row + count could.
    if (count > h.height - st->row) return IoResult::fail("more rows written than the image has");
    uint32_t depth = uint32_t(st->info.bitDepth);
    const size_t channels = h.kind == PixelKind::Rgb ? 3 : h.kind == PixelKind::Rgba ? 4 : h.kind == PixelKind::GreyAlpha ? 2 : 1;
    // Rounded up to whole bytes: 5 grey pixels at depth 4 take 20 bits, hence 3 bytes.
    size_t pngStride = (size_t(h.width) * depth * channels + 7) / 8;
    size_t stride = h.stride();
    const uint8_t* data = rows;
    // Channels of other depths are scaled to the PNG's (a grey + alpha pixel
    // is two samples of bits / 2).
    const uint32_t sampleBits = h.kind == PixelKind::GreyAlpha ? h.bits / 2 : h.bits;
    bool repack = (h.kind == PixelKind::Grey || h.kind == PixelKind::Indexed || h.kind == PixelKind::GreyAlpha) &&
                  depth != sampleBits;
    // Bi-level rows always need the buffer, because they are inverted and the caller's rows are
    // const.
    if (h.kind == PixelKind::BiLevel || repack) {
        try {
            st->out.assign(pngStride * count, 0);
        } catch (...) {
            return IoResult::fail("out of memory");
        }
        // The largest sample value before and after scaling. Narrower samples have at most 15 bits
        // here, so the products below stay under 2^32: 32767 * 65535 is about 2^31.
        uint32_t from = (uint32_t(1) << sampleBits) - 1, to = (uint32_t(1) << depth) - 1;
        for (uint32_t y = 0; y < count; ++y) {
            const uint8_t* in = rows + y * stride;
            uint8_t* out = st->out.data() + y * pngStride;
            if (h.kind == PixelKind::BiLevel) {
                for (size_t i = 0; i < stride; ++i) out[i] = uint8_t(~in[i]);
            } else if (h.kind == PixelKind::GreyAlpha) {
                // There are two samples to a pixel, and alpha is scaled just like grey. With 4
                // bits a channel, 9 becomes (9 * 255 + 7) / 15 = 153.
                for (uint32_t x = 0; x < 2 * h.width; ++x)
                    putSample(out, x, depth, (getSample(in, x, sampleBits) * to + from / 2) / from);
            } else if (h.kind == PixelKind::Grey) {
                // Scales to the full range with rounding, so white stays white: 3-bit 5 becomes (5
                // * 15 + 3) / 7 = 11, and 7 becomes 15.
                for (uint32_t x = 0; x < h.width; ++x)
                    putSample(out, x, depth, (getSample(in, x, h.bits) * to + from / 2) / from);
            } else {
                // Palette indices are widened but not scaled, as a scaled index would name another
                // colour.
                for (uint32_t x = 0; x < h.width; ++x) putSample(out, x, depth, getSample(in, x, h.bits));
            }
        }
        data = st->out.data();
    }
    if (!st->api->writeRows(st->handle, data, count)) return libraryFailure(st->diag, "write failed");
    st->row += count;
    return {};
}

IoResult endWrite(void* state) {
    auto* st = static_cast<WriteState*>(state);
    if (!st->begun || st->ended) return IoResult::fail("no image is being written");
    // Set before the checks, so after a failed end no more rows are accepted and the end cannot be
    // repeated.
    st->ended = true;
    if (st->row != st->header.height)
        return IoResult::fail(std::to_string(st->row) + " of " + std::to_string(st->header.height) + " rows written");
    if (!st->api->finishWrite(st->handle)) return libraryFailure(st->diag, "write failed");
    return {};
}

IoResult finishWrite(void* state) {
    auto* st = static_cast<WriteState*>(state);
    if (!st->ended) return IoResult::fail("the image is not complete");
    // Buffered bytes may fail only when flushed or closed, so both results count towards success.
    bool bad = std::fflush(st->file) != 0 || std::ferror(st->file) != 0;
    if (st->owned) {
        if (std::fclose(st->file) != 0) bad = true;
        // Keeps closeWrite from closing the file a second time.
        st->file = nullptr;
    }
    if (bad) return IoResult::fail(std::string("write failed: ") + std::strerror(errno));
    return {};
}

// Also serves a write that was abandoned: the handle may never have been opened, and an owned file
// may still be open.
void closeWrite(void* state) {
    auto* st = static_cast<WriteState*>(state);
    if (st->handle != nullptr) st->api->closeWrite(st->handle);
    if (st->owned && st->file != nullptr) std::fclose(st->file);
    delete st;
}

}  // namespace

IoResult openPngReader(ByteSource source, const ReadOptions& options, ImageHeader& header,
                       WarningSink* warnings, FormatReader& reader) {
    std::string error;
    const JbigIoPngApi* api = pngPlugin(error);
    // A missing plugin and failed memory share one exit. The source belongs to this function from
    // the start, so it is closed there as well.
    auto* st = api ? new (std::nothrow) ReadState : nullptr;
    if (st == nullptr) {
        closeByteSource(source);
        return IoResult::fail(api ? "out of memory" : error);
    }
    st->api = api;
    st->src = source;
    st->diag.user = warnings;
    st->diag.warn = collectWarning;
    // Frees the state and closes the source with it. Messages taken from st->diag are built as the
    // argument, before the state is gone.
    auto fail = [&](IoResult r) {
        closeRead(st);
        return r;
    };
    if (options.page > 1) return fail(IoResult::fail("page " + std::to_string(options.page) + " asked for, a PNG has 1"));
    // The stream layer pushed back the 8 signature bytes it checked.
    if (st->src.pushedCount != 8) return fail(IoResult::fail("not a PNG image"));
    // The plugin reads the FILE directly, which already stands behind the signature. It is told
    // that 8 bytes are gone, and they must not be delivered again.
    st->src.pushedCount = 0;
    st->handle = api->openRead(st->src.file, 8, &st->diag, &st->info);
    if (st->handle == nullptr) return fail(libraryFailure(st->diag, "damaged PNG"));
    const JbigIoPngInfo& d = st->info;
    if ((d.colorType == kRgb || d.colorType == kRgbAlpha) && d.bitDepth == 16)
        return fail(IoResult::fail("PNG: 16-bit colour is not supported (JBIG colour here is 24 or 32 bits)"));
    if (d.hasTrns && warnings != nullptr) addWarning(warnings, "transparency (tRNS) dropped");
    ImageHeader& h = st->header;
    h.format = ImageFormat::Png;
    h.width = d.width;
    h.height = d.height;
    h.pages = 1;
    h.page = 1;
    // An interlaced image is held whole while it is read, any other one row at a time.
    h.heldBytes = uint64_t(d.rowBytes) * (d.interlaced ? d.height : 1);
    uint32_t depth = uint32_t(d.bitDepth);
    if (d.colorType == kPalette) {
        h.kind = PixelKind::Indexed;
        h.bits = depth;
        // Entries beyond what an index of this depth can reach are left out.
        for (uint32_t i = 0; i < d.paletteSize && i < (uint32_t(1) << depth); ++i)
            h.palette.push_back({d.palette[i][0], d.palette[i][1], d.palette[i][2]});
    } else if (d.colorType == kGrey && depth == 1) {
        h.kind = PixelKind::BiLevel;
        h.bits = 1;
        st->invert = true;
    } else if (d.colorType == kGrey) {
        h.kind = PixelKind::Grey;
        h.bits = depth;
        // An sBIT that is absent, not below the stored depth or not an accepted depth is ignored,
        // and the samples keep their stored depth.
        if (d.sbitGray != 0 && d.sbitGray < depth && allowedGreyDepth(d.sbitGray)) {
            h.bits = d.sbitGray;
            st->shift = depth - d.sbitGray;
        }
    } else if (d.colorType == kRgb) {
        h.kind = PixelKind::Rgb;
        h.bits = 24;
    } else if (d.colorType == kGreyAlpha) {
        // 8 or 16 bits a channel, grey then alpha: the packed rows already.
        h.kind = PixelKind::GreyAlpha;
        h.bits = 2 * depth;
    } else {
        h.kind = PixelKind::Rgba;
        h.bits = 32;
    }
    // pHYs in pixels per metre: an inch is 0.0254 m. A whole number of dots
    // per inch that gives the same pHYs (300 dpi: 11811 px/m) is taken as
    // that number, as it was most likely written from it.
    if (d.physUnit == kPhysPerMetre && d.physX != 0 && d.physY != 0) {
        auto dpiOf = [](uint32_t perMetre) {
            const double dpi = perMetre * kMetresPerInch;
            const double whole = std::floor(dpi + 0.5);
            // 11811 gives 299.9994, and 300 converts back to 11811, so 300 is taken. 11800 gives
            // 299.72, but 300 would give 11811, so 299.72 stays.
            return whole > 0 && uint32_t(whole / kMetresPerInch + 0.5) == perMetre ? whole : dpi;
        };
        h.xDpi = dpiOf(d.physX);
        h.yDpi = dpiOf(d.physY);
    }
    IoResult sized = checkImageSize("PNG", h.width, h.height, h.bits, options);
    if (!sized.ok) return fail(sized);
    // Deflate codes at most 1032 bytes with one byte of stream: a file too
    // short for the rows its header claims (a filter byte and the row each)
    // is refused before anything is read, in particular before an
    // interlaced image, which is read whole, is allocated.
    if (!options.partial) {
        // A 1000 x 1000 RGB image needs 3001 * 1000 bytes, so at least 2907 bytes of file must be
        // left. Partial reading skips this, so a cut-off file is not refused here.
        const uint64_t rowsBytes = (uint64_t(d.rowBytes) + 1) * d.height;
        sized = checkBytesLeft("PNG", st->src, h.width, h.height, rowsBytes / kDeflateMaxRatio);
        if (!sized.ok) return fail(sized);
    }
    // header and reader are filled in only when nothing can fail any more; from here on
    // reader.close frees the state.
    header = h;
    reader.state = st;
    reader.readRows = readRows;
    reader.close = closeRead;
    return {};
}

IoResult openPngWriter(const ByteSink& sink, WarningSink* warnings, FormatWriter& writer) {
    std::string error;
    const JbigIoPngApi* api = pngPlugin(error);
    if (api == nullptr) return IoResult::fail(error);
    auto* st = new (std::nothrow) WriteState;
    if (st == nullptr) return IoResult::fail("out of memory");
    st->api = api;
    st->file = sink.file;
    st->owned = sink.owned;
    st->diag.user = warnings;
    st->diag.warn = collectWarning;
    writer.state = st;
    // begin has to come first, as it opens the handle the row functions use; then rows, end and
    // finish. close is separate and frees the state.
    writer.begin = beginWrite;
    writer.rows = writeRows;
    writer.end = endWrite;
    writer.finish = finishWrite;
    writer.close = closeWrite;
    return {};
}

}  // namespace jbig::tools
