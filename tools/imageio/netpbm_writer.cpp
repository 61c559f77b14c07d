// PBM, PGM, PPM and PAM (raw), written row by row; images written one after
// another are stored back to back. A given maxval is written as it is and
// the samples are scaled to it: the exact inverse of the reader's stretch
// (round(v * top / maxval)), as top >= maxval makes that map one to one.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/image_backends.h"
#include "imageio/pixel_convert.h"

namespace jbig::tools {
namespace {

// Turns images of several pixel kinds into netpbm headers and rasters on one FILE, through
// function pointers that openNetpbmWriter hangs on a FormatWriter. The calls share one State and
// run as begin, rows until the height is reached, and end for each image, then finish and close.
// begin picks a Convert, tests it on a single pixel and settles top and maxval, which rows then
// relies on. rows converts a chunk if its kind differs from the one written, then either writes
// the bytes in one go or repacks them sample by sample.
enum class Convert { BiLevel, Grey, Rgb, Rgba, DeepGreyAsRgb, BlackAndWhite, GreyAlpha };

struct State {
    FILE* file = nullptr;
    bool owned = false;
    ImageFormat format = ImageFormat::Pbm;
    ImageHeader header;
    Convert convert = Convert::BiLevel;
    uint32_t top = 1;     // largest sample of the converted rows
    uint32_t maxval = 1;  // largest sample written
    // Rows accepted so far for the current image. It never exceeds header.height, which keeps the
    // subtraction in rows from wrapping.
    uint32_t row = 0;
    // True from a successful begin until end. It is what makes the calls refuse to run out of
    // order.
    bool open = false;
    // One output row, resized by rows and reused for each row that has to be repacked.
    std::vector<uint8_t> out;
};

IoResult writeFailed() { return IoResult::fail(std::string("write failed: ") + std::strerror(errno)); }

// The rows as an Image of count rows, for the kind conversions.
Image chunkOf(const ImageHeader& h, const uint8_t* rows, uint32_t count) {
    Image img;
    img.width = h.width;
    img.height = count;
    img.bits = h.bits;
    img.kind = h.kind;
    img.palette = h.palette;
    // Copies the rows, so the caller must supply stride * count readable bytes. The size_t cast
    // keeps the product from being formed in 32 bits on a 64-bit host.
    img.pixels.assign(rows, rows + size_t(h.stride()) * count);
    return img;
}

IoResult convertChunk(const State& st, const Image& in, Image& out) {
    switch (st.convert) {
        case Convert::BiLevel: return toBiLevel(in, out);
        case Convert::Grey: return toGrey(in, out);
        case Convert::Rgb: return toRgb(in, out, false);
        case Convert::Rgba: return toRgb(in, out, true);
        // Only the probe in begin gets here with these three, because keepsKind returns true for
        // them and rows then skips the conversion.
        case Convert::DeepGreyAsRgb:
        case Convert::BlackAndWhite:
        case Convert::GreyAlpha: out = in; return {};  // written from the rows as they are
    }
    return IoResult::fail("no conversion");
}

uint32_t scaled(const State& st, uint32_t v) {
    if (st.maxval == st.top) return v;
    // Adding half of top rounds to nearest. With top 255 and maxval 15, v = 128 gives (1920 + 127)
    // / 255 = 8, and v = 255 gives 15.
    return uint32_t((uint64_t(v) * st.maxval + st.top / 2) / st.top);
}

void putOut(State& st, size_t& at, uint32_t v) {
    // A maxval above 255 makes each sample two bytes, high byte first, so 0x1234 goes out as 12
    // 34. The caller must have sized out by the same test, as rows does with rowOut.
    if (st.maxval > 255) st.out[at++] = uint8_t(v >> 8);
    st.out[at++] = uint8_t(v);
}

IoResult begin(void* state, const ImageHeader& h) {
    auto* st = static_cast<State*>(state);
    if (st->open) return IoResult::fail("an image is still being written");
    st->header = h;
    st->row = 0;
    uint32_t given = h.maxval;
    // putOut emits at most two bytes a sample, so a larger maxval could not be represented. Zero
    // means that none was given, and the full scale of the samples is used instead.
    if (given > 65535) return IoResult::fail("maxval " + std::to_string(given) + " is more than 65535");
    // Probe the conversion on one pixel: it refuses what the format cannot hold.
    ImageHeader probeHeader = h;
    // The conversions refuse by kind, depth and palette, not by pixel values, so one zero pixel
    // gives the same verdict as the whole image. A refusal thus comes before any header byte is
    // written.
    probeHeader.width = 1;
    std::vector<uint8_t> zero(probeHeader.stride(), 0);
    Image probeIn = chunkOf(probeHeader, zero.data(), 1), probeOut;
    // The longest header, the GRAYSCALE_ALPHA one with ten-digit sizes, takes about 90 characters.
    char head[200];
    switch (st->format) {
        case ImageFormat::Pbm:
            st->convert = Convert::BiLevel;
            break;
        case ImageFormat::Pgm:
            st->convert = Convert::Grey;
            break;
        case ImageFormat::Ppm:
            // toRgb refuses grey deeper than 8 bits, so such rows skip it, and rows repeats each
            // grey sample three times at its full depth.
            st->convert = h.kind == PixelKind::Grey && h.bits > 8 ? Convert::DeepGreyAsRgb : Convert::Rgb;
            break;
        case ImageFormat::Pam:
            st->convert = h.kind == PixelKind::BiLevel    ? Convert::BlackAndWhite
                          : h.kind == PixelKind::Grey      ? Convert::Grey
                          : h.kind == PixelKind::GreyAlpha ? Convert::GreyAlpha
                                                           : Convert::Rgba;
            break;
        case ImageFormat::Jbig:
        case ImageFormat::Png:
        case ImageFormat::Tiff:
        case ImageFormat::Unknown:
        default: return IoResult::fail("not a netpbm format");
    }
    IoResult r = convertChunk(*st, probeIn, probeOut);
    if (!r.ok) return r;
    switch (st->convert) {
        case Convert::BiLevel:
            st->top = st->maxval = 1;
            std::snprintf(head, sizeof head, "P4\n%u %u\n", h.width, h.height);
            break;
        case Convert::Grey:
            // The depth comes from the probe because toGrey may change it: a 2-bit palette stays
            // at 2 bits (top 3) if it is the grey ramp, but becomes 8 bits (top 255) if its greys
            // are others.
            st->top = (uint32_t(1) << probeOut.bits) - 1;
            st->maxval = given != 0 ? given : st->top;
            if (st->format == ImageFormat::Pam)
                std::snprintf(head, sizeof head, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 1\nMAXVAL %u\nTUPLTYPE GRAYSCALE\nENDHDR\n",
                              h.width, h.height, st->maxval);
            else
                std::snprintf(head, sizeof head, "P5\n%u %u\n%u\n", h.width, h.height, st->maxval);
            break;
        case Convert::DeepGreyAsRgb:
            st->top = (uint32_t(1) << h.bits) - 1;
            st->maxval = given != 0 ? given : st->top;
            std::snprintf(head, sizeof head, "P6\n%u %u\n%u\n", h.width, h.height, st->maxval);
            break;
        case Convert::Rgb:
        case Convert::Rgba: {
            st->top = 255;
            // Converted colour has 8-bit channels, so a given maxval above 255 falls back to 255
            // here.
            st->maxval = given != 0 && given <= 255 ? given : 255;
            // Taken from the converted pixel, not from the Convert value: under Rgba a palette
            // image still comes out as plain RGB and needs DEPTH 3.
            bool alpha = probeOut.kind == PixelKind::Rgba;
            if (st->format == ImageFormat::Pam)
                std::snprintf(head, sizeof head, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                              h.width, h.height, alpha ? 4 : 3, st->maxval, alpha ? "RGB_ALPHA" : "RGB");
            else
                std::snprintf(head, sizeof head, "P6\n%u %u\n%u\n", h.width, h.height, st->maxval);
            break;
        }
        case Convert::GreyAlpha:
            // bits counts both channels together, so it must be even, and 32 means 16 bits each.
            // The check also keeps the shift below within range.
            if (h.bits < 2 || h.bits > 32 || h.bits % 2 != 0) return IoResult::fail("grey + alpha of 1 to 16 bits a channel");
            st->top = (uint32_t(1) << (h.bits / 2)) - 1;
            st->maxval = given != 0 ? given : st->top;
            std::snprintf(head, sizeof head, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 2\nMAXVAL %u\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
                          h.width, h.height, st->maxval);
            break;
        case Convert::BlackAndWhite:
            // A given maxval is ignored, as this tuple type has just the samples 0 and 1.
            st->top = st->maxval = 1;
            std::snprintf(head, sizeof head,
                          "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", h.width,
                          h.height);
            break;
    }
    if (std::fputs(head, st->file) == EOF) return writeFailed();
    // Set last, so after a failed begin the state stays closed and rows and end refuse to run.
    st->open = true;
    return {};
}

// True when the given rows are already of the kind written (no conversion).
bool keepsKind(const State& st) {
    PixelKind k = st.header.kind;
    switch (st.convert) {
        case Convert::BiLevel: return k == PixelKind::BiLevel;
        case Convert::Grey: return k == PixelKind::Grey;
        case Convert::Rgb: return k == PixelKind::Rgb;
        // Both kinds are accepted because toRgb with keepAlpha would only copy them; the channel
        // count is worked out later from the kind.
        case Convert::Rgba: return k == PixelKind::Rgb || k == PixelKind::Rgba;
        case Convert::DeepGreyAsRgb:
        case Convert::BlackAndWhite:
        case Convert::GreyAlpha: return true;
    }
    return false;
}

IoResult rows(void* state, const uint8_t* data, uint32_t count) {
    auto* st = static_cast<State*>(state);
    const ImageHeader& h = st->header;
    if (!st->open) return IoResult::fail("rows written before the image header");
    if (count > h.height - st->row) return IoResult::fail("more rows written than the image has");
    if (count == 0) return {};
    const uint8_t* base = data;
    size_t stride = h.stride();
    uint32_t bits = h.bits;
    PixelKind kind = h.kind;
    Image conv;
    // From here on base, stride, bits and kind describe either the caller's rows or conv. conv
    // must outlive the writing, since base may point into it.
    if (!keepsKind(*st)) {
        IoResult r = convertChunk(*st, chunkOf(h, data, count), conv);
        if (!r.ok) return r;
        base = conv.pixels.data();
        stride = conv.stride();
        bits = conv.bits;
        kind = conv.kind;
    }
    st->row += count;
    // Rows of 8 or 16-bit samples at their full scale are the raster already.
    bool asStored = st->convert == Convert::BiLevel ||
                    (st->maxval == st->top && st->convert != Convert::DeepGreyAsRgb &&
                     st->convert != Convert::BlackAndWhite &&
                     (st->convert == Convert::GreyAlpha ? (bits == 16 || bits == 32)
                                                        : (bits == 8 || bits == 16 || bits == 24 || bits == 32)));
    if (asStored) {
        // One fwrite covers the whole chunk, which requires rows without padding beyond their last
        // byte. Grey of 1, 2 or 4 bits is packed and does not come this way, as the raster needs a
        // full byte for each sample.
        size_t n = stride * count;
        if (std::fwrite(base, 1, n, st->file) != n) return writeFailed();
        return {};
    }
    size_t samples = st->convert == Convert::GreyAlpha ? 2 : st->convert == Convert::DeepGreyAsRgb ? 3 : st->convert == Convert::Rgb ? 3
                     : st->convert == Convert::Rgba ? (kind == PixelKind::Rgba ? 4 : 3) : 1;
    // For example, a 100-pixel row of deep grey as RGB with maxval 4095 takes 100 * 3 * 2 = 600
    // bytes.
    size_t rowOut = size_t(h.width) * samples * (st->maxval > 255 ? 2 : 1);
    st->out.resize(rowOut);
    for (uint32_t y = 0; y < count; ++y) {
        const uint8_t* src = base + y * stride;
        size_t at = 0;
        for (uint32_t x = 0; x < h.width; ++x) {
            switch (st->convert) {
                case Convert::Grey: putOut(*st, at, scaled(*st, getSample(src, x, bits))); break;
                case Convert::DeepGreyAsRgb: {
                    uint32_t v = scaled(*st, getSample(src, x, bits));
                    for (int c = 0; c < 3; ++c) putOut(*st, at, v);
                    break;
                }
                // Bi-level rows use 1 for black while this tuple type uses 1 for white, so the bit
                // is flipped. The BiLevel case keeps the bits, since PBM also has 1 for black.
                case Convert::BlackAndWhite: putOut(*st, at, getSample(src, x, 1) ^ 1u); break;
                case Convert::GreyAlpha:
                    // Grey and alpha alternate, so pixel x owns samples 2x and 2x + 1, each of
                    // half the pixel's bits.
                    for (uint32_t c = 0; c < 2; ++c) putOut(*st, at, scaled(*st, getSample(src, 2 * x + c, bits / 2)));
                    break;
                case Convert::BiLevel:
                case Convert::Rgb:
                case Convert::Rgba:
                default:
                    // Reads whole bytes, as the channels are 8 bits wide. Colour arrives here only
                    // with a maxval below 255, because full-scale rows were written above.
                    for (size_t c = 0; c < samples; ++c) putOut(*st, at, scaled(*st, src[x * samples + c]));
                    break;
            }
        }
        if (std::fwrite(st->out.data(), 1, rowOut, st->file) != rowOut) return writeFailed();
    }
    return {};
}

IoResult end(void* state) {
    auto* st = static_cast<State*>(state);
    if (!st->open) return IoResult::fail("no image is being written");
    // Cleared before the row count is checked, so an image that ends short is reported once and
    // does not block a later begin or finish.
    st->open = false;
    if (st->row != st->header.height)
        return IoResult::fail(std::to_string(st->row) + " of " + std::to_string(st->header.height) + " rows written");
    return {};
}

IoResult finish(void* state) {
    auto* st = static_cast<State*>(state);
    if (st->open) return IoResult::fail("the last image is not complete");
    // Flushing first brings out errors still hidden in the stdio buffer; ferror adds those left by
    // earlier writes.
    bool bad = std::fflush(st->file) != 0 || std::ferror(st->file) != 0;
    if (st->owned) {
        if (std::fclose(st->file) != 0) bad = true;
        // Cleared even when fclose fails, because the stream is gone either way and closeState
        // must not close it again.
        st->file = nullptr;
    }
    if (bad) return writeFailed();
    return {};
}

void closeState(void* state) {
    auto* st = static_cast<State*>(state);
    // Covers a writer dropped before finish. A file that is not owned stays open for its owner.
    if (st->owned && st->file != nullptr) std::fclose(st->file);
    delete st;
}

}  // namespace

IoResult openNetpbmWriter(const ByteSink& sink, ImageFormat format, FormatWriter& writer) {
    auto* st = new (std::nothrow) State;
    if (st == nullptr) return IoResult::fail("out of memory");
    st->file = sink.file;
    st->owned = sink.owned;
    st->format = format;
    // The writer now holds the state, and only its close call frees it. The format is not checked
    // until begin.
    writer.state = st;
    writer.begin = begin;
    writer.rows = rows;
    writer.end = end;
    writer.finish = finish;
    writer.close = closeState;
    return {};
}

}  // namespace jbig::tools
