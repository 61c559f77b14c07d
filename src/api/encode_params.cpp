// jbig_encode_defaults, jbig_encode_tuned_defaults and the checks of a record.
#include "api/encode_params.h"

#include <cstring>

#include "api/pixel_rows.h"
#include "encoder/stripe_driver.h"
#include "format/meta_comment.h"
#include "format/parallel_stripes.h"

namespace jbig::api {

namespace {

// Turns a caller's parameter record and the image's size into an EncodePlan, and fills records
// with two sets of defaults. planEncoding clears the plan, runs checkRecord and copies the fields
// both encoders share. Then isTuned decides: planTuned fills the tuned encoder's record, or the
// core's CodingParams are filled in place. The checks must come first, because later steps narrow
// values they have bounded. No state stays between calls, so a record can be planned again once an
// open height is known.
inline constexpr uint32_t kModuleMx = 8;
inline constexpr uint32_t kTunedMx = 16;
inline constexpr uint32_t kPredictionOptions = JBIG_OPT_TPBON | JBIG_OPT_TPDON | JBIG_OPT_DPON;
inline constexpr uint32_t kTunedSmallestSide = 8;
inline constexpr uint32_t kTunedLargestSide = 0xFFFF;
inline constexpr uint32_t kTunedLargestStripe = 0xFFFF;
inline constexpr uint32_t kMaxPalettePlanes = 8;
inline constexpr uint32_t kMaxTx = 127;
inline constexpr int32_t kLowestTxThreeLine = 3;
inline constexpr int32_t kLowestTxTwoLine = 5;

// The parallel preset's stripe height for the image's lowest layer, from
// its height alone.
uint32_t parallelStripeRows(uint32_t height, uint32_t layers) {
    // An open height goes in as the largest 32-bit value. The second argument counts the layers
    // above the lowest: 3 layers give 2, while 0 or 1 give 0 instead of wrapping.
    return parallelStripeRowsBelow(height == JBIG_HEIGHT_UNKNOWN ? 0xFFFFFFFFu : height, layers > 1 ? layers - 1 : 0);
}

bool tunedPlaneCount(uint32_t P) { return (P >= 1 && P <= 8) || P == 12 || P == 16 || P == 24 || P == 32; }

// One automatic choice is enough to send the whole record to the tuned encoder; the choices the
// caller fixed are still passed along.
bool isTuned(const jbig_encode_params& p) {
    return p.template_lines == JBIG_TEMPLATE_AUTO || p.at_offset == JBIG_AT_SEARCH ||
           p.plane_coding == JBIG_PLANES_AUTO;
}

int checkRecord(const jbig_encode_params& p, uint32_t planes) {
    if (p.template_lines != JBIG_TEMPLATE_AUTO && p.template_lines != JBIG_TEMPLATE_THREE_LINE &&
        p.template_lines != JBIG_TEMPLATE_TWO_LINE)
        return JBIG_ERR_INVALID_ARGUMENT;
    // The bound of 127 lets planEncoding narrow max_tx to uint8_t without loss.
    if (p.max_tx > kMaxTx || (p.options & ~kPredictionOptions) != 0 || p.layers > kMaxDriverLayers ||
        p.stripe_reset > 1 || p.meta_comment > 1 || p.parallel > 1)
        return JBIG_ERR_INVALID_ARGUMENT;
    if (p.plane_coding != JBIG_PLANES_AUTO && p.plane_coding != JBIG_PLANES_PLAIN &&
        p.plane_coding != JBIG_PLANES_GRAY)
        return JBIG_ERR_INVALID_ARGUMENT;
    if (p.plane_coding == JBIG_PLANES_GRAY && planes < 2) return JBIG_ERR_INVALID_ARGUMENT;
    if (p.at_offset != JBIG_AT_SEARCH && p.at_offset != JBIG_AT_STATISTICS) {
        // An automatic template gets the three-line minimum, the looser of the two.
        const int32_t lowest = p.template_lines == JBIG_TEMPLATE_TWO_LINE ? kLowestTxTwoLine : kLowestTxThreeLine;
        // Offset 0 passes with either template. With max_tx 8, the three-line template takes 3 to
        // 8 and the two-line one 5 to 8; with max_tx 2 only 0 is left.
        if (p.at_offset != 0 && (p.at_offset < lowest || uint32_t(p.at_offset) > p.max_tx))
            return JBIG_ERR_INVALID_ARGUMENT;
    }
    if (p.maxval > 0xFFFF) return JBIG_ERR_INVALID_ARGUMENT;
    // A resolution is both sides or none, each within what the comment holds.
    const bool noDpi = p.x_dpi == 0 && p.y_dpi == 0;
    if (!noDpi && (dpiToMilli(p.x_dpi) == 0 || dpiToMilli(p.y_dpi) == 0)) return JBIG_ERR_INVALID_ARGUMENT;
    // The planes divide into grey and alpha, so their count must be even.
    if (p.alpha > 1 || (p.alpha == 1 && (planes < 2 || planes % 2 != 0 || p.palette != nullptr)))
        return JBIG_ERR_INVALID_ARGUMENT;
    if (p.source_kind[0] != 0) {
        static constexpr const char* kKinds[4] = {"pbm", "pgm", "ppm", "pam"};
        bool known = false;
        // Comparing 4 characters takes in the terminating zero, so "pgmx" does not pass as "pgm".
        for (const char* k : kKinds) known = known || std::strncmp(p.source_kind, k, 4) == 0;
        if (!known) return JBIG_ERR_INVALID_ARGUMENT;
    }
    if (p.palette != nullptr) {
        // The plane count is tested first, which keeps the shift defined even for 32 planes. With
        // 3 planes a palette may have 1 to 8 entries.
        if (planes > kMaxPalettePlanes || p.palette_count == 0 || p.palette_count > (1u << planes) ||
            p.plane_coding == JBIG_PLANES_GRAY)
            return JBIG_ERR_INVALID_ARGUMENT;
    }
    return JBIG_OK;
}

// Expects a record that passed checkRecord and a plan with the shared fields set. The tuned flag
// is set last, so a refusal leaves it false.
int planTuned(const jbig_encode_params& p, uint32_t width, uint32_t height, uint32_t planes, EncodePlan* plan) {
    // The tuned encoder's own limits (jbig_tuned.h).
    if (width < kTunedSmallestSide || width > kTunedLargestSide || height < kTunedSmallestSide ||
        height > kTunedLargestSide || !tunedPlaneCount(planes) || p.stripe_rows > kTunedLargestStripe)
        return JBIG_ERR_UNSUPPORTED;
    // Explicit Gray coding of 12 planes is refused here, while JBIG_PLANES_AUTO with 12 planes
    // settles on plain below.
    if (p.plane_coding == JBIG_PLANES_GRAY && planes > kMaxPalettePlanes) return JBIG_ERR_UNSUPPORTED;
    JbigTunedParams& t = plan->tunedParams;
    t.lowTemplate = p.template_lines == JBIG_TEMPLATE_AUTO       ? jbigTunedTemplateAuto
                    : p.template_lines == JBIG_TEMPLATE_TWO_LINE ? jbigTunedTemplateTwoLine
                                                                 : jbigTunedTemplateThreeLine;
    t.maxTx = p.max_tx;
    t.atOffset = p.at_offset == JBIG_AT_SEARCH       ? jbigTunedAtSearch
                 : p.at_offset == JBIG_AT_STATISTICS ? jbigTunedAtStatistics
                                                     : p.at_offset;
    // The parallel preset: the search chooses a height that gives runs for
    // parallel decoding (jbigTunedStripeResetParallel).
    t.stripeLines = p.stripe_rows;
    t.options = p.options;
    // Layers by the fixed choices' size rule; with differential layers the
    // tuned encoder chooses and the stripe driver codes (finishTuned).
    plan->layers = drivenLayerCount(width, height, p.layers);
    t.layers = plan->layers;
    // Gray coding needs 2 to 8 planes; outside them "whichever is smaller" is plain.
    const bool grayPossible = planes >= 2 && planes <= kMaxPalettePlanes;
    // With a palette, the automatic choice becomes plain, in line with checkRecord refusing a
    // palette with explicit Gray coding.
    t.grayPlanes = p.plane_coding == JBIG_PLANES_GRAY  ? jbigTunedGrayOn
                   : p.plane_coding == JBIG_PLANES_AUTO && grayPossible && p.palette == nullptr
                       ? jbigTunedGrayAuto
                       : jbigTunedGrayOff;
    // The parallel preset takes precedence; stripe_reset counts only without it.
    t.stripeReset = p.parallel != 0 ? uint32_t(jbigTunedStripeResetParallel) : p.stripe_reset != 0 ? 1 : 0;
    t.palette = p.palette;
    t.paletteCount = p.palette != nullptr ? p.palette_count : 0;
    plan->tuned = true;
    return JBIG_OK;
}

}  // namespace

int planEncoding(const jbig_encode_params& p, uint32_t width, uint32_t height, uint32_t planes, EncodePlan* plan) {
    // Cleared before any check, so a rejected record leaves an all-zero plan.
    std::memset(plan, 0, sizeof *plan);
    if (width == 0 || height == 0 || planes == 0 || planes > kMaxPlanes) return JBIG_ERR_INVALID_ARGUMENT;
    int r = checkRecord(p, planes);
    if (r != JBIG_OK) return r;
    // The plan keeps the caller's pointer, not a copy: the entries must stay valid as long as the
    // plan is used.
    plan->palette = p.palette;
    plan->paletteCount = p.palette != nullptr ? p.palette_count : 0;
    plan->metaComment = p.meta_comment != 0;
    plan->maxval = p.maxval;
    std::memcpy(plan->sourceKind, p.source_kind, sizeof plan->sourceKind);
    // An empty kind skips the comparison in checkRecord, so its later bytes can be anything; this
    // keeps the array terminated.
    plan->sourceKind[3] = 0;
    plan->dpiX = dpiToMilli(p.x_dpi);
    plan->dpiY = dpiToMilli(p.y_dpi);
    plan->alpha = p.alpha == 1;
    // An open height is planned as 8 rows, which passes the height limits; encoderFinish plans
    // again with the real one.
    if (isTuned(p)) {
        // The tuned encoder needs the whole image: its height is known at the end.
        return planTuned(p, width, height == JBIG_HEIGHT_UNKNOWN ? kTunedSmallestSide : height, planes, plan);
    }
    CodingParams& c = plan->core;
    // The preset must come first: the assignments below override parts of it, and the other fields
    // keep its values.
    c = modulePreset();
    c.lowTemplate = p.template_lines == JBIG_TEMPLATE_TWO_LINE ? LowTemplate::twoLine : LowTemplate::threeLine;
    c.MX = uint8_t(p.max_tx);
    if (p.at_offset == JBIG_AT_STATISTICS) {
        c.atPolicy = AtPolicy::statistics;
    } else {
        // JBIG_AT_SEARCH cannot get here, as isTuned has taken it, so the offset is 0 or at most
        // 127 and fits uint8_t.
        c.atPolicy = AtPolicy::fixedOffset;
        c.fixedTx = uint8_t(p.at_offset);
    }
    c.L0 = p.stripe_rows;
    c.options = uint8_t(p.options);
    c.layerSetting = 0;
    c.grayPlanes = p.plane_coding == JBIG_PLANES_GRAY;
    // SDRST resets the coder's state at a stripe's end, which the parallel preset needs for runs
    // of stripes that decode independently.
    c.stripeEnd = p.stripe_reset != 0 || p.parallel != 0 ? StripeEnd::sdrst : StripeEnd::sdnorm;
    plan->gray = c.grayPlanes;
    // An open height is known only at the end: a progressive encoding holds
    // the image anyway, so its layers follow from the height then.
    plan->layers = height == JBIG_HEIGHT_UNKNOWN ? (p.layers == 0 ? 1 : p.layers)
                                                 : drivenLayerCount(width, height, p.layers);
    // A stripe height the caller gave wins: the preset then changes only the stripe ends. The
    // layer count must already be set, as it feeds the computed height.
    if (p.parallel != 0 && p.stripe_rows == JBIG_STRIPE_ROWS_AUTO) {
        c.L0 = parallelStripeRows(height, plan->layers);
        // A one-plane page's stripe height comes from its lines: the encoder
        // holds them and codes at the end.
        plan->parallelFromImage = planes == 1 && plan->layers == 1 && height != JBIG_HEIGHT_UNKNOWN &&
                                  parallelRowsFromContent(height);
    }
    return JBIG_OK;
}

}  // namespace jbig::api

extern "C" {

void jbig_encode_defaults(jbig_encode_params* params) {
    if (params == nullptr) return;
    // Fields not assigned below, such as palette, maxval, resolution, alpha and parallel, stay
    // zero, meaning not given or off.
    std::memset(params, 0, sizeof *params);
    params->size = sizeof *params;
    params->template_lines = JBIG_TEMPLATE_THREE_LINE;
    params->max_tx = jbig::api::kModuleMx;
    params->at_offset = JBIG_AT_STATISTICS;
    params->stripe_rows = JBIG_STRIPE_ROWS_AUTO;
    params->options = jbig::api::kPredictionOptions;
    params->layers = 1;
    params->plane_coding = JBIG_PLANES_PLAIN;
    params->stripe_reset = 0;
    params->meta_comment = 1;
    params->threads = 1;
}

void jbig_encode_tuned_defaults(jbig_encode_params* params) {
    if (params == nullptr) return;
    // Must run before the assignments below, since it clears the whole record. Each of the three
    // automatic values selects the tuned encoder alone, so a caller has to replace all three to
    // return to fixed choices.
    jbig_encode_defaults(params);
    params->template_lines = JBIG_TEMPLATE_AUTO;
    params->max_tx = jbig::api::kTunedMx;
    params->at_offset = JBIG_AT_SEARCH;
    params->plane_coding = JBIG_PLANES_AUTO;
}

}  // extern "C"
