// jbig_decode_memory: what decoding a stream costs beside its output.
//
// Usage: jbig_decode_memory [--hostile] [--every-layer] [--small N] [--max-output MIB] FILE.jbg...
//
// Each stream is decoded through fltLoadBuffer at its full size, at a small
// size (each dimension divided by N, default 8) and at 1 x 1; --every-layer
// adds the size of every resolution layer. Decodes whose output exceeds
// --max-output MiB (default 64) are listed, not run. One line per decode:
//   name  size  layer  WxH  out BYTES  peak BYTES  ratio R  work N  result C  digest H
// peak is the most the call held at once through the host kernel's hostAlloc
// (the kernel's per-thread counters); the caller's output is not obtained
// from the kernel, so peak is what the decode holds beyond it and ratio is
// peak / out. work is the pixels of the
// lines the decoder decoded (the same stream decoded again through the
// decoder core, where the count is kept), digest a hash of the output rows.
// --hostile adds the small hostile streams of the test suite. The last line
// names the worst peak beyond the output, in bytes and as a fraction of it
// (for outputs of 64 KiB or more; the largest peak of the smaller ones).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "format/bih.h"
#include "format/markers.h"
#include "host/host_test_controls.h"
#include "hostile_streams.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

extern "C" {
uint64_t hostTestPeakBytes(void);
void hostTestReset(void);
}

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Outputs larger than this are not attempted (the decode is listed as skipped).
uint64_t maxOutputBytes = uint64_t(64) << 20;

uint64_t fnv1a(const uint8_t* p, uint64_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The header as fltLoadBuffer sees it (an open height taken from NEWLEN).
bool effectiveHeader(const Input& in, uint8_t header[jbig::kBihSize]) {
    if (in.bytes.size() < jbig::kBihSize) return false;
    std::memcpy(header, in.bytes.data(), jbig::kBihSize);
    uint32_t yd = jbig::readBe32(header + 8);
    if (yd == jbig::kUnknownHeight32) {
        if (jbig::scanBufferForNewLen(in.bytes.data(), uint32_t(in.bytes.size()), &yd) != fltSuccess ||
            yd == jbig::kUnknownHeight32)
            return false;
        jbig::writeBe32(header + 8, yd);
    }
    return true;
}

// Decodes through the core as fltLoadBuffer does, for the work count.
uint64_t coreWork(const Input& in, const uint8_t header[jbig::kBihSize], uint32_t w, uint32_t h, uint8_t* output) {
    jbig::DecoderState st;
    if (jbig::setupDecoder(&st, header, nullptr, w, h) < 1) return 0;
    const jbig::StripeRoutine routine = st.D == 0 ? jbig::decodeStripeFast : jbig::decodeStripeLayered;
    const uint8_t* data = in.bytes.data() + jbig::kBihSize;
    uint32_t left = uint32_t(in.bytes.size() - jbig::kBihSize);
    int32_t status = jbig::kStatusMoreData;
    while (status == jbig::kStatusMoreData && left > 0) {
        const uint32_t piece = left < 0xFFFF ? left : 0xFFFF;
        uint16_t consumed = 0;
        do status = jbig::feedDecoder(&st, data, piece, &consumed, nullptr, output, routine);
        while (status == jbig::kStatusMoreData && consumed < piece);
        data += piece;
        left -= piece;
    }
    const uint64_t work = st.work;
    jbig::releaseDecoder(&st);
    return work;
}

// The worst decodes: the largest peak, the largest peak / output among
// outputs of 64 KiB or more (below that the fixed part, a context memory of
// 4 KiB per plane and held layer, dominates any fraction), and the largest
// peak among the smaller outputs.
struct Worst {
    std::string what, whatSmall;
    uint64_t beyond = 0;
    double fraction = 0;
    uint64_t smallPeak = 0;
};
constexpr uint64_t kLargeOutput = 64 * 1024;

void measure(const Input& in, const char* sizeName, uint32_t w, uint32_t h, Worst& worst) {
    uint8_t header[jbig::kBihSize];
    if (!effectiveHeader(in, header)) {
        std::printf("%-40s %-6s refused-header\n", in.name.c_str(), sizeName);
        return;
    }
    // The delivered layer and its output size, from the core's choice.
    jbig::DecoderState st;
    const int32_t set = jbig::setupDecoder(&st, header, nullptr, w, h);
    if (set < 1) {
        std::printf("%-40s %-6s result %d at set-up\n", in.name.c_str(), sizeName, set);
        return;
    }
    const uint32_t layer = st.D == 0 ? 0 : st.targetLayer;
    const uint32_t lw = st.D == 0 ? st.XD : jbig::layerWidth(&st, layer);
    const uint32_t lh = st.D == 0 ? st.YD : jbig::layerHeight(&st, layer);
    const uint64_t outBytes = uint64_t(st.P) * jbig::rowBytesFor(lw) * lh;
    jbig::releaseDecoder(&st);
    if (outBytes > maxOutputBytes) {
        std::printf("%-40s %-6s layer %u %ux%u output %" PRIu64 " skipped (too large to hold)\n", in.name.c_str(),
                    sizeName, layer, lw, lh, outBytes);
        return;
    }
    std::vector<uint8_t> output(outBytes);
    hostTestReset();
    const int32_t result = fltLoadBuffer(in.bytes.data(), uint32_t(in.bytes.size()), output.data(), 0, w,
                                         int32_t(h), 0, 0, 0);
    const uint64_t peak = hostTestPeakBytes();
    const uint64_t digest = fnv1a(output.data(), output.size());
    std::vector<uint8_t> scratch(outBytes);
    const uint64_t work = coreWork(in, header, w, h, scratch.data());
    const double fraction = outBytes ? double(peak) / double(outBytes) : 0.0;
    std::printf("%-40s %-6s layer %2u %10ux%-10u out %12" PRIu64 " peak %11" PRIu64 " ratio %8.4f work %14" PRIu64
                " result %4d digest %016" PRIx64 "\n",
                in.name.c_str(), sizeName, layer, lw, lh, outBytes, peak, fraction, work, result, digest);
    if (peak > worst.beyond) worst.beyond = peak;
    if (outBytes >= kLargeOutput && fraction > worst.fraction) {
        worst.fraction = fraction;
        worst.what = in.name + " " + sizeName;
    }
    if (outBytes < kLargeOutput && peak > worst.smallPeak) {
        worst.smallPeak = peak;
        worst.whatSmall = in.name + " " + sizeName;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Input> inputs;
    bool everyLayer = false;
    uint32_t divisor = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hostile") {
            namespace hs = jbig::hostile;
            inputs.push_back({"hostile:many-layers-order0", hs::manyLayersPlanesOutermost()});
            inputs.push_back({"hostile:many-layers-order2", hs::manyLayersInterleaved()});
            inputs.push_back({"hostile:many-layers-order3", hs::manyLayersLayersOutermost()});
            inputs.push_back({"hostile:eight-layers-one-plane", hs::eightLayersOnePlane()});
            inputs.push_back({"hostile:huge-single-stripe", hs::hugeSingleStripe()});
            inputs.push_back({"hostile:widest-row", hs::widestRow()});
            inputs.push_back({"hostile:many-planes", hs::manyPlanes()});
            inputs.push_back({"hostile:wide-header", hs::wideHeader()});
            inputs.push_back({"hostile:newlen-before-last", hs::newlenBeforeLastStripe()});
            inputs.push_back({"hostile:newlen-at-boundary", hs::newlenAtStripeBoundary()});
            inputs.push_back({"hostile:newlen-first", hs::newlenFirst()});
        } else if (a == "--max-output" && i + 1 < argc) {
            maxOutputBytes = uint64_t(std::strtoull(argv[++i], nullptr, 10)) << 20;
        } else if (a == "--every-layer") {
            everyLayer = true;
        } else if (a == "--small" && i + 1 < argc) {
            divisor = uint32_t(std::strtoul(argv[++i], nullptr, 10));
            if (divisor == 0) divisor = 1;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "usage: jbig_decode_memory [--hostile] [--every-layer] [--small N] [--max-output MIB] FILE.jbg...\n");
            return 2;
        } else {
            std::ifstream f(a, std::ios::binary);
            if (!f) {
                std::fprintf(stderr, "jbig_decode_memory: cannot read %s\n", a.c_str());
                return 1;
            }
            inputs.push_back({a, std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {})});
        }
    }
    Worst worst;
    for (const Input& in : inputs) {
        uint8_t header[jbig::kBihSize];
        if (!effectiveHeader(in, header)) {
            std::printf("%-40s refused-header\n", in.name.c_str());
            continue;
        }
        const uint32_t xd = jbig::readBe32(header + 4), yd = jbig::readBe32(header + 8);
        measure(in, "full", xd, yd, worst);
        const uint32_t sw = xd / divisor > 0 ? xd / divisor : 1, sh = yd / divisor > 0 ? yd / divisor : 1;
        measure(in, "small", sw, sh, worst);
        measure(in, "1x1", 1, 1, worst);
        if (everyLayer) {
            const uint32_t d = header[1];
            for (uint32_t layer = 0; layer < d; ++layer) {
                const uint32_t lw = jbig::layerSize(xd, d - layer), lh = jbig::layerSize(yd, d - layer);
                const std::string label = "L" + std::to_string(layer);
                measure(in, label.c_str(), lw, lh, worst);
            }
        }
    }
    std::printf("worst peak beyond output: %" PRIu64 " bytes; outputs >= 64 KiB: worst peak/output %.4f (%s);"
                " outputs < 64 KiB: worst peak %" PRIu64 " bytes (%s)\n",
                worst.beyond, worst.fraction, worst.what.c_str(), worst.smallPeak, worst.whatSmall.c_str());
    return 0;
}
