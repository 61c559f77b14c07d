// Lowest-resolution-layer decoding: ten-bit contexts from the three-line or
// two-line template with the adaptive pixel, typical prediction (TPGDON),
// suspension at any input byte. decodeStripeFast runs it on the stripe
// buffers of a single-layer image; decodeStripeLayered on layer 0 of a
// progressive image.
// Compiled once per copy of the stripe loops (format/stripe_loops.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "arith/local_decoder.h"
#include "decoder/decoder_state.h"
#include "decoder/stripe_routines.h"
#include "format/bih.h"

JBIG_STRIPE_LOOPS_BEGIN

namespace jbig::JBIG_STRIPE_LOOPS {

namespace {

// Where the adaptive template pixel comes from in the current row.
enum class AtSource { Default, Register, RowMemory, Zero };

inline constexpr uint32_t kTpContextThreeLine = 0x0E5;
inline constexpr uint32_t kTpContextTwoLine = 0x195;
// The current-row register holds the last 32 pixels.
inline constexpr uint32_t kRegisterReach = 32;

struct RowRegs {
    uint32_t cur, up1, up2;
};

// Pixel at column x - tx of the row being decoded, read from its completed
// bytes (tx > 32, so the byte is always complete); 0 left of the row.
[[gnu::always_inline]] inline uint32_t pixelBehind(const uint8_t* row, uint32_t x, uint32_t tx) {
    if (x < tx) return 0;
    const uint32_t c = x - tx;
    return (row[c >> 3] >> (7 - (c & 7))) & 1;
}

// White runs. At the start of a byte the row registers hold, besides the
// pixels already decoded, the rows above up to the end of the next byte. When
// every template pixel the next eight contexts can read is white (those of
// the rows above and the decoded pixels of this row in the registers; the
// pixels of the run itself count as white) the eight contexts are all 0, and
// if context 0 predicts white with room in the interval for eight decisions
// without renormalisation, the whole byte is decoded in one step.

// Union of a template mask (in row-register bits at the first pixel) over the
// eight pixels of a byte: the registers move one bit left per pixel.
constexpr uint32_t spreadOverByte(uint32_t m) {
    uint32_t u = 0;
    for (uint32_t i = 0; i < 8; ++i) u |= m >> i;
    return u;
}

// Row-register bits the contexts of the next eight pixels read: up1 holds
// column x at bit 15, column x - 1 at bit 16, column x + 1 at bit 14.
template <bool TwoLine, AtSource At>
inline constexpr uint32_t kUp1RunMask =
    spreadOverByte(TwoLine ? (At == AtSource::Default ? 0x7E000u : 0x7C000u)    // x-3 .. x+2 / x+1
                           : (At == AtSource::Default ? 0x3E000u : 0x3C000u));  // x-2 .. x+2 / x+1
template <bool TwoLine>
inline constexpr uint32_t kUp2RunMask = TwoLine ? 0u : spreadOverByte(0x1C000u);  // x-1 .. x+1
template <bool TwoLine>
inline constexpr uint32_t kCurRunMask = TwoLine ? 0x0Fu : 0x03u;
// The context whose template pixels are all black, under either template
// with the adaptive pixel in its default place or in the register.
inline constexpr uint32_t kAllBlackContext = 0x3FF;

// Register bits of the adaptive pixels x - tx .. x + 7 - tx that are already
// decoded (those at x or right of it belong to the run).
inline uint32_t atRunMask(uint32_t tx) {
    const uint32_t low = tx > 8 ? tx - 8 : 0;
    return uint32_t(((uint64_t(1) << tx) - 1) & ~((uint64_t(1) << low) - 1));
}

// True when pixels x - tx .. x + 7 - tx of the row (tx > 32, x at a byte
// start, so they lie in completed bytes) are all white; left of the row is
// white. A run straddling the left edge is not looked at.
[[gnu::always_inline]] inline bool whiteBehind(const uint8_t* row, uint32_t x, uint32_t tx) {
    if (x < tx) return x + 8 <= tx;
    const uint32_t c = x - tx;
    const uint32_t w = (uint32_t(row[c >> 3]) << 8) | row[(c >> 3) + 1];
    return ((w << (c & 7)) & 0xFF00) == 0;
}

// Long white runs: at a byte start x whose byte passed the test above, the
// number of whole bytes from x (up to 8) that are white runs too: the bytes
// of the rows above from the next one on are 0, the run stays in the row
// and the adaptive pixels behind x are white. 0 or 1 when there are not
// two such bytes.
template <bool TwoLine, AtSource At>
[[gnu::always_inline]] inline uint32_t whiteBytesAhead(const uint8_t* up1Row, const uint8_t* up2Row, uint32_t x,
                                                       uint32_t width, uint32_t bpl, uint32_t cur, uint32_t tx) {
    const uint32_t next = (x >> 3) + 1;
    if (At == AtSource::RowMemory || next + 8 > bpl || width - x < 16) return 0;
    if (At == AtSource::Register && (cur & uint32_t((uint64_t(1) << tx) - 1)) != 0) return 0;
    uint64_t above = 0, word;
    if (up1Row) {
        std::memcpy(&word, up1Row + next, 8);
        above |= word;
    }
    if (!TwoLine && up2Row) {
        std::memcpy(&word, up2Row + next, 8);
        above |= word;
    }
    uint32_t zeroBytes = 8;
    if (above != 0)
        zeroBytes =
            uint32_t(std::endian::native == std::endian::little ? __builtin_ctzll(above) : __builtin_clzll(above)) >> 3;
    return std::min(zeroBytes, (width - x) >> 3);
}

// Decodes pixel x + i, i pixels on from where up1 and up2 hold x at bit 15
// (cur holds x + i - 1 at bit 0): 0 or 1, or -1 when the input ran out. The
// bits of the rows above come out of up1 and up2 as they stand at x, by
// rotations rather than shifts: the masks keep none of the bits a rotation
// brings round, and with BMI2 a rotation by a constant leaves its source as
// it was, so the byte loop needs no shifted copies of the registers.
template <bool TwoLine, AtSource At>
[[gnu::always_inline]] inline int32_t decodePixel(LocalCoder& lc, uint16_t* entries, uint32_t cur, uint32_t up1,
                                                  uint32_t up2, uint32_t i, const uint8_t* row, uint32_t x,
                                                  uint32_t tx) {
    // The context without its two lowest bits (the last two pixels): the
    // group of four contexts the decision reads at once.
    uint32_t group;
    if constexpr (TwoLine) {
        group = (std::rotr(up1, int(9 - i)) & (At == AtSource::Default ? 0x3F0 : 0x3E0)) | (cur & 0x0C);
    } else {
        group = (std::rotr(up2, int(7 - i)) & 0x380) |
                (std::rotr(up1, int(11 - i)) & (At == AtSource::Default ? 0x7C : 0x78));
    }
    if constexpr (At == AtSource::Register) group |= ((cur >> (tx - 1)) & 1) << (TwoLine ? 4 : 2);
    if constexpr (At == AtSource::RowMemory) group |= pixelBehind(row, x + i, tx) << (TwoLine ? 4 : 2);
    return lc.decideInGroup(entries, group, cur & 0x03);
}

// Decodes pixels x .. width-1 of one row. Returns false when the input ran
// out; x and the registers then describe the exact point to resume.
template <bool TwoLine, AtSource At>
bool decodePixels(LocalCoder& coder, uint16_t* entries, uint8_t* row, const uint8_t* up1Row, const uint8_t* up2Row,
                  uint32_t& xRef, uint32_t width, uint32_t bpl, uint32_t tx, RowRegs& regs) {
    // Registers in locals: stores of state and row bytes cannot alias them.
    LocalCoder lc = coder;
    uint32_t x = xRef, cur = regs.cur, up1 = regs.up1, up2 = regs.up2;
    const uint32_t lastByteStart = 8 * bpl - 8;
    const uint32_t curRun = kCurRunMask<TwoLine> | (At == AtSource::Register ? atRunMask(tx) : 0);
    // The first decision after a reset starts the coder up; doing that here,
    // before any pixel, keeps its test out of every decision of the loop.
    bool complete = x >= width || !lc.startup || lc.start();
    while (complete && x < width) {
        if ((x & 7) == 0) {
            if (x < lastByteStart) {
                const uint32_t next = (x >> 3) + 1;
                if (up1Row) up1 |= up1Row[next];
                if (!TwoLine && up2Row) up2 |= up2Row[next];
            }
            if (((up1 & kUp1RunMask<TwoLine, At>) | (up2 & kUp2RunMask<TwoLine>) | (cur & curRun)) == 0 &&
                (At != AtSource::RowMemory || whiteBehind(row, x, tx))) {
                // The next byte above is in the registers already: a cheap
                // first look before the rows are read.
                const uint32_t m = ((up1 | (TwoLine ? 0 : up2)) & 0xFF) != 0
                                       ? 0
                                       : whiteBytesAhead<TwoLine, At>(up1Row, up2Row, x, width, bpl, cur, tx);
                if (m >= 2 && lc.decideMpsRun<true>(0, 8 * m, 0)) {
                    // The rows above and the bytes of this run are white: every
                    // register bit a byte-by-byte run would leave is 0.
                    std::memset(row + (x >> 3), 0, m);
                    cur = m >= 4 ? 0 : cur << (8 * m);
                    up1 = m >= 4 ? 0 : up1 << (8 * m);
                    if (!TwoLine) up2 = m >= 4 ? 0 : up2 << (8 * m);
                    x += 8 * m;
                    continue;
                }
                const uint32_t n = width - x < 8 ? width - x : 8;
                if (lc.decideMpsRun<true>(0, n, 0)) {
                    cur <<= n;
                    up1 <<= n;
                    if (!TwoLine) up2 <<= n;
                    x += n;
                    if ((x & 7) == 0) row[(x >> 3) - 1] = uint8_t(cur);
                    continue;
                }
            } else if constexpr (At == AtSource::Default || At == AtSource::Register) {
                // Black bytes, the mirror image: when every template pixel
                // the next eight contexts read is black (the pixels of the
                // run count as black), all eight contexts are the all-ones
                // context, and a whole byte predicted black is one step.
                if (((~up1 & kUp1RunMask<TwoLine, At>) | (~up2 & kUp2RunMask<TwoLine>) | (~cur & curRun)) == 0 &&
                    width - x >= 8 && lc.decideMpsRun<true>(kAllBlackContext, 8, 1)) {
                    cur = (cur << 8) | 0xFF;
                    up1 <<= 8;
                    if (!TwoLine) up2 <<= 8;
                    x += 8;
                    row[(x >> 3) - 1] = 0xFF;
                    continue;
                }
            }
            if (width - x >= 8) {
                // A whole byte: eight decisions without the per-pixel tests
                // of the loop below.
                uint32_t i = 0;
#pragma GCC unroll 8
                for (; i < 8; ++i) {
                    const int32_t bit = decodePixel<TwoLine, At>(lc, entries, cur, up1, up2, i, row, x, tx);
                    if (bit < 0) break;
                    cur = (cur << 1) | uint32_t(bit);
                }
                x += i;
                up1 <<= i;
                if (!TwoLine) up2 <<= i;
                if (i < 8) {
                    complete = false;
                    break;
                }
                row[(x >> 3) - 1] = uint8_t(cur);
                continue;
            }
        }
        const int32_t bit = decodePixel<TwoLine, At>(lc, entries, cur, up1, up2, 0, row, x, tx);
        if (bit < 0) {
            complete = false;
            break;
        }
        cur = (cur << 1) | uint32_t(bit);
        up1 <<= 1;
        if (!TwoLine) up2 <<= 1;
        ++x;
        if ((x & 7) == 0) row[(x >> 3) - 1] = uint8_t(cur);
    }
    coder = lc;
    xRef = x;
    regs = {cur, up1, up2};
    if (complete && (width & 7) != 0) row[width >> 3] = uint8_t(cur << (8 - (width & 7)));
    return complete;
}

template <bool TwoLine>
bool decodeRowWith(uint32_t tx, LocalCoder& lc, uint16_t* entries, uint8_t* row, const uint8_t* up1Row,
                   const uint8_t* up2Row, uint32_t& x, uint32_t width, uint32_t bpl, RowRegs& regs) {
    const uint32_t inTemplate = TwoLine ? 4 : 2;  // offsets the template already holds
    if (tx == 0)
        return decodePixels<TwoLine, AtSource::Default>(lc, entries, row, up1Row, up2Row, x, width, bpl, tx, regs);
    if (tx <= inTemplate)
        return decodePixels<TwoLine, AtSource::Zero>(lc, entries, row, up1Row, up2Row, x, width, bpl, tx, regs);
    if (tx <= kRegisterReach)
        return decodePixels<TwoLine, AtSource::Register>(lc, entries, row, up1Row, up2Row, x, width, bpl, tx, regs);
    return decodePixels<TwoLine, AtSource::RowMemory>(lc, entries, row, up1Row, up2Row, x, width, bpl, tx, regs);
}

}  // namespace

uint32_t decodeLowestStripe(DecoderState* st, const uint8_t* bytes, uint32_t count, uint8_t* row0, uint32_t width,
                            uint32_t height) {
    const uint32_t plane = planeCounter(st);
    const uint32_t stripe = stripeCounter(st);
    ArithDecoder& dec = st->coders[plane][0];
    dec.inputPos = bytes;
    dec.inputEnd = bytes + (count & 0xFFFF);
    uint32_t& tx = st->atTx[plane][0];
    uint8_t& lntp = st->lntp[plane][0];
    const bool reset = st->resetSeen[plane][0] != 0;
    const bool twoLine = (st->OPTIONS & kOptLrlTwo) != 0;
    const bool tpOn = (st->OPTIONS & kOptTpbOn) != 0;
    const uint32_t tpContext = twoLine ? kTpContextTwoLine : kTpContextThreeLine;
    const uint32_t bpl = rowBytesFor(width);
    const uint64_t first = uint64_t(st->L0) * stripe;

    if (st->lineX == 0 && st->lineInStripe == 0 && (stripe == 0 || reset)) {
        tx = 0;
        if (st->tpPending) lntp = 1;
    }
    LocalCoder lc;
    lc.load(dec);
    // The decoder's entries; a decoder made without them gets a copy made
    // from the state bytes for this call.
    ContextEntries made;
    ContextEntries* entries = dec.entries;
    if (!entries) {
        fillContextEntries(made, lc.ctx);
        entries = &made;
    }
    while (st->lineInStripe < st->L0 && first + st->lineInStripe < height) {
        const uint64_t y = first + st->lineInStripe;
        uint8_t* row = row0 + uint64_t(st->lineInStripe) * bpl;
        const bool has1 = st->lineInStripe >= 1 || (y >= 1 && !reset);
        const bool has2 = st->lineInStripe >= 2 || (y >= 2 && !reset);
        RowRegs regs;
        if (st->lineX == 0) {
            for (int32_t i = 0; i < st->atMoveCount; ++i)
                if (st->atMoveLine[i] == st->lineInStripe) tx = st->atMoveTx[i];
            if (tpOn && st->tpPending) {
                const int32_t slntp = lc.decide(tpContext);
                if (slntp < 0) break;
                entries->entry[tpContext] = kEntryByState[lc.ctx[tpContext]];
                lntp = lntp == uint32_t(slntp) ? 1 : 0;
                if (lntp == 0) {  // typical row: a copy of the row above
                    if (has1)
                        std::memcpy(row, row - bpl, bpl);
                    else
                        std::memset(row, 0, bpl);
                    ++st->lineInStripe;
                    st->work += width;
                    continue;
                }
                st->tpPending = 0;
            }
            regs.cur = 0;
            regs.up1 = has1 ? uint32_t(row[-int64_t(bpl)]) << 8 : 0;
            regs.up2 = has2 ? uint32_t(row[-2 * int64_t(bpl)]) << 8 : 0;
        } else {
            regs = {st->savedRegs[0], st->savedRegs[1], st->savedRegs[2]};
        }
        const uint8_t* up1Row = has1 ? row - bpl : nullptr;
        const uint8_t* up2Row = has2 ? row - 2 * bpl : nullptr;
        uint32_t x = st->lineX;
        const bool done = twoLine
                              ? decodeRowWith<true>(tx, lc, entries->entry, row, up1Row, up2Row, x, width, bpl, regs)
                              : decodeRowWith<false>(tx, lc, entries->entry, row, up1Row, up2Row, x, width, bpl, regs);
        if (!done) {
            st->lineX = x;
            st->savedRegs[0] = regs.cur;
            st->savedRegs[1] = regs.up1;
            st->savedRegs[2] = regs.up2;
            break;
        }
        st->lineX = 0;
        st->tpPending = 1;
        ++st->lineInStripe;
        st->work += width;
    }
    lc.store(dec);
    return uint32_t(dec.inputPos - bytes);
}

uint32_t decodeStripeFast(DecoderState* st, const uint8_t* bytes, uint32_t count, const DecodeRequest*) {
    const uint32_t plane = planeCounter(st);
    const uint32_t bpl = rowBytesFor(st->XD);
    uint64_t firstRow = st->aboveRows;
    if (st->wholeImage) firstRow += uint64_t(st->L0) * stripeCounter(st);
    if (firstRow >= st->lineBufRows) return 0;
    return decodeLowestStripe(st, bytes, count, st->lineBuf[plane] + firstRow * bpl, st->XD, st->YD);
}

}  // namespace jbig::JBIG_STRIPE_LOOPS

JBIG_STRIPE_LOOPS_END
