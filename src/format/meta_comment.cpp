// Writing and reading our private COMMENT segment.
#include "format/meta_comment.h"

#include <cstdio>
#include <cstring>

#include "format/bih.h"
#include "format/markers.h"

namespace jbig {

namespace {

// The terminating NUL that sizeof counts is taken off, but the tag's newline stays in, so the
// first key line starts exactly kTagLength bytes into the text.
constexpr uint32_t kTagLength = sizeof(kMetaTag) - 1;

// Each accepted kind is three letters long, which lets takeLine copy a fixed four bytes, NUL
// included.
bool validKind(const char* kind) {
    return std::strcmp(kind, "pbm") == 0 || std::strcmp(kind, "pgm") == 0 ||
           std::strcmp(kind, "ppm") == 0 || std::strcmp(kind, "pam") == 0;
}

// A resolution "204" or "72.009" (at most 3 decimals) in thousandths of a
// dot per inch, up to end or the first `stop`; 0 when malformed or out of range.
uint32_t readDpi(const char* text, char stop, const char** end) {
    uint64_t v = 0;
    uint32_t digits = 0, decimals = 0;
    bool point = false;
    const char* c = text;
    for (; *c != '\0' && *c != stop; ++c) {
        if (*c == '.' && !point && digits > 0) {
            point = true;
            continue;
        }
        // Testing v before it grows keeps it near 10^10 at most, far from wrapping 64 bits even
        // after the scaling below. A second point ends here as a non-digit, and a fourth decimal
        // is refused, not rounded.
        if (*c < '0' || *c > '9' || (point && decimals == 3) || v > kMetaMaxDpi) return 0;
        v = v * 10 + uint64_t(*c - '0');
        ++digits;
        if (point) ++decimals;
    }
    *end = c;
    // Refuses an empty number and a bare trailing point such as "204.".
    if (digits == 0 || (point && decimals == 0)) return 0;
    // Scales to thousandths by the decimals not given: "72.5" arrives as 725 with one decimal and
    // becomes 72500.
    for (; decimals < 3; ++decimals) v *= 10;
    return v >= 1 && v <= kMetaMaxDpi ? uint32_t(v) : 0;
}

}  // namespace

int printDpi(char* out, size_t room, uint32_t milli) {
    const uint32_t whole = milli / 1000, part = milli % 1000;
    if (part == 0) return std::snprintf(out, room, "%u", unsigned(whole));
    // The zero padding keeps the decimals in place: 72090 has part 90 and prints as "72.09", while
    // 72500 prints as "72.5".
    if (part % 100 == 0) return std::snprintf(out, room, "%u.%u", unsigned(whole), unsigned(part / 100));
    if (part % 10 == 0) return std::snprintf(out, room, "%u.%02u", unsigned(whole), unsigned(part / 10));
    return std::snprintf(out, room, "%u.%03u", unsigned(whole), unsigned(part));
}

namespace {

// Reads one "key=value" line into meta; unknown keys and bad values are ignored.
void takeLine(const char* line, uint32_t length, MetaComment* meta) {
    char text[64];
    // One byte of text is kept for the NUL, so a line of 64 bytes or more is ignored whole.
    if (length == 0 || length >= sizeof(text)) return;
    std::memcpy(text, line, length);
    text[length] = '\0';
    if (std::strcmp(text, "planes=plain") == 0) {
        meta->planes = PlaneCoding::kPlain;
    } else if (std::strcmp(text, "planes=gray") == 0) {
        meta->planes = PlaneCoding::kGray;
    } else if (std::strncmp(text, "maxval=", 7) == 0) {
        const char* digits = text + 7;
        uint32_t v = 0;
        bool ok = *digits != '\0';
        for (const char* c = digits; *c != '\0' && ok; ++c) {
            // With v at most 6553 the next step gives at most 65539, so v cannot overflow; the
            // range check after the loop drops 65536 and up.
            ok = *c >= '0' && *c <= '9' && v <= 6553;
            if (ok) v = v * 10 + uint32_t(*c - '0');
        }
        if (ok && v >= 1 && v <= 65535) meta->maxval = v;
    } else if (std::strncmp(text, "pnm=", 4) == 0 && validKind(text + 4)) {
        std::memcpy(meta->pnmKind, text + 4, 4);
    } else if (std::strncmp(text, "dpi=", 4) == 0) {
        const char* end = nullptr;
        const uint32_t x = readDpi(text + 4, ',', &end);
        // x is tested first because readDpi leaves end null when it stops at a bad character.
        if (x == 0 || *end != ',') return;
        const uint32_t y = readDpi(end + 1, '\0', &end);
        if (y == 0) return;
        // Stored only once both numbers are good, so a bad line never changes just one of them.
        meta->dpiX = x;
        meta->dpiY = y;
    } else if (std::strcmp(text, "alpha=1") == 0) {
        meta->alpha = true;
    }
}

}  // namespace

uint32_t dpiToMilli(double dpi) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(dpi > 0) || dpi > double(kMetaMaxDpi) / 1000.0) return 0;
    // The half makes the truncating cast round to the nearest thousandth; 0.0004 gives 0.9 and so
    // 0.
    const double milli = dpi * 1000.0 + 0.5;
    return milli < 1 ? 0 : uint32_t(milli);
}

// The text is built in full before out is touched. With every field at its longest it takes 86
// bytes, so no snprintf truncates and n stays the true length.
uint32_t writeMetaComment(const MetaComment& meta, uint8_t* out, uint32_t capacity) {
    char payload[kMetaMaxPayload];
    int n = std::snprintf(payload, sizeof(payload), "%s", kMetaTag);
    const int start = n;
    if (meta.planes == PlaneCoding::kPlain) n += std::snprintf(payload + n, sizeof(payload) - size_t(n), "planes=plain\n");
    if (meta.planes == PlaneCoding::kGray) n += std::snprintf(payload + n, sizeof(payload) - size_t(n), "planes=gray\n");
    if (meta.maxval >= 1 && meta.maxval <= 65535)
        n += std::snprintf(payload + n, sizeof(payload) - size_t(n), "maxval=%u\n", unsigned(meta.maxval));
    char kind[4] = {};
    // Only three bytes are copied, so kind is terminated whatever pnmKind holds in its fourth.
    std::memcpy(kind, meta.pnmKind, 3);
    if (validKind(kind)) n += std::snprintf(payload + n, sizeof(payload) - size_t(n), "pnm=%s\n", kind);
    if (meta.dpiX >= 1 && meta.dpiX <= kMetaMaxDpi && meta.dpiY >= 1 && meta.dpiY <= kMetaMaxDpi) {
        n += std::snprintf(payload + n, sizeof(payload) - size_t(n), "dpi=");
        n += printDpi(payload + n, sizeof(payload) - size_t(n), meta.dpiX);
        n += std::snprintf(payload + n, sizeof(payload) - size_t(n), ",");
        n += printDpi(payload + n, sizeof(payload) - size_t(n), meta.dpiY);
        n += std::snprintf(payload + n, sizeof(payload) - size_t(n), "\n");
    }
    if (meta.alpha) n += std::snprintf(payload + n, sizeof(payload) - size_t(n), "alpha=1\n");
    // Fields out of range were left out above, so a meta holding nothing else also ends here.
    if (n == start) return 0;
    const uint32_t total = kCommentHeadSize + uint32_t(n);
    if (out != nullptr && capacity >= total) {
        out[0] = kEsc;
        out[1] = kComment;
        writeBe32(out + 2, uint32_t(n));
        std::memcpy(out + kCommentHeadSize, payload, size_t(n));
    }
    // Returned even when nothing was written: a caller can ask for the size with a null out, and
    // must compare the result with its capacity.
    return total;
}

bool parseMetaComment(const uint8_t* segment, uint64_t size, MetaComment* meta) {
    if (size < kCommentHeadSize + kTagLength || segment[0] != kEsc || segment[1] != kComment) return false;
    const uint32_t length = readBe32(segment + 2);
    // The first check guarantees size covers the segment head, so the subtraction cannot wrap.
    if (length < kTagLength || length > kMetaMaxPayload || size - kCommentHeadSize < length) return false;
    const uint8_t* text = segment + kCommentHeadSize;
    if (std::memcmp(text, kMetaTag, kTagLength) != 0) return false;
    MetaComment found;
    uint32_t lineStart = kTagLength;
    // Only lines closed by a newline count; a trailing piece without one is dropped. When a key
    // repeats, the last valid line wins.
    for (uint32_t i = kTagLength; i < length; ++i) {
        if (text[i] == '\n') {
            takeLine(reinterpret_cast<const char*>(text + lineStart), i - lineStart, &found);
            lineStart = i + 1;
        }
    }
    *meta = found;
    return true;
}

uint64_t afterLeadingComments(const uint8_t* stream, uint64_t size) {
    if (size < kBihSize) return 0;
    uint64_t at = stripeDataOffset(stream[19]);
    if (size < at) return 0;
    // at never passes size, which keeps these subtractions from wrapping. A comment with 18
    // content bytes at offset 20 moves at to 44.
    while (size - at >= kCommentHeadSize && stream[at] == kEsc && stream[at + 1] == kComment) {
        const uint64_t length = readBe32(stream + at + 2);
        if (size - at - kCommentHeadSize < length) return 0;
        at += kCommentHeadSize + length;
    }
    return at;
}

bool findMetaComment(const uint8_t* stream, uint64_t size, MetaComment* meta) {
    if (size < kBihSize) return false;
    uint64_t at = stripeDataOffset(stream[19]);
    // The offset may lie beyond a short buffer, so at < size must be tested before size - at.
    while (at < size && size - at >= kCommentHeadSize && stream[at] == kEsc && stream[at + 1] == kComment) {
        // A comment that is not ours, such as a palette, is stepped over by its length below.
        if (parseMetaComment(stream + at, size - at, meta)) return true;
        const uint64_t length = readBe32(stream + at + 2);
        if (size - at - kCommentHeadSize < length) return false;
        at += kCommentHeadSize + length;
    }
    return false;
}

}  // namespace jbig
