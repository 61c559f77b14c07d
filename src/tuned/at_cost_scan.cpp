// Pricing of AT candidates over lowest-layer lines: see at_cost_scan.h.
#include "tuned/at_cost_scan.h"

#include <array>
#include <cstring>

#include "encoder/encoder_memory.h"
#include "format/core_result.h"

namespace jbig {

namespace {

// A pixel some candidate may code differently from another: its context
// without the AT bit, its value, the default-place AT pixel (y - 1, x + 2),
// and the white pixels of context 0 coded just before it.
struct ActivePixel {
    uint32_t x;
    uint32_t whiteBefore;
    uint16_t context;
    uint8_t pixel;
    uint8_t atDefault;
};

// Byte -> its eight pixels, one per byte, first pixel in the lowest byte.
constexpr std::array<uint64_t, 256> makeSpreadTable() {
    std::array<uint64_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint64_t v = 0;
        for (uint32_t j = 0; j < 8; ++j) v |= uint64_t((b >> (7 - j)) & 1) << (8 * j);
        t[b] = v;
    }
    return t;
}
constexpr std::array<uint64_t, 256> kSpread = makeSpreadTable();

// The unpacked line starts this far into its buffer, behind white pixels,
// so that (x - TX) can be read for every x and TX without a test.
inline constexpr uint32_t kPixelLead = 128;

// SLNTP is coded under this context of the template.
uint32_t typicalContext(LowTemplate t) { return t == LowTemplate::twoLine ? 0x195 : 0x0E5; }
uint32_t atBitOf(LowTemplate t) { return t == LowTemplate::twoLine ? 4 : 2; }

// Bytes i - 1, i, i + 1 of a line in bits 23..0 (pixel 8i at bit 15).
inline uint32_t threeBytes(const uint8_t* line, uint32_t i, uint32_t bpl) {
    if (line == nullptr) return 0;
    uint32_t r = uint32_t(line[i]) << 8;
    if (i > 0) r |= uint32_t(line[i - 1]) << 16;
    if (i + 1 < bpl) r |= line[i + 1];
    return r;
}

bool allZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A line is typical when it repeats the line above (line 0: when it is white).
bool isTypical(const uint8_t* line, const uint8_t* above, bool isFirstLine, uint32_t bpl) {
    if (isFirstLine) return allZero(line, bpl);
    return above != nullptr && std::memcmp(line, above, bpl) == 0;
}

// Collects the line's active pixels; returns their number and stores the
// white run after the last one in *trailingWhite.
uint32_t collectActives(const uint8_t* cur, const uint8_t* up1, const uint8_t* up2, uint32_t width,
                        uint32_t bpl, LowTemplate tmpl, uint32_t reach, ActivePixel* out,
                        uint32_t* trailingWhite) {
    uint32_t n = 0, white = 0;
    int64_t lastBlack = -(int64_t(reach) + 1);
    const bool two = tmpl == LowTemplate::twoLine;
    for (uint32_t i = 0; i < bpl; ++i) {
        const uint32_t x0 = 8 * i;
        const uint32_t pixelsHere = width - x0 < 8 ? width - x0 : 8;
        const uint32_t r1 = threeBytes(up1, i, bpl);
        const uint32_t r2 = two ? 0 : threeBytes(up2, i, bpl);
        if ((r1 | r2 | cur[i]) == 0 && lastBlack + int64_t(reach) < int64_t(x0)) {
            white += pixelsHere;
            continue;
        }
        const uint32_t r0 = threeBytes(cur, i, bpl);
        for (uint32_t j = 0; j < pixelsHere; ++j) {
            uint32_t context, pixel, atDefault;
            if (two) {
                const uint32_t w1 = (r1 >> (13 - j)) & 0x7F;  // x - 4 .. x + 2
                const uint32_t w0 = (r0 >> (13 - j)) & 0x7F;
                context = (((w1 >> 1) & 0x1F) << 5) | ((w0 >> 3) & 0xF);
                pixel = (w0 >> 2) & 1;
                atDefault = w1 & 1;
            } else {
                const uint32_t w2 = (r2 >> (13 - j)) & 0x1F;  // x - 2 .. x + 2
                const uint32_t w1 = (r1 >> (13 - j)) & 0x1F;
                const uint32_t w0 = (r0 >> (13 - j)) & 0x1F;
                context = (((w2 >> 1) & 7) << 7) | (((w1 >> 1) & 0xF) << 3) | ((w0 >> 3) & 3);
                pixel = (w0 >> 2) & 1;
                atDefault = w1 & 1;
            }
            const uint32_t x = x0 + j;
            if ((context | pixel | atDefault) == 0 && lastBlack + int64_t(reach) < int64_t(x)) {
                ++white;
                continue;
            }
            out[n++] = ActivePixel{x, white, uint16_t(context), uint8_t(pixel), uint8_t(atDefault)};
            white = 0;
            if (pixel != 0) lastBlack = x;
        }
    }
    *trailingWhite = white;
    return n;
}

void unpackLine(const uint8_t* line, uint32_t bpl, uint8_t* pixels) {
    for (uint32_t i = 0; i < bpl; ++i) std::memcpy(pixels + 8 * i, &kSpread[line[i]], 8);
}

}  // namespace

AtCandidates allCandidates(LowTemplate lowTemplate, uint32_t MX) {
    AtCandidates c{};
    c.tx[c.count++] = 0;
    const uint32_t lowest = lowTemplate == LowTemplate::twoLine ? 5 : 3;
    for (uint32_t t = lowest; t <= MX && t <= 127; ++t) c.tx[c.count++] = uint8_t(t);
    return c;
}

int32_t allocScanWork(AtScanWork* work, uint32_t width) {
    work->actives = allocArray<ActivePixel>(uint64_t(width) + 8);
    work->pixels = allocArray<uint8_t>(kPixelLead + uint64_t(width) + 16);
    if (work->actives == nullptr || work->pixels == nullptr) {
        freeScanWork(work);
        return kCoreNoMemory;
    }
    std::memset(work->pixels, 0, kPixelLead);  // pixels left of the line are white
    return kCoreOk;
}

void freeScanWork(AtScanWork* work) {
    freeBlock(work->actives);
    freeBlock(work->pixels);
}

void scanAtCosts(const AtScanLines& lines, const AtScanSettings& settings,
                 const AtCandidates& candidates, CostCoder* coders, AtScanWork* work,
                 uint64_t* blockBits) {
    const uint32_t bpl = lines.bytesPerLine;
    const uint32_t count = candidates.count;
    const uint32_t atBit = atBitOf(settings.lowTemplate);
    const uint32_t tpContext = typicalContext(settings.lowTemplate);
    uint32_t reach = 4;  // the current-line pixels of the templates reach x - 4
    for (uint32_t k = 0; k < count; ++k)
        if (candidates.tx[k] > reach) reach = candidates.tx[k];
    ActivePixel* actives = static_cast<ActivePixel*>(work->actives);
    uint8_t* px = work->pixels + kPixelLead;
    const uint32_t step = settings.lineStep == 0 ? 1 : settings.lineStep;
    const uint32_t blockLines = settings.blockLines == 0 ? 1 : settings.blockLines;

    // Line i of the scan (counted from firstLine), or null when it is not
    // there to be read (above the image or above the lines handed over).
    auto lineAt = [&](int64_t i) -> const uint8_t* {
        if (i < -int64_t(lines.linesAbove) || int64_t(lines.firstLine) + i < 0) return nullptr;
        return lines.lines + i * int64_t(bpl);
    };
    auto typicalAt = [&](int64_t i) -> bool {
        const uint8_t* l = lineAt(i);
        if (l == nullptr) return false;
        if (int64_t(lines.firstLine) + i == 0) return allZero(l, bpl);
        const uint8_t* a = lineAt(i - 1);
        return a != nullptr && std::memcmp(l, a, bpl) == 0;
    };

    bool prevTypical = typicalAt(-1);
    for (uint32_t li = 0; li < lines.lineCount; li += step) {
        const uint8_t* cur = lineAt(li);
        const uint8_t* up1 = lineAt(int64_t(li) - 1);
        const uint8_t* up2 = lineAt(int64_t(li) - 2);
        uint64_t* bits = blockBits + uint64_t(li / blockLines) * count;
        if (step > 1) prevTypical = typicalAt(int64_t(li) - 1);
        uint32_t nActive = 0, trailing = 0;
        bool typical = false;
        if (settings.tpbon) {
            typical = isTypical(cur, up1, lines.firstLine + li == 0, bpl);
            const uint32_t slntp = typical == prevTypical ? 1 : 0;
            prevTypical = typical;
            for (uint32_t k = 0; k < count; ++k) {
                const uint64_t before = coders[k].bits;
                costDecision(&coders[k], tpContext, slntp);
                bits[k] += coders[k].bits - before;
            }
            if (typical) continue;
        }
        nActive = collectActives(cur, up1, up2, lines.width, bpl, settings.lowTemplate, reach, actives,
                                 &trailing);
        if (count > 1 || candidates.tx[0] != 0) unpackLine(cur, bpl, px);
        for (uint32_t k = 0; k < count; ++k) {
            CostCoder* c = &coders[k];
            const uint64_t before = c->bits;
            const uint32_t t = candidates.tx[k];
            if (t == 0) {
                for (uint32_t a = 0; a < nActive; ++a) {
                    const ActivePixel& ap = actives[a];
                    if (ap.whiteBefore != 0) costWhiteRun(c, 0, ap.whiteBefore);
                    costDecision(c, ap.context | (uint32_t(ap.atDefault) << atBit), ap.pixel);
                }
            } else {
                const uint8_t* shifted = px - t;  // shifted[x] is pixel x - t
                for (uint32_t a = 0; a < nActive; ++a) {
                    const ActivePixel& ap = actives[a];
                    if (ap.whiteBefore != 0) costWhiteRun(c, 0, ap.whiteBefore);
                    costDecision(c, ap.context | (uint32_t(shifted[ap.x]) << atBit), ap.pixel);
                }
            }
            if (trailing != 0) costWhiteRun(c, 0, trailing);
            bits[k] += c->bits - before;
        }
    }
}

}  // namespace jbig
