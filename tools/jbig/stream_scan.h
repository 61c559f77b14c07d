// A walk over the marker structure of a JBIG stream (without decoding it),
// so that a cut-off file is called cut off, with how many bytes it has and
// in which stripe it ends, instead of failing as a bad header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jbig.h"
#include "jbig/header_view.h"

namespace jbig::tools {

struct StreamScan {
    uint64_t bytes = 0;            // the stream's length
    uint64_t stripesExpected = 0;  // stripes of every layer and plane in the stream
    uint64_t stripesComplete = 0;  // stripe ends (SDNORM, SDRST) seen
    uint64_t stripesReset = 0;     // of them SDRST, after which a stripe stands alone
    bool lastEndReset = false;     // the last stripe end seen was SDRST
    bool aborted = false;          // an ABORT marker
    bool cutInSegment = false;     // the bytes end inside a marker segment
    bool unknownMarker = false;    // a marker byte that is none of the format's
    uint8_t marker = 0;            // that byte
    uint64_t at = 0;               // offset of the last marker looked at (of the unknown one)
    bool complete() const { return !aborted && stripesComplete >= stripesExpected; }
};

// Scans the stream at offset `start` of the file at path (0 for a .jbg);
// yd is the height the module reports (after a NEWLEN). False when the file
// cannot be read. toFirstEnd: the walk stops after the first stripe end.
bool scanStream(const std::string& path, uint64_t start, const HeaderView& view, uint32_t yd, StreamScan& scan,
                bool toFirstEnd = false);

// Runs of stripes between SDRST markers that our decoder decodes side by side
// in the .jbg file at path, and whether a decode with threads gains (the
// library's jbig_stripe_runs, which Python's jbig.info reports too). False
// when the file cannot be read or is no JBIG stream (runs 0). perLayer (may
// be null) receives the runs of each layer (jbig_layer_stripe_runs), lowest
// first; a progressive file's runs are the most of one layer.
bool stripeRunsOfFile(const std::string& path, uint64_t& runs, bool& inParallel,
                      std::vector<uint64_t>* perLayer = nullptr);

// Whether the first stripe of the .jbg file at path ends with SDRST (a file
// written to decode in parallel; the walk reads no further).
// head: the file's first headBytes when the caller holds them (null: none);
// the first stripe end usually lies within them, and the file is then not
// opened again.
bool firstStripeEndsWithReset(const std::string& path, const HeaderView& view, const uint8_t* head = nullptr,
                              size_t headBytes = 0);

// The same walk over a whole stream in memory whose header info describes
// (jbig_probe of the stream): the stripes expected are those of the height
// info states.
bool scanStreamBytes(const uint8_t* data, size_t size, const jbig_info& info, StreamScan& scan);

// "cut off after 10000 bytes, in stripe 35 of 68 (34 complete)", or "" when
// the scan shows a complete stream.
std::string cutOffDescription(const StreamScan& scan);

// The height of the full image as the stream at path states it: the first
// NEWLEN's when there is one, else the header's. False when the file is
// no JBIG stream.
bool statedHeightOfFile(const std::string& path, uint32_t& height);

// The cut-off description of the stream that is the whole file at path, or
// "" when it is complete or cannot be scanned.
std::string cutOffOfFile(const std::string& path, const HeaderView& view, uint32_t yd);

}  // namespace jbig::tools
