#include "support/decision_trace.h"

#include <cstring>

#include "arith/arith_decoder.h"
#include "arith/context_states.h"
#include "arith/probability_table.h"

namespace jbig::bench {

namespace {

constexpr uint8_t kEsc = 0xFF;
constexpr uint8_t kSdnorm = 0x02, kSdrst = 0x03, kAtmove = 0x06, kComment = 0x07;
constexpr uint8_t kOptionLrlTwo = 0x40, kOptionTpbOn = 0x08;
constexpr uint16_t kTypicalContext = 0x0E5;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Pixel access for the reference context former: 0 outside the image and
// above `top` (the first row a stripe after SDRST may look at).
struct PixelReader {
    const PnmImage& image;
    uint32_t top;
    uint32_t at(int64_t y, int64_t x) const {
        if (x < 0 || x >= int64_t(image.width) || y < int64_t(top) || y >= int64_t(image.height))
            return 0;
        const uint8_t byte = image.pixels[size_t(y) * image.stride + size_t(x >> 3)];
        return (byte >> (7 - (x & 7))) & 1u;
    }
};

// The three-line template: bit 9 (y-2, x-1) down to bit 0 (y, x-1), the AT
// pixel in bit 2 at (y-1, x+2) or, when moved, at (y, x-TX).
uint16_t threeLineContext(const PixelReader& px, int64_t y, int64_t x, uint32_t tx) {
    const uint32_t at = tx == 0 ? px.at(y - 1, x + 2) : (tx <= 2 ? 0 : px.at(y, x - tx));
    return uint16_t(px.at(y - 2, x - 1) << 9 | px.at(y - 2, x) << 8 | px.at(y - 2, x + 1) << 7 |
                    px.at(y - 1, x - 2) << 6 | px.at(y - 1, x - 1) << 5 | px.at(y - 1, x) << 4 |
                    px.at(y - 1, x + 1) << 3 | at << 2 | px.at(y, x - 2) << 1 | px.at(y, x - 1));
}

bool rowIsTypical(const PnmImage& image, uint32_t y, bool rowAboveExists) {
    const uint8_t* row = &image.pixels[size_t(y) * image.stride];
    if (rowAboveExists) return std::memcmp(row, row - image.stride, image.stride) == 0;
    for (uint32_t i = 0; i < image.stride; ++i)
        if (row[i] != 0) return false;
    return true;
}

struct AtMove {
    uint32_t line;
    uint32_t tx;
};

}  // namespace

bool buildDecisionTrace(const std::vector<uint8_t>& stream, const PnmImage& image,
                        DecisionTrace& trace, std::string& error) {
    trace = DecisionTrace{};
    if (stream.size() < 20) {
        error = "stream shorter than its header";
        return false;
    }
    const uint8_t* s = stream.data();
    const uint32_t size = uint32_t(stream.size());
    const uint32_t XD = be32(s + 4), YD = be32(s + 8), L0 = be32(s + 12);
    const uint8_t options = s[19];
    if (s[0] != 0 || s[1] != 0 || s[2] != 1 || (options & kOptionLrlTwo) != 0 || L0 == 0 ||
        XD != image.width || YD != image.height || !image.bilevel()) {
        error = "not a one-plane single-layer three-line stream of this image";
        return false;
    }
    const bool tpbon = (options & kOptionTpbOn) != 0;
    const uint32_t stripeCount = uint32_t((uint64_t(YD) + L0 - 1) / L0);

    uint32_t pos = 20, tx = 0;
    bool previousTypical = false, resetNext = true;
    std::vector<AtMove> moves;
    while (trace.stripes.size() < stripeCount) {
        if (pos + 1 >= size) {
            error = "stream ends before its last stripe";
            return false;
        }
        if (s[pos] == kEsc && s[pos + 1] == kAtmove) {
            if (pos + 8 > size) break;
            moves.push_back({be32(s + pos + 2), s[pos + 6]});
            pos += 8;
            continue;
        }
        if (s[pos] == kEsc && s[pos + 1] == kComment) {
            if (pos + 6 > size) break;
            pos += 6 + be32(s + pos + 2);
            continue;
        }
        // Protected coded data up to the stripe's terminating marker.
        uint32_t end = pos;
        while (end + 1 < size && !(s[end] == kEsc && s[end + 1] != 0)) end += s[end] == kEsc ? 2 : 1;
        if (end + 1 >= size || (s[end + 1] != kSdnorm && s[end + 1] != kSdrst)) {
            error = "unexpected marker inside a stripe";
            return false;
        }
        TraceStripe stripe;
        stripe.dataBegin = pos;
        stripe.dataEnd = end + 2;
        stripe.firstDecision = uint32_t(trace.contexts.size());
        stripe.resetContexts = resetNext;
        const uint32_t y0 = uint32_t(trace.stripes.size()) * L0;
        const PixelReader px{image, resetNext ? y0 : 0};
        if (resetNext) {
            tx = 0;
            previousTypical = false;
        }
        for (uint32_t y = y0; y < YD && y - y0 < L0; ++y) {
            for (const AtMove& m : moves)
                if (m.line == y - y0) tx = m.tx;
            if (tpbon) {
                const bool typical = rowIsTypical(image, y, y > px.top);
                trace.contexts.push_back(kTypicalContext);
                trace.values.push_back(typical == previousTypical ? 1 : 0);
                previousTypical = typical;
                if (typical) {
                    ++trace.typicalRows;
                    continue;
                }
            }
            for (uint32_t x = 0; x < XD; ++x) {
                trace.contexts.push_back(threeLineContext(px, y, x, tx));
                trace.values.push_back(uint8_t(px.at(y, x)));
            }
        }
        stripe.decisionCount = uint32_t(trace.contexts.size()) - stripe.firstDecision;
        trace.stripes.push_back(stripe);
        resetNext = s[end + 1] == kSdrst;
        moves.clear();
        pos = end + 2;
    }
    if (trace.stripes.size() < stripeCount) {
        error = "stream ends inside a marker segment";
        return false;
    }
    return true;
}

int64_t runDecodeDecisionLoop(const std::vector<uint8_t>& stream, const DecisionTrace& trace) {
    ContextStates contexts;
    ArithDecoder dec{};
    dec.contexts = &contexts;
    int64_t mismatches = 0;
    for (const TraceStripe& stripe : trace.stripes) {
        dec.keepContexts = stripe.resetContexts ? 0 : 1;
        dec.inputPos = stream.data() + stripe.dataBegin;
        dec.inputEnd = stream.data() + stripe.dataEnd;
        resetArithDecoder(&dec);
        const uint16_t* cx = trace.contexts.data() + stripe.firstDecision;
        const uint8_t* expected = trace.values.data() + stripe.firstDecision;
        for (uint32_t i = 0; i < stripe.decisionCount; ++i) {
            const int32_t bit = decodeDecision(&dec, cx[i]);
            if (bit < 0) return -1;
            mismatches += bit != expected[i];
        }
    }
    return mismatches;
}

namespace {

// Registers of the inline decision; the whole stripe, terminating marker
// included, is in memory, so input never runs out.
struct InlineDecoder {
    uint32_t C, A;
    int32_t CT;
    const uint8_t* pos;
    bool marker;

    [[gnu::always_inline]] inline void shiftIn() {
        if (CT <= 0 && !marker) {
            if (pos[0] != kEsc) {
                C |= uint32_t(pos[0]) << (8 - CT);
                CT += 8;
                pos += 1;
            } else if (pos[1] == 0) {
                C |= 0xFFu << (8 - CT);
                CT += 8;
                pos += 2;
            } else {
                marker = true;
            }
        }
        C <<= 1;
        --CT;
        A <<= 1;
    }

    [[gnu::always_inline]] inline uint32_t decide(uint8_t* state, uint32_t cx) {
        while (A < 0x8000) shiftIn();
        const uint8_t s = state[cx];
        const uint32_t q = LSZ[s & 0x7F];
        A -= q;
        if ((C >> 16) < A) {
            if (A >= 0x8000) return mpsBitByState[s];
            if (A < q) {
                state[cx] = lpsNextByState[s];
                return lpsBitByState[s];
            }
            state[cx] = mpsNextByState[s];
            return mpsBitByState[s];
        }
        C -= A << 16;
        const bool exchange = A < q;
        A = q;
        if (exchange) {
            state[cx] = mpsNextByState[s];
            return mpsBitByState[s];
        }
        state[cx] = lpsNextByState[s];
        return lpsBitByState[s];
    }
};

}  // namespace

int64_t runInlineDecisionLoop(const std::vector<uint8_t>& stream, const DecisionTrace& trace) {
    ContextStates contexts;
    int64_t mismatches = 0;
    for (const TraceStripe& stripe : trace.stripes) {
        if (stripe.resetContexts) resetContextStates(&contexts);
        InlineDecoder dec{0, 1, 0, stream.data() + stripe.dataBegin, false};
        // Start-up: 16 shifts load the first two bytes and bring A to 0x10000.
        for (int i = 0; i < 16; ++i) dec.shiftIn();
        const uint16_t* cx = trace.contexts.data() + stripe.firstDecision;
        const uint8_t* expected = trace.values.data() + stripe.firstDecision;
        for (uint32_t i = 0; i < stripe.decisionCount; ++i)
            mismatches += dec.decide(contexts.state, cx[i]) != expected[i];
    }
    return mismatches;
}

}  // namespace jbig::bench

#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"

namespace jbig::bench {

void encodeTrace(const DecisionTrace& trace, std::vector<uint8_t>& out,
                 std::vector<TraceStripe>* placed) {
    // One staging area large enough for the whole output, so that the sink
    // never drains: the loop measures the coder, not a destination.
    out.resize(trace.contexts.size() / 4 + 64 * trace.stripes.size() + 1024);
    ByteSink sink{};
    sink.staging = out.data();
    sink.capacity = uint32_t(out.size());
    sink.isMemory = 1;
    ContextStates states;
    ArithEncoder enc{};
    enc.states = &states;
    if (placed != nullptr) placed->clear();
    for (const TraceStripe& stripe : trace.stripes) {
        TraceStripe where = stripe;
        where.dataBegin = sink.count;
        arithStart(&enc, stripe.resetContexts);
        const uint16_t* cx = trace.contexts.data() + stripe.firstDecision;
        const uint8_t* value = trace.values.data() + stripe.firstDecision;
        for (uint32_t i = 0; i < stripe.decisionCount; ++i) arithEncode(&enc, cx[i], value[i], &sink);
        arithFlush(&enc, &sink);
        sinkPut(&sink, kEsc);
        sinkPut(&sink, kSdnorm);
        where.dataEnd = sink.count;
        if (placed != nullptr) placed->push_back(where);
    }
    out.resize(sink.count);
}

void makeSyntheticTrace(uint32_t count, uint32_t lpsPerMille, DecisionTrace& trace,
                        std::vector<uint8_t>& stream) {
    trace = DecisionTrace{};
    uint32_t bias[1024];
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    // Per-context probability of the less likely value, spread around the
    // mean (in units of 1/65536), and a random more likely value.
    const uint32_t mean = lpsPerMille * 65536 / 1000;
    for (uint32_t& b : bias) b = uint32_t(next() % (2 * uint64_t(mean) + 1)) | (uint32_t(next() & 1) << 31);
    trace.contexts.resize(count);
    trace.values.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t cx = uint32_t(next() & 1023);
        const bool lps = uint32_t(next() & 0xFFFF) < (bias[cx] & 0x7FFFFFFF);
        trace.contexts[i] = uint16_t(cx);
        trace.values[i] = uint8_t((bias[cx] >> 31) ^ (lps ? 1u : 0u));
    }
    TraceStripe whole;
    whole.decisionCount = count;
    whole.resetContexts = true;
    trace.stripes.push_back(whole);
    std::vector<TraceStripe> placed;
    encodeTrace(trace, stream, &placed);
    trace.stripes = placed;
}

}  // namespace jbig::bench

namespace jbig::bench {

void writeReferenceStream(const PnmImage& image, uint32_t L0, std::vector<uint8_t>& stream,
                          DecisionTrace& trace) {
    // Header: DL 0, D 0, P 1, XD, YD, L0, MX 8, MY 0, ORDER ILEAVE|SMID,
    // OPTIONS TPDON|TPBON|DPON, as the module writes it.
    std::vector<uint8_t> header(20, 0);
    header[2] = 1;
    const uint32_t fields[3] = {image.width, image.height, L0};
    for (int f = 0; f < 3; ++f)
        for (int b = 0; b < 4; ++b) header[size_t(4 + 4 * f + b)] = uint8_t(fields[f] >> (24 - 8 * b));
    header[16] = 8;
    header[18] = 0x03;
    header[19] = 0x1C;
    // The decisions follow from the image alone: derive them from a skeleton
    // whose stripes are empty, then code them.
    std::vector<uint8_t> skeleton = header;
    const uint32_t stripes = uint32_t((uint64_t(image.height) + L0 - 1) / L0);
    for (uint32_t i = 0; i < stripes; ++i) {
        skeleton.push_back(kEsc);
        skeleton.push_back(kSdnorm);
    }
    std::string error;
    if (!buildDecisionTrace(skeleton, image, trace, error)) {
        stream.clear();
        return;
    }
    std::vector<uint8_t> coded;
    std::vector<TraceStripe> placed;
    encodeTrace(trace, coded, &placed);
    for (TraceStripe& s : placed) {
        s.dataBegin += 20;
        s.dataEnd += 20;
    }
    trace.stripes = placed;
    stream = header;
    stream.insert(stream.end(), coded.begin(), coded.end());
}

}  // namespace jbig::bench
