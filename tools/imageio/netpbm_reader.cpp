// PBM, PGM, PPM (plain and raw) and PAM, read row by row from a file or a
// pipe; several images back to back in one file are pages.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/image_backends.h"

namespace jbig::tools {

// Finds the smallest depth whose 2^bits exceeds maxval, then rounds it up so that above 8 only 12
// and 16 come out for the maxvals the header parser accepts. 255 gives 8; 1000 needs 10 and gets
// 12; 4096 needs 13 and gets 16. The shift is done in 64 bits so that it stays defined at 32.
uint32_t bitsForMaxval(uint32_t maxval) {
    uint32_t bits = 0;
    while ((uint64_t(1) << bits) <= maxval) ++bits;
    if (bits > 8 && bits < 12) bits = 12;
    if (bits > 12 && bits < 16) bits = 16;
    return bits;
}

namespace {

constexpr char kEndsEarly[] = "the file ends before the image data does";

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments; false at the end of the stream.
bool skipSpace(ByteSource& s) {
    for (;;) {
        int c = getByte(s);
        if (c == EOF) return false;
        // A comment runs to the end of its line and counts as white space, so it may stand
        // wherever skipSpace is called: between header fields and between the samples of a plain
        // raster alike.
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = getByte(s);
            continue;
        }
        if (!isSpace(c)) {
            ungetByte(s, c);
            return true;
        }
    }
}

// Reads an unsigned decimal after any white space and comments. The byte that ended the digits is
// pushed back, because parseHeader must still consume the one separator before a raw raster
// itself. False when no digit follows or the value does not fit in 32 bits; v is then left as it
// was.
bool number(ByteSource& s, uint32_t& v) {
    if (!skipSpace(s)) return false;
    int c = getByte(s);
    if (c < '0' || c > '9') {
        ungetByte(s, c);
        return false;
    }
    uint64_t n = 0;
    while (c >= '0' && c <= '9') {
        n = n * 10 + uint64_t(c - '0');
        // Tested after each digit, so n never gets near the 64-bit limit however long the run of
        // digits is.
        if (n > 0xFFFFFFFFu) return false;
        c = getByte(s);
    }
    ungetByte(s, c);
    v = uint32_t(n);
    return true;
}

// Reads a PAM keyword up to the next blank or control character. An empty result means the stream
// ended, which parsePam takes as a missing ENDHDR. The 64 character limit keeps binary data
// without separators from growing the string.
std::string word(ByteSource& s) {
    std::string w;
    if (!skipSpace(s)) return w;
    int c = getByte(s);
    while (c != EOF && c > ' ' && w.size() < 64) {
        w += char(c);
        c = getByte(s);
    }
    ungetByte(s, c);
    return w;
}

// Takes the text after TUPLTYPE as it stands, without skipping comments, and consumes the newline,
// so the next word() starts on the following header line.
std::string restOfLine(ByteSource& s) {
    std::string w;
    int c = getByte(s);
    while (c != EOF && c != '\n' && w.size() < 256) {
        w += char(c);
        c = getByte(s);
    }
    return w;
}

// One image's header as stored.
struct PnmHeader {
    char type = 0;  // '1' .. '7'
    // The defaults matter: types 1 and 4 store no maxval and rely on the 1 here, and depth is used
    // only for type 7.
    uint32_t width = 0, height = 0, maxval = 1, depth = 1;
    std::string tupltype;
    bool plain() const { return type >= '1' && type <= '3'; }
    uint32_t samplesPerPixel() const { return type == '3' || type == '6' ? 3 : type == '7' ? depth : 1; }
};

IoResult parsePam(ByteSource& s, PnmHeader& h) {
    // Cleared so that a missing DEPTH or MAXVAL fails the range checks below. A missing WIDTH or
    // HEIGHT also stays 0 and is refused by parseHeader.
    h.depth = 0;
    h.maxval = 0;
    uint32_t seen = 0;  // the fields met, a bit each
    for (;;) {
        std::string key = word(s);
        if (key.empty()) return IoResult::fail("PAM header has no ENDHDR");
        if (key == "ENDHDR") break;
        // Handled before the numeric fields because its value is text. It has no bit in seen, so
        // it may be repeated, and the last one counts.
        if (key == "TUPLTYPE") {
            std::string t = restOfLine(s);
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
            while (!t.empty() && (t.back() == '\r' || t.back() == ' ')) t.pop_back();
            h.tupltype = t;
            continue;
        }
        uint32_t v = 0;
        if (!number(s, v)) return IoResult::fail("PAM header: bad value for " + key);
        static constexpr const char* kFields[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        uint32_t* const values[] = {&h.width, &h.height, &h.depth, &h.maxval};
        size_t field = 0;
        while (field < 4 && key != kFields[field]) ++field;
        if (field == 4) return IoResult::fail("PAM header: unknown field " + key);
        // A field given twice is a damaged header: which value would count?
        if (seen & (1u << field)) return IoResult::fail("PAM header: " + key + " is given twice");
        seen |= 1u << field;
        *values[field] = v;
    }
    // The raster starts right after the line end of ENDHDR. LF and CR LF are both taken; any other
    // byte is pushed back, since it already belongs to the raster.
    int c = getByte(s);
    if (c == '\r') c = getByte(s);
    if (c != '\n') ungetByte(s, c);
    if (h.maxval == 0 || h.maxval > 65535) return IoResult::fail("PAM header: MAXVAL must be 1 to 65535");
    if (h.depth < 1 || h.depth > 4) return IoResult::fail("PAM DEPTH " + std::to_string(h.depth) + " is not supported");
    if (h.depth == 1 && h.tupltype == "BLACKANDWHITE" && h.maxval != 1)
        return IoResult::fail("PAM BLACKANDWHITE needs MAXVAL 1");
    return {};
}

// Reads a header starting at its 'P'; the stream is left at the raster.
IoResult parseHeader(ByteSource& s, PnmHeader& h) {
    h = PnmHeader{};
    // The two declarators are evaluated left to right, so p is the first byte and t the second.
    int p = getByte(s), t = getByte(s);
    if (p != 'P' || t < '1' || t > '7') return IoResult::fail("not a netpbm image");
    h.type = char(t);
    IoResult r;
    if (h.type == '7') {
        r = parsePam(s, h);
        if (!r.ok) return r;
    } else {
        if (!number(s, h.width) || !number(s, h.height)) return IoResult::fail("damaged netpbm header");
        if (h.type != '1' && h.type != '4') {
            if (!number(s, h.maxval) || h.maxval == 0 || h.maxval > 65535)
                return IoResult::fail("damaged netpbm header (maxval)");
        }
        if (!h.plain()) {
            // Exactly one byte is taken and no skipSpace is used: raster bytes may have the value
            // of a blank, a newline or '#', and skipping them would shift the whole image.
            int c = getByte(s);  // the single white space byte before the raster
            if (c == EOF) return IoResult::fail(kEndsEarly);
        }
    }
    if (h.width == 0 || h.height == 0) return IoResult::fail("the image has no pixels (width or height 0)");
    // Colour is delivered with 8 bits a channel. Grey, and grey with alpha, may go up to maxval
    // 65535, so a PAM of depth 1 or 2 passes here.
    if ((h.type == '3' || h.type == '6' || (h.type == '7' && h.depth >= 3)) && h.maxval > 255)
        return IoResult::fail("colour with more than 8 bits per channel is not supported");
    return {};
}

// Bytes of one stored row without separators. Type 4 packs 8 pixels a byte, so a width of 10 takes
// 2 bytes; other types take one byte a sample, or two once maxval is above 255.
uint64_t rawRowBytes(const PnmHeader& h) {
    if (h.type == '4') return (uint64_t(h.width) + 7) / 8;
    return uint64_t(h.width) * h.samplesPerPixel() * (h.maxval > 255 ? 2 : 1);
}

// Skips one image's raster.
bool skipRaster(ByteSource& s, const PnmHeader& h) {
    // A raw raster has a size known from the header and is skipped in one go. A plain one has to
    // be parsed sample by sample, as its digits and blanks vary in length.
    if (!h.plain()) return skipBytes(s, rawRowBytes(h) * h.height);
    uint64_t samples = uint64_t(h.width) * h.height * h.samplesPerPixel();
    for (uint64_t i = 0; i < samples; ++i) {
        if (h.type == '1') {  // digits may stand without separators
            if (!skipSpace(s)) return false;
            int c = getByte(s);
            if (c != '0' && c != '1') return false;
        } else {
            uint32_t v = 0;
            if (!number(s, v)) return false;
        }
    }
    return true;
}

// After an image: true when another one follows.
bool anotherImage(ByteSource& s) {
    for (;;) {
        int c = getByte(s);
        if (c == EOF) return false;
        if (isSpace(c)) continue;
        // The byte goes back so that parseHeader sees the 'P' itself. Anything other than 'P'
        // after the white space is taken as the end of the images.
        ungetByte(s, c);
        return c == 'P';
    }
}

// How readRow turns stored samples into packed pixels; beginImageOf picks it from the type, the
// samples per pixel and maxval. The two bit modes have 1 = black in the file already, while
// Samples01 has to invert.
enum class Mode { RawBits, PlainBits, Samples01, Grey, GreyAlpha, Colour };

// Everything one open reader keeps between calls. The source position, pnm and row must agree: the
// source stands at the start of row number row of the image pnm describes, and each function that
// consumes rows advances row.
struct State {
    ByteSource src;
    PnmHeader pnm;
    Mode mode = Mode::Grey;
    // top is the full-scale value of one channel, used by Grey and GreyAlpha only; Colour scales
    // to 255 by itself.
    uint32_t bits = 1, top = 1;
    uint32_t pages = 0;        // 0: not counted yet
    uint32_t pagesBefore = 0;  // images before the one read
    uint32_t row = 0;          // rows read of this image
    // Set once the data or a header proved bad. The source position then no longer matches a row,
    // so readRows and nextPage refuse to go on.
    bool failed = false;
    std::vector<uint8_t> raw;  // one raw row
};

// The next sample of a plain or raw raster; false at the end of the data.
bool nextSample(State& st, const uint8_t*& rawAt, uint32_t& v) {
    if (st.pnm.plain()) {
        if (!number(st.src, v)) return false;
    } else if (st.pnm.maxval > 255) {
        // Two-byte samples are stored high byte first.
        v = uint32_t(rawAt[0]) << 8 | rawAt[1];
        rawAt += 2;
    } else {
        v = *rawAt++;
    }
    // Samples above maxval are clamped, so that scaling cannot give more than the channel holds:
    // with maxval 1000 a stored 1200 counts as 1000 and becomes 4095, not a value too wide for 12
    // bits.
    if (v > st.pnm.maxval) v = st.pnm.maxval;
    return true;
}

bool readRow(State& st, uint8_t* out, uint32_t width) {
    const PnmHeader& h = st.pnm;
    size_t stride = (size_t(width) * st.bits + 7) / 8;
    // The bit modes only OR ones into the row, so it must start as zeros. The padding bits after
    // the last pixel stay 0 as well.
    std::memset(out, 0, stride);
    const uint8_t* rawAt = st.raw.data();
    if (!h.plain()) {
        // A raw row is fetched whole before any pixel is converted, so a row cut short leaves out
        // all zeros.
        if (readBytes(st.src, st.raw.data(), st.raw.size()) != st.raw.size()) return false;
    }
    switch (st.mode) {
        case Mode::RawBits: {
            std::memcpy(out, st.raw.data(), stride);
            // Unused low bits of the last byte may hold anything in the file and are cleared. For
            // a width of 10 the stride is 2 and pad is 6, so the mask is 0xC0 and keeps the top
            // two bits.
            uint32_t pad = uint32_t(stride * 8 - width);
            if (pad != 0) out[stride - 1] &= uint8_t(0xFF << pad);
            return true;
        }
        case Mode::PlainBits:
            for (uint32_t x = 0; x < width; ++x) {
                if (!skipSpace(st.src)) return false;
                int c = getByte(st.src);
                if (c != '0' && c != '1') return false;
                if (c == '1') out[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            return true;
        case Mode::Samples01:  // 0 = black in PGM and PAM
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v = 0;
                if (!nextSample(st, rawAt, v)) return false;
                if (v == 0) out[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            return true;
        case Mode::Grey:
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v = 0;
                if (!nextSample(st, rawAt, v)) return false;
                // Scales with rounding to nearest, so 0 stays 0 and maxval becomes top exactly.
                // With maxval 1000 and top 4095, a sample of 500 gives (2047500 + 500) / 1000 =
                // 2048.
                if (st.top != h.maxval) v = uint32_t((uint64_t(v) * st.top + h.maxval / 2) / h.maxval);
                putSample(out, x, st.bits, v);
            }
            return true;
        case Mode::GreyAlpha: {
            // Two samples of bits / 2 each: grey, then alpha.
            const uint32_t channel = st.bits / 2;
            // x counts samples, not pixels: the grey of pixel n is sample 2n and its alpha is
            // sample 2n + 1.
            for (uint32_t x = 0; x < 2 * width; ++x) {
                uint32_t v = 0;
                if (!nextSample(st, rawAt, v)) return false;
                if (st.top != h.maxval) v = uint32_t((uint64_t(v) * st.top + h.maxval / 2) / h.maxval);
                putSample(out, x, channel, v);
            }
            return true;
        }
        case Mode::Colour: {
            uint32_t depth = h.samplesPerPixel();
            bool alpha = depth == 2 || depth == 4;
            uint32_t channels = alpha ? 4 : 3;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t c[4] = {};
                for (uint32_t i = 0; i < depth; ++i) {
                    if (!nextSample(st, rawAt, c[i])) return false;
                    // The same rounding to a full scale of 255: with maxval 15, a sample of 7
                    // gives (1785 + 7) / 15 = 119.
                    if (h.maxval != 255) c[i] = (c[i] * 255 + h.maxval / 2) / h.maxval;
                }
                uint8_t* p = out + size_t(x) * channels;
                if (depth <= 2) {  // grey (+ alpha) as colour
                    p[0] = p[1] = p[2] = uint8_t(c[0]);
                    if (alpha) p[3] = uint8_t(c[1]);
                } else {
                    for (uint32_t i = 0; i < depth; ++i) p[i] = uint8_t(c[i]);
                }
            }
            return true;
        }
    }
    return false;
}

// Delivers count rows in order. done is the number of complete rows even when the call fails, so
// the caller can keep those and knows where the damage starts.
IoResult readRows(void* state, uint8_t* rows, uint32_t count, uint32_t& done) {
    auto* st = static_cast<State*>(state);
    done = 0;
    if (st->failed) return IoResult::fail(kEndsEarly);
    size_t stride = (size_t(st->pnm.width) * st->bits + 7) / 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (!readRow(*st, rows + i * stride, st->pnm.width)) {
            st->failed = true;
            return IoResult::fail(std::ferror(st->src.file) ? "read error" : kEndsEarly);
        }
        ++st->row;
        done = i + 1;
    }
    return {};
}

// Counts the images from the start of a seekable file, then returns to pos.
uint32_t countSeekable(ByteSource& s, long pos) {
    uint32_t n = 0;
    if (!seekSource(s, 0)) return 0;
    PnmHeader h;
    while (parseHeader(s, h).ok) {
        // Counted as soon as its header parses, so a last image with a cut raster is included. A
        // bad header later in the file just ends the count.
        ++n;
        if (!skipRaster(s, h) || !anotherImage(s)) break;
    }
    // The count moved the source, so it has to be put back before anything else is read.
    seekSource(s, pos);
    return n;
}

// Pipes: the rest of the stream after the rows read (any unread rows of this
// image first).
uint32_t countPages(void* state) {
    auto* st = static_cast<State*>(state);
    // A known count is returned without touching the stream. After a failure the rest cannot be
    // followed, so only the images reached so far are reported.
    if (st->pages != 0 || st->failed) return st->pages != 0 ? st->pages : st->pagesBefore + 1;
    uint32_t n = st->pagesBefore + 1;
    // Unread rows are decoded into this buffer and dropped, which uses up the current image: no
    // rows can be read from it afterwards.
    std::vector<uint8_t> scratch((size_t(st->pnm.width) * st->bits + 7) / 8);
    for (; st->row < st->pnm.height; ++st->row)
        if (!readRow(*st, scratch.data(), st->pnm.width)) return n;
    // A separate header, so that st->pnm goes on describing the image that was being read.
    PnmHeader h;
    while (anotherImage(st->src) && parseHeader(st->src, h).ok) {
        ++n;
        if (!skipRaster(st->src, h)) break;
    }
    // Remembered because the stream is now used up and a second call could not count again.
    st->pages = n;
    return n;
}

void closeState(void* state) {
    auto* st = static_cast<State*>(state);
    closeByteSource(st->src);
    delete st;
}

}  // namespace

namespace {

// The least number of raster bytes the header's image needs: every raw
// sample is stored, every plain sample takes at least one digit.
uint64_t leastRasterBytes(const PnmHeader& h) {
    if (!h.plain()) return rawRowBytes(h) * h.height;
    // Separators are left out of the sum on purpose: it is a lower bound, so a valid file is not
    // refused for being short.
    return uint64_t(h.width) * h.height * h.samplesPerPixel();
}

// Sets up the reading of the image whose header was just parsed into
// st.pnm: how samples become pixels, the size checks, the raw row buffer.
IoResult beginImageOf(State& st, const ReadOptions& options, uint32_t page, ImageHeader& header,
                      WarningSink* warnings) {
    const PnmHeader& h = st.pnm;
    st.row = 0;
    // The caller may pass the header of the previous page; nothing of it may carry over.
    header = ImageHeader{};
    header.width = h.width;
    header.height = h.height;
    header.maxval = h.maxval;
    header.page = page;
    header.pages = st.pages;
    switch (h.type) {
        case '1': case '4': header.pnmKind = NetpbmKind::Pbm; header.format = ImageFormat::Pbm; break;
        case '2': case '5': header.pnmKind = NetpbmKind::Pgm; header.format = ImageFormat::Pgm; break;
        case '3': case '6': header.pnmKind = NetpbmKind::Ppm; header.format = ImageFormat::Ppm; break;
        default: header.pnmKind = NetpbmKind::Pam; header.format = ImageFormat::Pam; break;
    }
    uint32_t spp = h.samplesPerPixel();
    std::string note;
    if (h.type == '1' || h.type == '4' || (spp == 1 && h.maxval == 1)) {
        st.mode = h.type == '4' ? Mode::RawBits : h.type == '1' ? Mode::PlainBits : Mode::Samples01;
        st.bits = 1;
        header.kind = PixelKind::BiLevel;
    } else if (spp == 1) {
        st.mode = Mode::Grey;
        // For maxval 1000 this gives 12 bits and a top of 4095, so samples are stretched; for 255
        // it gives 8 and 255, and readRow passes them through unscaled.
        st.bits = bitsForMaxval(h.maxval);
        st.top = (uint32_t(1) << st.bits) - 1;
        header.kind = PixelKind::Grey;
        if (st.top != h.maxval)
            note = "maxval " + std::to_string(h.maxval) + " stretched to " + std::to_string(st.top) + " (" +
                   std::to_string(st.bits) + " bit planes)";
    } else if (spp == 2) {
        // Grey + alpha: grey planes, then as many alpha planes.
        st.mode = Mode::GreyAlpha;
        const uint32_t channel = bitsForMaxval(h.maxval);
        st.bits = 2 * channel;
        st.top = (uint32_t(1) << channel) - 1;
        header.kind = PixelKind::GreyAlpha;
        if (st.top != h.maxval)
            note = "maxval " + std::to_string(h.maxval) + " stretched to " + std::to_string(st.top) + " (" +
                   std::to_string(channel) + " bit planes a channel)";
    } else {
        st.mode = Mode::Colour;
        bool alpha = spp == 2 || spp == 4;
        st.bits = alpha ? 32 : 24;
        header.kind = alpha ? PixelKind::Rgba : PixelKind::Rgb;
        if (h.maxval != 255) note = "maxval " + std::to_string(h.maxval) + " stretched to 255";
    }
    header.bits = st.bits;
    IoResult r = checkImageSize("", h.width, h.height, st.bits, options);
    if (!r.ok) return r;
    // A header of a few bytes may announce gigabytes: a file too short for
    // the raster is refused before a row is allocated (a pipe's rows are
    // read, and fail, one at a time).
    if (!options.partial) {
        r = checkBytesLeft("", st.src, h.width, h.height, leastRasterBytes(h));
        if (!r.ok) return r;
    }
    // Added only after the size checks, so a refused image leaves no note about stretching.
    if (!note.empty() && warnings != nullptr) addWarning(warnings, note);
    if (!h.plain()) {
        try {
            // Exactly one stored row, since readRow takes the vector's size as the number of bytes
            // to fetch.
            st.raw.resize(size_t(rawRowBytes(h)));
        } catch (...) {
            return IoResult::fail("out of memory");
        }
    }
    return {};
}

// After the rows of one image: the next image of the file. Rows not read
// yet are skipped first.
IoResult nextPage(void* state, const ReadOptions& options, ImageHeader& header, WarningSink* warnings,
                  bool& noMore) {
    auto* st = static_cast<State*>(state);
    if (st->failed) return IoResult::fail(kEndsEarly);
    // pagesBefore leaves out the current image, and pages count from 1: on the first image it is 0
    // and the next page is 2.
    const uint32_t page = st->pagesBefore + 2;
    if (st->row < st->pnm.height) {
        if (!st->pnm.plain()) {
            if (!skipBytes(st->src, rawRowBytes(st->pnm) * (st->pnm.height - st->row))) return IoResult::fail(kEndsEarly);
        } else {
            std::vector<uint8_t> scratch(packedRowBytes(st->pnm.width, st->bits));
            for (; st->row < st->pnm.height; ++st->row)
                if (!readRow(*st, scratch.data(), st->pnm.width)) return IoResult::fail(kEndsEarly);
        }
        // Marks the image as used up, so a repeated call after the last page does not skip its
        // rows a second time.
        st->row = st->pnm.height;
    }
    noMore = !anotherImage(st->src);
    if (noMore)
        return IoResult::fail("image " + std::to_string(page) + " asked for, the file has " +
                              std::to_string(st->pagesBefore + 1));
    IoResult r = parseHeader(st->src, st->pnm);
    if (!r.ok) {
        // parseHeader has already overwritten st->pnm, so neither the old image nor the new one
        // can be read any more.
        st->failed = true;
        return r;
    }
    ++st->pagesBefore;
    r = beginImageOf(*st, options, page, header, warnings);
    if (!r.ok) st->failed = true;
    return r;
}

}  // namespace

// Takes over source: each failure path closes it, and on success it is closed through
// reader.close. reader is filled in only at the very end, so a failed open leaves it untouched.
IoResult openNetpbmReader(ByteSource source, const ReadOptions& options, ImageHeader& header,
                          WarningSink* warnings, FormatReader& reader) {
    auto* st = new (std::nothrow) State;
    if (st == nullptr) {
        closeByteSource(source);
        return IoResult::fail("out of memory");
    }
    st->src = source;
    auto fail = [&](IoResult r) {
        closeState(st);
        return r;
    };
    // Walks all headers from offset 0 and comes back there. A pipe cannot do this, so pages stays
    // 0 until countPages is called.
    if (st->src.seekable) st->pages = countSeekable(st->src, 0);
    uint32_t page = options.page == 0 ? 1 : options.page;
    PnmHeader& h = st->pnm;
    // Passes over the images before the one wanted. For page 3 it runs twice and leaves
    // pagesBefore at 2, with the source at the third header.
    for (uint32_t i = 1; i < page; ++i) {
        IoResult r = parseHeader(st->src, h);
        if (!r.ok) return fail(r);
        if (!skipRaster(st->src, h) || !anotherImage(st->src)) {
            // Without a count, as on a pipe, i is the number of images whose headers were met
            // before the data ran out.
            uint32_t have = st->pages != 0 ? st->pages : i;
            return fail(IoResult::fail("image " + std::to_string(page) + " asked for, the file has " +
                                       std::to_string(have)));
        }
        ++st->pagesBefore;
    }
    IoResult r = parseHeader(st->src, h);
    if (!r.ok) return fail(r);
    r = beginImageOf(*st, options, page, header, warnings);
    if (!r.ok) return fail(r);
    reader.state = st;
    reader.readRows = readRows;
    reader.countPages = countPages;
    reader.nextPage = nextPage;
    reader.close = closeState;
    return {};
}

}  // namespace jbig::tools
