// Differential-layer decoding: each pixel of layer d is implied by typical
// prediction (TPDON), by deterministic prediction from the reduction rule,
// or decoded under a twelve-bit context mixing six pixels of layer d with
// four of layer d - 1. decodeStripeLayered dispatches between this and the
// lowest-layer procedure.
// Compiled once per copy of the stripe loops (format/stripe_loops.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "decoder/decoder_state.h"
#include "arith/local_decoder.h"
#include "decoder/stripe_routines.h"
#include "format/bih.h"
#include "format/dp_table.h"

JBIG_STRIPE_LOOPS_BEGIN

namespace jbig::JBIG_STRIPE_LOOPS {

namespace {

inline constexpr uint32_t kTpContextDiff = 0xC3F;
inline constexpr uint32_t kRegisterReach = 32;
inline constexpr uint32_t kLowWindow = 0x1C000;  // columns X - 1, X, X + 1 of a low register

// Where the adaptive template pixel comes from in the current row.
enum class AtSource { Default, Zero, Register, RowMemory };

// Registers of one row. High-resolution rows: cur holds the decoded pixels,
// x - 1 at bit 0; up1 and up2 hold column x at bit 15 (x - 1 at bit 16, x + 1
// at bit 14) and the rows up to the end of the next byte. Low-resolution rows
// of layer d - 1 hold column X = x / 2 at bit 15, X - 1 at bit 16, X + 1 at
// bit 14, and up to the end of the next byte.
struct DiffRegs {
    uint32_t cur, up1, up2, lowPrev, lowCur, lowNext;
};

// Whole bytes. At a byte start the eight pixels x .. x + 7 belong to the four
// low-resolution pixels X .. X + 3, whose 3 x 3 neighbourhoods together cover
// columns X - 1 .. X + 4 of the three low rows: bits 16 .. 11.
inline constexpr uint32_t kLowByteWindow = 0x1F800;
// Template pixels of the eight contexts of a byte in the rows above: up1
// columns x - 1 (the default AT pixel) or x, to x + 8; up2 columns x .. x + 7.
inline constexpr uint32_t kUp1ByteDefault = 0x1FF80, kUp1ByteMoved = 0xFF80, kUp2Byte = 0xFF00;

// The adaptive pixels x - tx .. x + 7 - tx already decoded (3 <= tx <= 32):
// bits tx - 1 down to tx - 8 of cur (those at x or right of it belong to
// the run itself).
inline uint32_t atByteMask(uint32_t tx) {
    const uint32_t low = tx > 8 ? tx - 8 : 0;
    return uint32_t(((uint64_t(1) << tx) - 1) & ~((uint64_t(1) << low) - 1));
}

// Eight decisions in pairs under two contexts, cxEven first, every one a
// white more probable symbol that needs no renormalisation: each only takes
// its context's LPS size off A, leaving C and both state bytes as they are,
// so the pairs take pairs x (two sizes) off A at once. False, with nothing
// changed, when either context predicts black, the coder is starting up, or
// A would fall below 0x8000 or to C; the caller then decodes one by one.
[[gnu::always_inline]] inline bool decideWhitePairs(LocalCoder& lc, uint32_t cxEven, uint32_t cxOdd,
                                                    uint32_t pairs) {
    const uint32_t se = lc.ctx[cxEven], so = lc.ctx[cxOdd];
    if (((se | so) >> 7) != 0 || lc.startup) return false;
    const int32_t rest = int32_t(lc.A) - int32_t(pairs * (uint32_t(kLszByState[se]) + kLszByState[so]));
    if (rest < 0x8000 || int32_t(lc.C >> 16) >= rest) return false;
    lc.A = uint32_t(rest);
    return true;
}

// Up to `units` units of `pairs` such pairs of decisions, as many as the
// interval holds (A stays at 0x8000 or above and above C after each): the
// number of units taken, A lowered accordingly; 0 with nothing changed.
[[gnu::always_inline]] inline uint32_t takeWhitePairs(LocalCoder& lc, uint32_t cxEven, uint32_t cxOdd,
                                                      uint32_t pairs, uint32_t units) {
    const uint32_t se = lc.ctx[cxEven], so = lc.ctx[cxOdd];
    if (((se | so) >> 7) != 0 || lc.startup) return 0;
    const uint32_t unit = pairs * (uint32_t(kLszByState[se]) + kLszByState[so]);
    const uint32_t floor = std::max<uint32_t>(0x8000, (lc.C >> 16) + 1);
    if (unit == 0 || lc.A < floor + unit) return 0;
    const uint32_t taken = std::min(units, (lc.A - floor) / unit);
    lc.A -= taken * unit;
    return taken;
}

// Consecutive zero bytes of (a | b) from byte `from` of rows of `n` bytes
// (null rows are white).
inline uint32_t zeroBytesFrom(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t n) {
    uint32_t j = from;
    while (j + 8 <= n) {
        uint64_t u = 0, v = 0;
        if (a) std::memcpy(&u, a + j, 8);
        if (b) std::memcpy(&v, b + j, 8);
        if ((u | v) != 0)
            return j - from + (uint32_t(std::endian::native == std::endian::little ? __builtin_ctzll(u | v)
                                                                                    : __builtin_clzll(u | v)) >> 3);
        j += 8;
    }
    while (j < n && ((a ? a[j] : 0) | (b ? b[j] : 0)) == 0) ++j;
    return j - from;
}

// Whole groups of 16 pixels g that z zero bytes from a group start allow
// when group g also reads the first pixel of the byte after it (`after`,
// 0 past the row): every group needs `per` zero bytes.
inline uint32_t groupsIn(uint32_t z, uint32_t per, const uint8_t* row, uint32_t from, uint32_t n) {
    uint32_t g = z / per;
    if (g > 0 && g * per == z && from + z < n && row != nullptr && (row[from + z] & 0x80) != 0) --g;
    return g;
}

// The deterministic-prediction index of pixel (y, x) within its phase section.
inline uint32_t dpIndex(uint32_t phase, const DiffRegs& r) {
    const uint32_t low = ((r.lowPrev >> 15) & 1) | ((r.lowPrev >> 15) & 2) | ((r.lowCur >> 13) & 4) |
                         ((r.lowCur >> 13) & 8);
    const uint32_t up1 = r.up1, up2 = r.up2, cur = r.cur;
    switch (phase) {
    case 0:  // y even, x even
        return low | ((cur & 1) << 4) | (((up1 >> 14) & 1) << 5) | (((up1 >> 15) & 3) << 6);
    case 1:  // y even, x odd
        return low | ((cur & 3) << 4) | (((up1 >> 15) & 7) << 6);
    case 2:  // y odd, x even
        return low | ((cur & 1) << 4) | (((up1 >> 14) & 1) << 5) | (((up1 >> 15) & 3) << 6) |
               (((up2 >> 14) & 7) << 8);
    default:  // y odd, x odd
        return low | ((cur & 3) << 4) | (((up1 >> 15) & 7) << 6) | (((up2 >> 15) & 7) << 9);
    }
}

// What one row is decoded from; null rows count as white.
struct DiffRow {
    uint8_t* row;
    const uint8_t* up1Row;
    const uint8_t* up2Row;
    const uint8_t* lowPrevRow;
    const uint8_t* lowCurRow;
    const uint8_t* lowNextRow;
    const uint8_t* dp;           // default DP table, or null
    uint32_t width;
    uint32_t rowBytes, lowRowBytes;
    uint32_t lastByteStart;      // 8 x (bytes of a row - 1)
    uint32_t lastLowByteStart;   // the same for the low rows
    uint32_t rowPhase;           // 2 x (y & 1)
    uint32_t rowContext;         // (y & 1) << 11
    uint32_t tx;
};

// Long white stretches of a typical pair of rows. At x = 16 B (a low byte
// start) whose low-resolution columns 8 B - 1 .. 8 B + 7 are white in the
// three low rows: the number of whole groups of 16 pixels from x on that
// typical prediction makes white, i.e. whose low-resolution neighbourhoods
// (columns 8 (B + g) - 1 .. 8 (B + g) + 8) are white, within the row.
inline uint32_t whiteGroupsAhead(const DiffRow& job, uint32_t x) {
    const uint32_t B = x >> 4, n = job.lowRowBytes;
    const uint8_t* p = job.lowPrevRow;
    const uint8_t* c = job.lowCurRow;
    const uint8_t* q = job.lowNextRow;
    uint32_t j = B + 1;
    while (j + 8 <= n) {
        uint64_t a, b, e = 0;
        std::memcpy(&a, c + j, 8);
        std::memcpy(&b, q + j, 8);
        if (p) std::memcpy(&e, p + j, 8);
        const uint64_t any = a | b | e;
        if (any != 0) {
            j += uint32_t(std::endian::native == std::endian::little ? __builtin_ctzll(any) : __builtin_clzll(any)) >> 3;
            break;
        }
        j += 8;
    }
    if (j + 8 > n)
        while (j < n && (c[j] | q[j] | (p ? p[j] : 0)) == 0) ++j;
    // Low bytes B .. j - 1 are white (all of them to the end of the row when
    // j = n); group g needs bytes B + g and B + g + 1 white.
    const uint32_t groups = j >= n ? 0xFFFFFFFFu : j - B - 1;
    const uint32_t room = (job.width - x) >> 4;
    return groups < room ? groups : room;
}

// Register contents at a low byte start x = 16 B that the loop reaches
// without having read the next bytes: column x at bit 15 (the row's byte at
// bits 15 .. 8, the byte before at 23 .. 16), for a row of `bytes` bytes.
inline uint32_t registerAt(const uint8_t* row, uint32_t byte, uint32_t bytes) {
    if (row == nullptr) return 0;
    return (byte > 0 ? uint32_t(row[byte - 1]) << 16 : 0) | (byte < bytes ? uint32_t(row[byte]) << 8 : 0);
}

// Decodes pixels x .. width - 1 of one row. Typical: the pair of rows is
// typical (TPDON with LNTP 0), so a pixel whose low-resolution neighbourhood
// is uniform takes its colour. Dp: deterministic prediction is on. Returns
// false when the input ran out; x and the registers then describe the exact
// point to resume.
template <bool Typical, bool Dp, AtSource At>
bool decodeDiffRow(LocalCoder& coder, const DiffRow& job, uint32_t& xRef, DiffRegs& regs) {
    LocalCoder lc = coder;
    uint32_t x = xRef;
    uint32_t cur = regs.cur, up1 = regs.up1, up2 = regs.up2;
    uint32_t lp = regs.lowPrev, lcur = regs.lowCur, ln = regs.lowNext;
    uint8_t* const row = job.row;
    const uint8_t* const up1Row = job.up1Row;
    const uint8_t* const up2Row = job.up2Row;
    const uint32_t width = job.width, tx = job.tx;
    const uint32_t rowContext = job.rowContext;
    const uint32_t up1ByteMask = At == AtSource::Default ? kUp1ByteDefault : kUp1ByteMoved;
    const uint32_t curByteMask = 0x3u | (At == AtSource::Register ? atByteMask(tx) : 0u);
    // Decodes pixel x (odd: its column parity) and moves on; typical
    // prediction is looked at when `tp` (not when the pair step already
    // found the pixel's neighbourhood mixed). False when the input ran out.
    auto one = [&](uint32_t odd, bool tp) __attribute__((always_inline)) {
        int32_t bit = -1;
        if constexpr (Typical) {
            if (tp) {
                const uint32_t any = (lp | lcur | ln) & kLowWindow;
                const uint32_t all = lp & lcur & ln & kLowWindow;
                if (any == 0) bit = 0;
                else if (all == kLowWindow) bit = 1;
            }
        }
        if constexpr (Dp) {
            if (bit < 0) {
                const uint32_t phase = job.rowPhase | odd;
                const uint8_t e = job.dp[kDpSection[phase] + dpIndex(phase, DiffRegs{cur, up1, up2, lp, lcur, ln})];
                if (e < 2) bit = e;
            }
        }
        if (bit < 0) {
            uint32_t at = 0;
            if constexpr (At == AtSource::Default) at = (up1 >> 16) & 1;
            else if constexpr (At == AtSource::Register) at = (cur >> (tx - 1)) & 1;
            else if constexpr (At == AtSource::RowMemory)
                at = x >= tx ? (uint32_t(row[(x - tx) >> 3]) >> (7 - ((x - tx) & 7))) & 1u : 0u;
            const uint32_t lowBits = odd ? ((ln >> 6) & 0x300) | ((lcur >> 8) & 0xC0)
                                         : ((ln >> 7) & 0x300) | ((lcur >> 9) & 0xC0);
            const uint32_t cx = rowContext | (odd << 10) | lowBits | (((up2 >> 15) & 1) << 5) | (at << 4) |
                                ((up1 >> 12) & 0x0C) | (cur & 3);
            bit = lc.decide(cx);
            if (bit < 0) return false;
        }
        cur = (cur << 1) | uint32_t(bit);
        up1 <<= 1;
        up2 <<= 1;
        if (odd) {
            lp <<= 1;
            lcur <<= 1;
            ln <<= 1;
        }
        ++x;
        if ((x & 7) == 0) row[(x >> 3) - 1] = uint8_t(cur);
        return true;
    };
    // Groups of 16 white pixels taken at a low byte start (x a multiple of
    // 16): the row bytes written, the registers taken up again at the new x.
    auto skipWhiteGroups = [&](uint32_t groups) __attribute__((always_inline)) {
        std::memset(row + (x >> 3), 0, 2 * groups);
        x += 16 * groups;
        cur = groups >= 2 ? 0 : cur << 16;
        up1 = registerAt(up1Row, x >> 3, job.rowBytes);
        up2 = registerAt(up2Row, x >> 3, job.rowBytes);
        lp = registerAt(job.lowPrevRow, x >> 4, job.lowRowBytes);
        lcur = registerAt(job.lowCurRow, x >> 4, job.lowRowBytes);
        ln = registerAt(job.lowNextRow, x >> 4, job.lowRowBytes);
    };
    bool complete = true;
    while (x < width) {
        if constexpr (Typical) {
            if ((x & 15) == 0 && ((lp | lcur | ln) & 0x1FF00) == 0) {
                const uint32_t groups = whiteGroupsAhead(job, x);
                if (groups > 0) {
                    skipWhiteGroups(groups);
                    continue;
                }
            }
        }
        if ((x & 15) == 0 && (x >> 1) < job.lastLowByteStart) {
            const uint32_t next = (x >> 4) + 1;
            if (job.lowPrevRow) lp |= job.lowPrevRow[next];
            lcur |= job.lowCurRow[next];
            ln |= job.lowNextRow[next];
        }
        if ((x & 7) == 0) {
            if (x < job.lastByteStart) {
                const uint32_t next = (x >> 3) + 1;
                if (up1Row) up1 |= up1Row[next];
                if (up2Row) up2 |= up2Row[next];
            }
            if (x + 8 <= width) {
                bool whole = false;
                uint32_t byte = 0;
                if constexpr (Typical) {
                    // Every pixel of the byte predicted by its uniform neighbourhood.
                    const uint32_t any = (lp | lcur | ln) & kLowByteWindow;
                    const uint32_t all = lp & lcur & ln & kLowByteWindow;
                    if (any == 0) whole = true;
                    else if (all == kLowByteWindow) whole = true, byte = 0xFF;
                } else if constexpr (!Dp && At != AtSource::RowMemory) {
                    // Long white stretches: at a low byte start whose pixels
                    // behind x in the templates are white (x - 2, x - 1 and
                    // the adaptive pixels of this row; column x - 1 above and
                    // X - 1 below), whole groups of 16 pixels whose template
                    // pixels in the rows above and the low rows are white too.
                    const uint32_t behind = At == AtSource::Register ? uint32_t((uint64_t(1) << tx) - 1) : 3u;
                    if ((x & 15) == 0 && (cur & behind) == 0 && ((up1 & up1ByteMask) | ((lcur | ln) & 0x10000)) == 0) {
                        const uint32_t b = x >> 3, B = x >> 4;
                        const uint32_t zh = zeroBytesFrom(up1Row, up2Row, b, job.rowBytes);
                        const uint32_t zl = zeroBytesFrom(job.lowCurRow, job.lowNextRow, B, job.lowRowBytes);
                        uint32_t groups = std::min(groupsIn(zh, 2, up1Row, b, job.rowBytes),
                                                   groupsIn(zl, 1, job.lowCurRow, B, job.lowRowBytes));
                        if (job.lowNextRow != job.lowCurRow)
                            groups = std::min(groups, groupsIn(zl, 1, job.lowNextRow, B, job.lowRowBytes));
                        groups = std::min(groups, (width - x) >> 4);
                        const uint32_t taken = groups >= 2 ? takeWhitePairs(lc, rowContext, rowContext | 0x400, 8, groups) : 0;
                        if (taken > 0) {
                            skipWhiteGroups(taken);
                            continue;
                        }
                    }
                    // Eight white contexts (their pixels all white but for the
                    // row and column parities) decoding white.
                    whole = ((cur & curByteMask) | (up1 & up1ByteMask) | (up2 & kUp2Byte) |
                             ((lcur | ln) & kLowByteWindow)) == 0 &&
                            decideWhitePairs(lc, rowContext, rowContext | 0x400, 4);
                }
                if (whole) {
                    row[x >> 3] = uint8_t(byte);
                    cur = (cur << 8) | byte;
                    up1 <<= 8;
                    up2 <<= 8;
                    lp <<= 4;
                    lcur <<= 4;
                    ln <<= 4;
                    x += 8;
                    continue;
                }
            }
        }
        if ((x & 1) == 0 && x + 1 < width) {
            // A pair of pixels over low-resolution pixel X at once: both
            // predicted by a uniform neighbourhood, or both white under the
            // two white contexts of the pair (x - 2, x - 1 and the adaptive
            // pixels behind, columns x - 1 or x to x + 2 above, x and x + 1
            // two rows up, columns X - 1 .. X + 1 of the low rows Y and Y + 1).
            uint32_t pair = 4;
            if constexpr (Typical) {
                const uint32_t any = (lp | lcur | ln) & kLowWindow;
                const uint32_t all = lp & lcur & ln & kLowWindow;
                if (any == 0) pair = 0;
                else if (all == kLowWindow) pair = 3;
            }
            if constexpr (!Dp && At != AtSource::RowMemory) {
                const uint32_t behind = At == AtSource::Register ? (3u << (tx - 2)) | 3u : 3u;
                if (pair == 4 &&
                    ((cur & behind) | (up1 & (At == AtSource::Default ? 0x1E000u : 0xE000u)) | (up2 & 0xC000u) |
                     ((lcur | ln) & kLowWindow)) == 0 &&
                    takeWhitePairs(lc, rowContext, rowContext | 0x400, 1, 1) == 1)
                    pair = 0;
            }
            if (pair != 4) {
                cur = (cur << 2) | pair;
                up1 <<= 2;
                up2 <<= 2;
                lp <<= 1;
                lcur <<= 1;
                ln <<= 1;
                x += 2;
                if ((x & 7) == 0) row[(x >> 3) - 1] = uint8_t(cur);
                continue;
            }
            // Neither: both pixels decoded (typical prediction settles neither).
            if (!one(0, false) || !one(1, false)) {
                complete = false;
                break;
            }
            continue;
        }
        if (!one(x & 1, true)) {
            complete = false;
            break;
        }
    }
    coder = lc;
    xRef = x;
    regs = {cur, up1, up2, lp, lcur, ln};
    if (complete && (width & 7) != 0) row[width >> 3] = uint8_t(cur << (8 - (width & 7)));
    return complete;
}

template <bool Typical, bool Dp>
bool decodeDiffRowWith(LocalCoder& lc, const DiffRow& job, uint32_t& x, DiffRegs& regs) {
    if (job.tx == 0) return decodeDiffRow<Typical, Dp, AtSource::Default>(lc, job, x, regs);
    if (job.tx <= 2) return decodeDiffRow<Typical, Dp, AtSource::Zero>(lc, job, x, regs);
    if (job.tx <= kRegisterReach) return decodeDiffRow<Typical, Dp, AtSource::Register>(lc, job, x, regs);
    return decodeDiffRow<Typical, Dp, AtSource::RowMemory>(lc, job, x, regs);
}

}  // namespace

uint32_t decodeDifferentialStripe(DecoderState* st, const uint8_t* bytes, uint32_t count, uint32_t d) {
    const uint32_t plane = planeCounter(st);
    const uint32_t stripe = stripeCounter(st);
    // Rows from the stripe's first on (a window or the whole layer), and
    // the whole layer below.
    const uint64_t stripeRows = fullStripeRows(st, d);
    const uint64_t first = stripeRows * stripe;
    uint8_t* stripeBase = layerStripeRow(st, plane, d, first);
    const uint8_t* lowImage = st->layerBuf[plane][d - 1];
    if (stripeBase == nullptr || lowImage == nullptr) return 0;
    ArithDecoder& dec = st->coders[plane][d];
    dec.inputPos = bytes;
    dec.inputEnd = bytes + (count & 0xFFFF);
    uint32_t& tx = st->atTx[plane][d];
    uint8_t& lntp = st->lntp[plane][d];
    const bool reset = st->resetSeen[plane][d] != 0;
    const bool tpOn = (st->OPTIONS & kOptTpdOn) != 0;
    const uint8_t* dp = (st->OPTIONS & kOptDpOn) ? st->dpTable : nullptr;

    const uint32_t width = layerWidth(st, d), height = layerHeight(st, d);
    const uint32_t bpl = rowBytesFor(width);
    const uint32_t lowHeight = layerHeight(st, d - 1);
    const uint32_t bplLow = rowBytesFor(layerWidth(st, d - 1));

    if (st->lineX == 0 && st->lineInStripe == 0 && (stripe == 0 || reset)) {
        tx = 0;
        if (st->tpPending) lntp = 1;
    }
    LocalCoder lc;
    lc.load(dec);
    while (st->lineInStripe < stripeRows && first + st->lineInStripe < height) {
        const uint32_t k = st->lineInStripe;
        const uint32_t y = uint32_t(first + k);
        const uint32_t Y = y >> 1;
        DiffRow job;
        job.row = stripeBase + uint64_t(k) * bpl;
        job.up1Row = (k >= 1 || (y >= 1 && !reset)) ? job.row - bpl : nullptr;
        job.up2Row = (k >= 2 || (y >= 2 && !reset)) ? job.row - 2 * uint64_t(bpl) : nullptr;
        job.lowCurRow = lowImage + uint64_t(Y) * bplLow;
        job.lowPrevRow = (k >= 2 || (y >= 2 && !reset)) ? job.lowCurRow - bplLow : nullptr;
        const bool lastLowRow = (k >> 1) + 1 >= (stripeRows >> 1) || Y + 1 >= lowHeight;
        job.lowNextRow = lastLowRow ? job.lowCurRow : job.lowCurRow + bplLow;
        job.dp = dp;
        job.width = width;
        job.rowBytes = bpl;
        job.lowRowBytes = bplLow;
        job.lastByteStart = 8 * bpl - 8;
        job.lastLowByteStart = 8 * bplLow - 8;
        job.rowPhase = (y & 1) << 1;
        job.rowContext = (y & 1) << 11;
        DiffRegs r;
        if (st->lineX == 0) {
            for (int32_t i = 0; i < st->atMoveCount; ++i)
                if (st->atMoveLine[i] == k) tx = st->atMoveTx[i];
            if (tpOn && st->tpPending) {
                const int32_t v = lc.decide(kTpContextDiff);
                if (v < 0) break;
                lntp = uint8_t(v);
                st->tpPending = 0;
            }
            r.cur = 0;
            r.up1 = job.up1Row ? uint32_t(job.up1Row[0]) << 8 : 0;
            r.up2 = job.up2Row ? uint32_t(job.up2Row[0]) << 8 : 0;
            r.lowPrev = job.lowPrevRow ? uint32_t(job.lowPrevRow[0]) << 8 : 0;
            r.lowCur = uint32_t(job.lowCurRow[0]) << 8;
            r.lowNext = uint32_t(job.lowNextRow[0]) << 8;
        } else {
            r = {st->savedRegs[0], st->savedRegs[1], st->savedRegs[2],
                 st->savedRegs[3], st->savedRegs[4], st->savedRegs[5]};
        }
        job.tx = tx;
        const bool typical = tpOn && lntp == 0;
        uint32_t x = st->lineX;
        bool done;
        if (typical) done = dp ? decodeDiffRowWith<true, true>(lc, job, x, r) : decodeDiffRowWith<true, false>(lc, job, x, r);
        else done = dp ? decodeDiffRowWith<false, true>(lc, job, x, r) : decodeDiffRowWith<false, false>(lc, job, x, r);
        if (!done) {
            st->lineX = x;
            const uint32_t regs[6] = {r.cur, r.up1, r.up2, r.lowPrev, r.lowCur, r.lowNext};
            for (int i = 0; i < 6; ++i) st->savedRegs[i] = regs[i];
            break;
        }
        st->lineX = 0;
        if (y & 1) st->tpPending = 1;
        ++st->lineInStripe;
        st->work += width;
    }
    lc.store(dec);
    return uint32_t(dec.inputPos - bytes);
}

uint32_t decodeStripeLayered(DecoderState* st, const uint8_t* bytes, uint32_t count, const DecodeRequest*) {
    const uint32_t d = layerCounter(st);
    if (d > 0) return decodeDifferentialStripe(st, bytes, count, d);
    uint8_t* row0 = layerStripeRow(st, planeCounter(st), 0, uint64_t(st->L0) * stripeCounter(st));
    if (row0 == nullptr) return 0;
    return decodeLowestStripe(st, bytes, count, row0, layerWidth(st, 0), layerHeight(st, 0));
}

extern const DecoderLoops kDecoderLoops = {decodeStripeFast, decodeStripeLayered};

}  // namespace jbig::JBIG_STRIPE_LOOPS

JBIG_STRIPE_LOOPS_END
