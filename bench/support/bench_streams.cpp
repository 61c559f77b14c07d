// Streams coded by the bench: synthetic decision streams and the reference
// stream of a bi-level image.
#include "support/decision_trace.h"
#include "support/trace_internals.h"

namespace jbig::bench {

using namespace detail;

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
