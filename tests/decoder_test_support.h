// Decoder test helper: decodes a memory stream like fltLoadBuffer, but in
// blocks of a chosen size.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "format/bih.h"
#include "jbig_filter.h"
#include "support/stream_writer.h"

namespace jbig::test {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    int32_t status = 0;
    Bytes rows;
};

// Sets up a decoder with the wanted size and feeds the stream in blocks of
// `block` bytes; the output buffer holds outSize bytes.
inline Decoded decodeInBlocks(const Bytes& stream, size_t block, uint32_t wantW, uint32_t wantH, size_t outSize) {
    Decoded r;
    r.rows.assign(outSize, 0xEE);
    DecoderState st;
    r.status = setupDecoder(&st, stream.data(), nullptr, wantW, wantH);
    if (r.status < 1) return r;
    const StripeRoutine routine = st.D == 0 ? decodeStripeFast : decodeStripeLayered;
    r.status = kStatusMoreData;
    for (size_t at = kBihSize; at < stream.size() && r.status == kStatusMoreData; at += block) {
        const size_t n = std::min(block, stream.size() - at);
        uint16_t consumed = 0;
        while (r.status == kStatusMoreData && consumed < n)
            r.status = feedDecoder(&st, stream.data() + at, uint32_t(n), &consumed, nullptr, r.rows.data(), routine);
    }
    releaseDecoder(&st);
    return r;
}

// A stream spec with the fields the decoder tests vary.
inline StreamSpec streamSpec(uint32_t L0, uint8_t options = kOptTpbOn, uint8_t D = 0, uint8_t order = 0) {
    StreamSpec s;
    s.L0 = L0;
    s.OPTIONS = options;
    s.D = D;
    s.ORDER = order;
    return s;
}

}  // namespace jbig::test
