// jbig encode --best: see tuned_encode.h.
#include "jbig/tuned_encode.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "jbig/result_names.h"
#include "jbig_tuned.h"

namespace jbig::tools {

namespace {

// The whole text has to be a decimal number within low .. high, both ends included: "12x" stops
// the conversion at the x and fails. A number too large for strtoll comes back as its extreme
// value, which lies outside the ranges passed here. *value is written only on success.
bool parseNumber(const char* text, int64_t low, int64_t high, int64_t* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

}  // namespace

// Changes only the field its option stands for, so the fields not named keep the "not given"
// values that runTunedEncode tests for. The request is marked before the value is looked at, which
// is how an override alone implies --best.
bool parseTunedOption(const std::string& name, const char* valueText, TunedCliOptions* o, std::string* error) {
    o->requested = true;
    if (name == "best") return true;
    const std::string value = valueText != nullptr ? valueText : "";
    int64_t n = 0;
    bool ok = true;
    if (name == "template") {
        if (value == "3") o->lowTemplate = jbigTunedTemplateThreeLine;
        else if (value == "2") o->lowTemplate = jbigTunedTemplateTwoLine;
        else if (value == "auto") o->lowTemplate = jbigTunedTemplateAuto;
        else ok = false;
    } else if (name == "mx") {
        ok = parseNumber(value.c_str(), 0, 127, &n);
        o->maxTx = int32_t(n);
    } else if (name == "at") {
        if (value == "search") o->atOffset = jbigTunedAtSearch;
        else if (value == "stats") o->atOffset = jbigTunedAtStatistics;
        else if ((ok = parseNumber(value.c_str(), 0, 127, &n))) o->atOffset = int32_t(n);
    } else if (name == "l0") {
        if (value == "auto") o->stripeLines = 0;
        else if ((ok = parseNumber(value.c_str(), 1, 65535, &n))) o->stripeLines = n;
    } else if (name == "gray") {
        if (value == "on") o->grayPlanes = jbigTunedGrayOn;
        else if (value == "off") o->grayPlanes = jbigTunedGrayOff;
        else if (value == "auto") o->grayPlanes = jbigTunedGrayAuto;
        else ok = false;
    } else {
        ok = false;
    }
    if (!ok) *error = "bad value for --" + name + ": '" + value + "'";
    return ok;
}

// Lays the given options over the encoder's defaults, settles what depends on the image, and
// refuses contradictory choices before the save call, so a refused combination leaves outPath
// untouched.
int runTunedEncode(const TunedCliOptions& o, const Image& image, const char* outPath, std::string* error,
                   std::string* summary, uint32_t* layersCoded) {
    JbigTunedParams p;
    jbigTunedDefaults(&p);
    if (o.lowTemplate != -2) p.lowTemplate = o.lowTemplate;
    if (o.maxTx >= 0) p.maxTx = uint32_t(o.maxTx);
    if (o.atOffset != -3) p.atOffset = o.atOffset;
    // A fixed offset beyond the default reach raises MX with it.
    if (o.atOffset > 0 && o.maxTx < 0 && uint32_t(o.atOffset) > p.maxTx) p.maxTx = uint32_t(o.atOffset);
    // 0, from "auto", passes this test as well and replaces the default; only -1 leaves it alone.
    if (o.stripeLines >= 0) p.stripeLines = uint32_t(o.stripeLines);
    // --parallel: SDRST stripe ends, the search choosing a height that cuts
    // the page into runs for parallel decoding (unless --l0 fixes it).
    if (o.parallel) p.stripeReset = jbigTunedStripeResetParallel;
    if (o.grayPlanes != -2) p.grayPlanes = o.grayPlanes;
    p.layers = o.layers < 1 ? 1 : o.layers;

    // Declared outside the branch because p.palette points into its storage, which has to live
    // until the save call has returned.
    std::vector<uint8_t> palette;
    if (image.kind == PixelKind::Indexed && !image.palette.empty()) {
        // Four bytes an entry, the fourth zero: 16 colours make 64 bytes, while paletteCount stays
        // 16.
        for (const PaletteEntry& e : image.palette) palette.insert(palette.end(), {e.r, e.g, e.b, 0});
        p.palette = palette.data();
        p.paletteCount = uint32_t(image.palette.size());
        if (p.grayPlanes == jbigTunedGrayAuto) p.grayPlanes = jbigTunedGrayOff;
    }
    // An explicit "on" is an error for such a depth, while "auto" and "off" both quietly end as
    // plain planes.
    if (image.bits < 2 || image.bits > 8) {
        if (o.grayPlanes == jbigTunedGrayOn) {
            *error = "--gray on needs an image of 2 to 8 bits per pixel";
            return 1;
        }
        p.grayPlanes = jbigTunedGrayOff;
    }
    if (p.lowTemplate == jbigTunedTemplateTwoLine && p.atOffset > 0 && p.atOffset < 5) {
        *error = "the two-line template takes --at 0 or 5 and above";
        return 1;
    }
    // Reached when --mx was given too: --at 40 alone has raised maxTx to at least 40 above, but
    // --at 40 --mx 20 keeps 20 and is refused here.
    if (p.atOffset > 0 && uint32_t(p.atOffset) > p.maxTx) {
        *error = "--at " + std::to_string(p.atOffset) + " is beyond --mx " + std::to_string(p.maxTx);
        return 1;
    }

    JbigTunedReport report{};
    // The report holds what the encoder settled on; the summary and layersCoded are taken from it
    // and not from the requested parameters.
    const int32_t r = jbigTunedSaveFileThreads(outPath, image.pixels.data(), image.width, image.height, image.bits,
                                               uint32_t(image.stride()), &p, &report, o.threads);
    if (r != fltSuccess) {
        *error = describeResult(r);
        return 1;
    }
    if (layersCoded != nullptr) *layersCoded = report.layers;
    if (summary != nullptr)
        *summary = std::string(report.lowTemplate == jbigTunedTemplateTwoLine ? "two-line" : "three-line") +
                   " template, MX " + std::to_string(report.maxTx) + ", L0 " + std::to_string(report.stripeLines) +
                   " (" + std::to_string(report.stripeCount) + " stripes), " +
                   (report.grayPlanes ? "Gray-coded" : "plain") + " planes, " + std::to_string(report.atMoves) +
                   " AT moves, " + std::to_string(report.layers) + " layer(s), " + std::to_string(report.bytes) +
                   " bytes";
    return 0;
}

}  // namespace jbig::tools
