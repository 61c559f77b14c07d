// What jbig_compare measures of one corpus image: one result per codec, the
// decode and encode against the bare arithmetic loops, the progressive
// decode, the encode's memory budget and the whole-process figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compare/whole_process.h"
#include "support/corpus.h"

namespace jbig::bench {

// A decode of one stream against the bare decoding of its decisions.
struct LimitRow {
    std::string stream;   // whose stream
    std::string failure;  // empty when measured
    uint64_t decisions = 0, typicalRows = 0;
    double decodeDecisionSeconds = 0, inlineSeconds = 0, loadBufferSeconds = 0;
    double minimalSeconds = 0;  // minimal decoder (reference stream only)
    // Encoding of the same decisions (module stream only): arithEncode in a
    // loop, the same with its common case inline, and the whole fltSaveBuffer.
    double encodeLoopSeconds = 0, encodeFastPathSeconds = 0, saveBufferSeconds = 0;
};

// One codec on one image.
struct Result {
    std::string codec;
    bool ours = false;
    std::string failure;  // empty when the codec ran
    uint64_t bytes = 0;
    double encodeSeconds = 0, decodeSeconds = 0;
    int64_t encodePeak = -1, decodePeak = -1;  // bytes; -1 unknown
    bool roundTrip = false;
};

struct ImageReport {
    const CorpusImage* item = nullptr;
    std::vector<Result> results;
    // Decode above the bare arithmetic decoding (bi-level images), on the
    // module's stream and on the bench's own reference stream.
    std::vector<LimitRow> limits;
    // Progressive decode of the 3-layer file: the whole file, and stopped at
    // one and two halvings below the full size.
    double progressiveSeconds[3] = {0, 0, 0};
    bool progressiveMeasured = false;
    // Memory budget of an encode: one stripe window plus the lower layers.
    uint64_t encodeBudgetSingle = 0, encodeBudgetLayered = 0;

    // Whole process (bi-level images): the jbig program against the G4 peer.
    ProcessFigures process;
    bool processMeasured = false;
};

// The result of the first codec whose name starts with prefix and that ran,
// or null.
const Result* resultOf(const ImageReport& rep, const char* prefix);

}  // namespace jbig::bench
