// The header's fields, the leading COMMENT segments and the plane coding.
#include "api/stream_facts.h"

#include <cstring>

#include "decoder/decoder_state.h"
#include "format/bih.h"
#include "format/layers.h"
#include "format/markers.h"
#include "format/meta_comment.h"
#include "jbig_filter.h"

namespace jbig::api {

namespace {

// Turns the start of a stream into a jbig_info and works out which height and plane coding a
// decode uses. headerFacts fills the header's fields and a default plane coding, and
// readLeadingComments, which needs those fields, refines the coding from the comments. For a
// height restated later in the stream, takenHeight finds it with statedHeight, asks newLenPlace
// how far a streaming decode would have got by then, and chooses between the two heights.
inline constexpr uint32_t kMaxPalettePlanes = 8;

// The filter module's rule when no comment tells: 2 to 8 planes without a
// palette comment are Gray-coded.
void applyRule(jbig_info* info) {
    info->plane_source = JBIG_PLANE_SOURCE_RULE;
    info->plane_coding = (info->planes >= 2 && info->planes <= kMaxPalettePlanes) ? JBIG_PLANES_GRAY
                                                                               : JBIG_PLANES_PLAIN;
}

// Each entry takes 4 bytes in the segment, of which three are copied and the fourth is cleared.
// The segment must have passed readPaletteCommentHead, which supplies the entry count.
void takePalette(const uint8_t* segment, const PaletteCommentFacts& palette, jbig_info* info) {
    info->palette_count = palette.entries;
    info->palette_flags = palette.flags;
    for (uint32_t i = 0; i < palette.entries; ++i) {
        std::memcpy(info->palette[i], segment + kPaletteHeadSize + 4 * i, 3);
        info->palette[i][3] = 0;
    }
}

}  // namespace

int readHeaderFacts(const uint8_t header[kHeaderBytes], jbig_info* info, Bih* parsed) {
    const Bih bih = parseBih(header);
    // Filled before the header is judged, so the caller has the parsed fields even when
    // JBIG_ERR_NOT_JBIG comes back.
    if (parsed != nullptr) *parsed = bih;
    return headerFacts(bih, info);
}

int headerFacts(const Bih& bih, jbig_info* info) {
    std::memset(info, 0, sizeof *info);
    if (acceptHeader(bih, HeaderPolicy::kLibrary) != fltSuccess) return JBIG_ERR_NOT_JBIG;
    info->width = bih.XD;
    info->height = bih.YD;
    info->header_height = bih.YD;
    info->planes = bih.P;
    info->layers = uint32_t(bih.D) - bih.DL + 1;
    info->lowest_layer = bih.DL;
    info->highest_layer = bih.D;
    info->stripe_rows = bih.L0;
    info->max_tx = bih.MX;
    info->max_ty = bih.MY;
    info->order = bih.ORDER;
    info->options = bih.OPTIONS;
    // Stripes are counted at the lowest layer, where L0 applies: 1000 rows halved 3 times are 125,
    // and with L0 = 10 that makes 13 stripes. An unknown height leaves the count at 0.
    if (bih.YD != kUnknownHeight32) {
        const uint32_t halvings = uint32_t(bih.D) - bih.DL;
        const uint32_t low = halvings >= 32 ? 1 : ceilShift(bih.YD, halvings);
        info->stripes = ceilDiv(low, bih.L0);
    }
    applyRule(info);
    return JBIG_OK;
}

// Starts by resetting all it may set, so it can be called again with more bytes of the same
// stream.
void readLeadingComments(const uint8_t* stream, uint64_t size, jbig_info* info) {
    info->palette_count = 0;
    info->palette_flags = 0;
    info->maxval = 0;
    std::memset(info->source_kind, 0, sizeof info->source_kind);
    info->comments_complete = 0;
    applyRule(info);
    uint64_t at = stripeDataOffset(uint8_t(info->options));
    bool first = true, palette = false;
    MetaComment meta;
    bool metaFound = false;
    // Running out of bytes here or inside a segment leaves comments_complete at 0; only a
    // different marker sets it.
    while (size >= at + 2) {
        if (stream[at] != kEsc || stream[at + 1] != kComment) {
            info->comments_complete = 1;
            break;
        }
        if (size - at < kCommentHeadSize) break;
        const uint32_t length = readBe32(stream + at + 2);
        // Compares by subtraction, because adding an arbitrary 32-bit length is then not needed
        // before it is known to fit.
        if (size - at - kCommentHeadSize < length) break;
        const uint8_t* segment = stream + at;
        // A palette comment counts right after the header, as the module takes it.
        PaletteCommentFacts facts{};
        if (first && info->planes <= kMaxPalettePlanes && length >= kPaletteHeadSize - kCommentHeadSize &&
            readPaletteCommentHead(segment, info->planes, &facts)) {
            takePalette(segment, facts, info);
            palette = true;
        }
        // The first comment that parses wins; later ones are not tried.
        if (!metaFound) metaFound = parseMetaComment(segment, kCommentHeadSize + uint64_t(length), &meta);
        first = false;
        at += kCommentHeadSize + uint64_t(length);
    }
    if (palette) {
        info->plane_source = JBIG_PLANE_SOURCE_PALETTE;
        info->plane_coding = JBIG_PLANES_PLAIN;
    }
    if (metaFound) {
        info->maxval = meta.maxval;
        std::memcpy(info->source_kind, meta.pnmKind, sizeof info->source_kind);
        info->source_kind[3] = 0;
        // This runs after the palette step, so a stated coding overrides the palette, which
        // overrides the rule. An unknown one still gives maxval and the source kind.
        if (meta.planes != PlaneCoding::kUnknown) {
            info->plane_source = JBIG_PLANE_SOURCE_META;
            info->plane_coding = meta.planes == PlaneCoding::kGray ? JBIG_PLANES_GRAY : JBIG_PLANES_PLAIN;
        }
    }
    if (info->planes == 1) info->plane_coding = JBIG_PLANES_PLAIN;
}

uint32_t statedHeight(const Bih& bih, const uint8_t* stream, uint64_t size, uint64_t* stripeEnds) {
    uint32_t yd = bih.YD;
    const uint32_t scanned = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
    // When the scan fails, yd is ignored and the header's height is used.
    return scanBufferForNewLen(bih, stream, scanned, &yd, stripeEnds) == fltSuccess ? yd : bih.YD;
}

// Replays the decoder's loop counters over the stripe ends. With 40 rows, L0 = 16, one layer, 2
// planes and planes innermost, 4 ends complete 2 stripes; the latest is held back, so 16 rows are
// out.
NewLenPlace newLenPlace(const jbig_info& info, uint32_t layer, uint64_t stripeEnds) {
    NewLenPlace place;
    uint8_t at[3];
    if (!counterPositions(uint8_t(info.order), at) || info.planes == 0 || info.stripe_rows == 0) return place;
    const uint32_t halvings = info.highest_layer - layer;
    const uint32_t rows = layerSize(info.header_height, halvings);
    // Held in 64 bits so that rounding up to whole stripes cannot wrap for a very large height.
    const uint64_t lowest = layerSize(info.header_height, info.highest_layer);
    // The loops of the stripes, layers and planes, advanced at each stripe
    // end as the decoder's are (by role: stripe, layer, plane), and ended
    // where the decoder ends: after every entity, or once every entity
    // still to come belongs to a layer above the delivered one (planes or
    // layers outermost).
    const uint64_t limits[3] = {(lowest + info.stripe_rows - 1) / info.stripe_rows - 1, info.highest_layer,
                                uint64_t(info.planes) - 1};
    uint64_t counter[3] = {0, 0, 0};  // by position, 0 outermost
    uint64_t complete = 0;            // stripes of the layer with every plane
    for (uint64_t e = 0; e < stripeEnds && !place.afterTheEnd; ++e) {
        // Counted before the counters advance, while they still name the entity that has just
        // ended.
        if (counter[at[kLayerCounter]] == layer && counter[at[kPlaneCounter]] == limits[kPlaneCounter]) ++complete;
        // Advances like an odometer: a counter at its limit returns to 0 and carries outwards. pos
        // drops below 0 when all three wrap, which means every entity has ended.
        int pos = 2;
        for (; pos >= 0; --pos) {
            uint32_t role = 0;
            while (at[role] != pos) ++role;
            if (counter[pos] < limits[role]) {
                ++counter[pos];
                break;
            }
            counter[pos] = 0;
        }
        const uint64_t nowLayer = counter[at[kLayerCounter]];
        place.afterTheEnd = pos < 0 ||
                            (info.highest_layer > 0 && at[kPlaneCounter] == 0 &&
                             counter[0] == limits[kPlaneCounter] && nowLayer > layer) ||
                            (info.highest_layer > 0 && pos == 0 && at[kLayerCounter] == 0 && nowLayer > layer);
    }
    if (complete < 2) return place;
    // A stripe's rows double with each layer: L0 = 8 gives 32 rows at layer 2.
    const uint64_t stripeRows = halvings >= 32 ? rows : uint64_t(info.stripe_rows) << (layer < 32 ? layer : 31);
    const uint64_t out = (complete - 1) * (stripeRows < rows ? stripeRows : rows);
    // The image's last stripe may be short, so the sum is capped at the layer's height.
    place.rowsBefore = out < rows ? out : rows;
    return place;
}

TakenHeight takenHeight(const Bih& bih, const jbig_info& own, uint32_t layer, const uint8_t* stream, uint64_t size) {
    uint64_t stripeEnds = 0;
    const uint32_t yd = statedHeight(bih, stream, size, &stripeEnds);
    const NewLenPlace place = layer <= own.highest_layer ? newLenPlace(own, layer, stripeEnds) : NewLenPlace{};
    // (An open height has no end before a NEWLEN states it.)
    const bool afterTheEnd = place.afterTheEnd && own.header_height != JBIG_HEIGHT_UNKNOWN;
    if (yd >= own.header_height || afterTheEnd) return TakenHeight{own.header_height, false};
    // An unknown layer has no halvings and no delivered rows, so it never counts as too late.
    const uint32_t halvings = layer <= own.highest_layer ? own.highest_layer - layer : 0;
    // Both sides are rows of the decoded layer: a new height of 100 is 50 rows one layer down, so
    // 64 delivered rows are too many.
    if (place.rowsBefore > layerSize(yd, halvings)) return TakenHeight{own.header_height, true};
    return TakenHeight{yd, false};
}

// A choice other than plain or Gray falls back to info, so the leading comments count only if they
// were read before.
int32_t planeCodingFor(const jbig_info& info, int32_t wanted) {
    if (info.planes < 2) return JBIG_PLANES_PLAIN;
    if (wanted == JBIG_PLANES_PLAIN || wanted == JBIG_PLANES_GRAY) return wanted;
    return info.plane_coding;
}

}  // namespace jbig::api
