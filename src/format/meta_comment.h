// Our private COMMENT segment: facts about an image that the coded stream
// itself cannot carry, written by this project's encoders and read back by
// its decoders; any other decoder skips it as it skips every COMMENT.
//
// Layout: ESC COMMENT, L (4 bytes, big-endian), then L bytes of ASCII text:
//   "jbigfilter-meta 1\n"       tag line (never "JBG" at bytes 7 to 9, so it
//                               is never taken for a palette comment)
//   "planes=plain\n"            2 or more planes merged as plain binary
//   "planes=gray\n"             2 or more planes Gray-coded
//   "maxval=1000\n"             the source PGM/PPM/PAM maxval (1 to 65535)
//   "pnm=pgm\n"                 the source netpbm kind: pbm, pgm, ppm or pam
//   "dpi=204,196\n"             resolution, dots per inch across and down
//                               (decimals up to 3 places: "dpi=72.009,72.009")
//   "alpha=1\n"                 the planes are grey planes, then as many alpha
//                               planes (the pixel value is grey << bits | alpha)
// Unknown keys are ignored, so later versions may add lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jbig {

enum class PlaneCoding : uint8_t { kUnknown = 0, kPlain = 1, kGray = 2 };

struct MetaComment {
    PlaneCoding planes = PlaneCoding::kUnknown;
    uint32_t maxval = 0;     // 0: not given
    char pnmKind[4] = {};    // "pbm", "pgm", "ppm", "pam" or empty
    uint32_t dpiX = 0;       // resolution in thousandths of a dot per inch,
    uint32_t dpiY = 0;       // 1 .. kMetaMaxDpi each; 0 0: not given
    bool alpha = false;      // grey planes followed by as many alpha planes
};

// The largest resolution the comment carries: 10^6 dpi, in thousandths.
inline constexpr uint32_t kMetaMaxDpi = 1000000000u;
// Resolution in dots per inch to the comment's thousandths: 0 when it is
// not positive, not a number, or above 10^6 dpi (never stored then).
uint32_t dpiToMilli(double dpi);
inline double milliToDpi(uint32_t milli) { return double(milli) / 1000.0; }
// A resolution in thousandths as the comment writes it: "204", "72.009"
// (no trailing zeros). snprintf's result.
int printDpi(char* out, size_t room, uint32_t milli);

inline constexpr char kMetaTag[] = "jbigfilter-meta 1\n";
inline constexpr uint32_t kMetaMaxPayload = 256;

// Bytes of the whole segment (marker and length included) for meta; writes
// it to out when out is not null and capacity suffices. Returns 0 when meta
// says nothing (no segment needed).
uint32_t writeMetaComment(const MetaComment& meta, uint8_t* out, uint32_t capacity);

// Parses one segment starting at its ESC; false when it is not ours.
bool parseMetaComment(const uint8_t* segment, uint64_t size, MetaComment* meta);

// Looks for our segment among the COMMENT segments that follow the header
// (and the private DP table, when present) of a stream held from its first
// byte; size may be just the start of the stream. False when none is found.
bool findMetaComment(const uint8_t* stream, uint64_t size, MetaComment* meta);

// Offset just past the header, the private DP table and every COMMENT
// segment that follows them directly: where a new COMMENT may be inserted
// after the ones already there. 0 when the stream is shorter than that.
uint64_t afterLeadingComments(const uint8_t* stream, uint64_t size);

}  // namespace jbig
