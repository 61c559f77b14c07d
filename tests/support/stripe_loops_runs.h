// Encodes and decodes in memory with a named compiled copy of the stripe
// loops (format/stripe_loops.h), through the core's driven encoder and the
// decoder's intake: the tests that compare the copies and the benchmark that
// times them run the same code this way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "encoder/byte_sink.h"
#include "encoder/coding_params.h"
#include "encoder/encoder_state.h"
#include "encoder/plane_parallel.h"
#include "encoder/progressive_windows.h"
#include "encoder/split_planes.h"
#include "encoder/stripe_driver.h"
#include "encoder/stripe_loops.h"
#include "format/bih.h"
#include "jbig_filter.h"

namespace jbig::test {

// Bit planes of one image, rows planeLineBytes(width) bytes each, padding 0.
struct PlaneImage {
    uint32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> planes;
};

// The planes of packed P-bit rows `stride` bytes apart (plane P - 1 holds the
// most significant bit).
inline PlaneImage planesOf(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t P, uint32_t stride) {
    PlaneImage im;
    im.width = width;
    im.height = height;
    const size_t bpl = planeLineBytes(width);
    im.planes.assign(P, std::vector<uint8_t>(bpl * height));
    std::vector<uint8_t> row(bpl);
    std::vector<uint8_t*> at(P);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t p = 0; p < P; ++p) at[p] = im.planes[p].data() + bpl * y;
        if (P == 1) {
            std::copy(pixels + size_t(stride) * y, pixels + size_t(stride) * y + bpl, at[0]);
            if ((width & 7) != 0) at[0][bpl - 1] &= uint8_t(0xFF00u >> (width & 7));
        } else {
            jbig::splitPlanes(P, pixels + size_t(stride) * y, stride, at.data(), uint32_t(bpl), 1);
        }
    }
    return im;
}

inline int32_t appendTo(void* context, const uint8_t* bytes, uint32_t count) {
    static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes,
                                                        bytes + count);
    return 1;
}

inline void planeLinesOf(const void* context, uint32_t plane, uint64_t row, uint32_t count, uint8_t* lines,
                         uint32_t lineBytes) {
    const PlaneImage& im = *static_cast<const PlaneImage*>(context);
    const uint8_t* from = im.planes[plane].data() + row * lineBytes;
    std::copy(from, from + uint64_t(count) * lineBytes, lines);
}

// The whole stream (header first) of `im` in `layers` resolution layers,
// through the drivers the C library runs: stripe by stripe for one layer,
// the progressive stripe windows for more. Returns 1 or the encoder's failure.
inline int32_t encodeWithLoops(const PlaneImage& im, uint32_t layers, const CodingParams& cp,
                               const EncoderLoops& loops, std::vector<uint8_t>* stream) {
    EncoderState st;
    const uint32_t P = uint32_t(im.planes.size());
    const uint32_t D = drivenLayerCount(im.width, im.height, layers);
    int32_t r = setupDrivenEncoder(&st, im.width, im.height, P, D, cp);
    if (r < 1) return r;
    st.loops = &loops;
    stream->assign(kBihSize, 0);
    drivenHeader(st, stream->data());
    ByteSink sink;
    r = sinkOpenEmitter(&sink, appendTo, stream);
    st.sink = &sink;
    const uint64_t bpl = planeLineBytes(im.width);
    if (r == 1 && D == 1) {
        // A stripe's window: the two rows above it (from stripe 1 on), then its rows.
        std::vector<uint8_t*> windows(P);
        for (uint32_t s = 0; r == 1 && uint64_t(s) * st.stripeLines < im.height; ++s) {
            const uint64_t first = uint64_t(s) * st.stripeLines - (s == 0 ? 0 : kRowsAboveStripe);
            for (uint32_t p = 0; p < P; ++p) windows[p] = const_cast<uint8_t*>(im.planes[p].data()) + first * bpl;
            r = codeDrivenStripe(&st, s, windows.data());
        }
    } else if (r == 1) {
        ProgressiveWindows pw;
        r = openProgressiveWindows(&pw, &st, 1);
        if (r == 1) {
            const PlaneRun run{0, pw.stripes, 0, im.height, planeLinesOf, &im};
            r = codeProgressiveRun(&pw, run);
            if (r == 1) r = finishProgressiveWindows(&pw);
            closeProgressiveWindows(&pw);
        }
    }
    const int32_t finish = sinkFinishEmitter(&sink);
    releaseDrivenEncoder(&st);
    return r < 1 ? r : finish;
}

// Decodes a whole stream at its full size into the delivered rows, handing
// the intake `block` bytes at a time (at most 65535). Returns 1 or the
// decoder's failure.
inline int32_t decodeWithLoops(const std::vector<uint8_t>& stream, const DecoderLoops& loops,
                               std::vector<uint8_t>* rows, size_t block = 0xFFFF) {
    if (stream.size() < kBihSize) return fltErrBadFormat;
    const Bih bih = parseBih(stream.data());
    DecoderState st;
    int32_t r;
    r = setupDecoder(&st, bih, nullptr, bih.XD, bih.YD);
    if (r < 1) return r;
    rows->assign(size_t(st.maxRowBytes) * bih.YD, 0xEE);
    const StripeRoutine routine = st.D == 0 ? loops.stripeFast : loops.stripeLayered;
    r = kStatusMoreData;
    block = std::min<size_t>(std::max<size_t>(block, 1), 0xFFFF);
    for (size_t at = kBihSize; at < stream.size() && r == kStatusMoreData; at += block) {
        const uint32_t n = uint32_t(std::min(block, stream.size() - at));
        uint16_t consumed = 0;
        while (r == kStatusMoreData && consumed < n)
            r = feedDecoder(&st, stream.data() + at, n, &consumed, nullptr, rows->data(), routine);
    }
    releaseDecoder(&st);
    return r;
}

}  // namespace jbig::test
