/*
 * Replays a stream's marker structure against the known image to list the context and value of its
 * decisions, without running the arithmetic decoder. buildDecisionTrace checks the 20-byte header,
 * then walks the segments: ATMOVEs are queued, comments skipped, and a block of coded data with
 * its end marker becomes one stripe. The decisions themselves come from the image through
 * PixelReader and threeLineContext; the coded bytes only place the stripes. tx, previousTypical
 * and resetNext carry over between stripes, so stripes must be taken in order.
 */
#include <cstring>

#include "support/decision_trace.h"
#include "support/trace_internals.h"

namespace jbig::bench {

namespace {

using namespace detail;

constexpr uint8_t kOptionLrlTwo = 0x40, kOptionTpbOn = 0x08;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Pixel access for the reference context former: 0 outside the image and
// above `top` (the first row a stripe after SDRST may look at).
struct PixelReader {
    const PnmImage& image;
    uint32_t top;
    // Bit 7 of a byte is its leftmost pixel: x = 10 lies in byte 1 and is shifted down by 7 - 2 =
    // 5. Coordinates are signed so that a template reaching left of or above the image reads 0
    // instead of wrapping.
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
    // With tx 1 or 2 the bit stays 0; those two pixels are in bits 0 and 1 already.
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
    // Rounds up in 64 bits so that the sum cannot overflow: 100 rows with L0 = 32 give 4 stripes,
    // the last of 4 rows.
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
            // Breaking out leaves fewer stripes than expected, which the test after the loop turns
            // into an error.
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
        // The scan steps over ESC 00 as a pair, since that is a stuffed data byte, and stops at
        // ESC followed by anything else. Only SDNORM and SDRST may end a stripe here.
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
            // Move lines count from the stripe's first row, and a move holds until the next one or
            // a reset.
            for (const AtMove& m : moves)
                if (m.line == y - y0) tx = m.tx;
            if (tpbon) {
                const bool typical = rowIsTypical(image, y, y > px.top);
                trace.contexts.push_back(kTypicalContext);
                // The decision codes whether typicality stayed the same, not typicality itself:
                // after a reset, a typical first row gives 0 and a non-typical one gives 1.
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

}  // namespace jbig::bench
