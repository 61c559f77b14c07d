// What a JBIG file holds and how its planes merge: see decode_plan.h.
#include "jbig/decode_plan.h"

#include "jbig/api_codec.h"
#include "jbig/host_session.h"
#include "jbig/jbig_input.h"
#include "jbig/result_names.h"
#include "jbig/stream_scan.h"

namespace jbig::tools {

namespace {

// The plan from the header view; in: the file opened once by the caller (its
// module queries go to its handle, its first bytes are looked at there), or
// null to open it by name.
bool planOf(const Context& c, const std::string& path, const HeaderView& header, const JbigInput* in,
            DecodePlan& plan, TaskResult& result) {
    const Options& o = c.options;
    plan.view = header;
    auto queryWhole = [&](FileInfo& answer) {
        return in != nullptr ? queryInfoOn(c.module, in->handle, 0, 0, answer) : queryInfo(c.module, path, 0, 0, answer);
    };
    const HeaderView& view = plan.view;
    // An open height (VLENGTH) is the module's to find in its NEWLEN; the
    // size it states decides then.
    const bool openHeight = view.YD == 0xFFFFFFFFu || view.YD == 0xFFFFu;
    FileInfo info;
    int32_t r = openHeight ? queryWhole(info) : fltSuccess;
    const uint32_t height = openHeight && r == fltSuccess ? info.height : view.YD;
    // Several planes with threads to spare: the library decodes the planes
    // side by side (the module's entry points are single-threaded).
    const bool planesInParallel = view.P >= 2 && o.format == FormatChoice::Default && threadsPerFile(o) > 1;
    // A one-plane file whose stripes end with SDRST: the library decodes its
    // runs of stripes side by side.
    const bool runsInParallel =
        view.P == 1 && view.D == 0 && view.DL == 0 && o.format == FormatChoice::Default && threadsPerFile(o) > 1 &&
        !openHeight &&
        firstStripeEndsWithReset(path, view, in != nullptr ? in->head.data() : nullptr, in != nullptr ? in->head.size() : 0);
    if (view.D == 0 && view.DL == 0 && (moduleRefusesSize(view.XD, height) || planesInParallel || runsInParallel)) {
        // Below 8 x 8 or over 65535: the library API decodes it.
        plan.viaApi = true;
        HeaderView kept = plan.view;
        if (!planWithApi(c, path, plan, result)) return false;
        plan.view = kept;
        if (o.verbose)
            result.notes.push_back(moduleRefusesSize(view.XD, height)
                                       ? "decoded through the library API (a size the module does not take)"
                                       : std::string("decoded through the library API, ") +
                                             (runsInParallel ? "runs of stripes" : "planes") + " on " +
                                             std::to_string(threadsPerFile(o)) + " threads");
        return true;
    }
    if (!openHeight) r = queryWhole(info);
    if (r != fltSuccess) {
        result.fail(describeResult(r), r);
        return false;
    }
    plan.XD = info.width;
    plan.YD = info.height;
    plan.D = view.D;
    plan.P = info.bitsPerPixel;
    plan.paletteComment = view.paletteComment;
    plan.maxval = view.metaMaxval;
    plan.pnmKind = netpbmKindFromName(view.metaPnmKind);

    const bool palette = view.paletteComment;
    const uint32_t P = plan.P;
    if (P == 1) {
        plan.planeSource = PlaneSource::OnePlane;
        plan.formatCode = formatCodeOf(o.format != FormatChoice::Default ? o.format
                                       : palette                        ? FormatChoice::Jbig
                                                                        : FormatChoice::Plain);
    } else if (o.format != FormatChoice::Default) {
        // The host format code asked for decides, as the module's rule says.
        plan.formatCode = formatCodeOf(o.format);
        plan.gray = o.format == FormatChoice::Jbig && !palette && P <= 8;
        plan.planeSource = PlaneSource::Forced;
    } else if (o.planes != PlanesChoice::Auto) {
        plan.gray = o.planes == PlanesChoice::Gray;
        plan.grayByProgram = plan.gray;
        plan.formatCode = !plan.gray && palette ? fmtJbig : fmtJbigPlain;
        plan.planeSource = PlaneSource::Forced;
    } else if (view.metaPlanes != 0) {
        plan.gray = view.metaPlanes == 2;
        plan.grayByProgram = plan.gray && (palette || P > 8);
        plan.formatCode = plan.gray ? (plan.grayByProgram ? fmtJbigPlain : fmtJbig) : palette ? fmtJbig : fmtJbigPlain;
        plan.planeSource = PlaneSource::Marked;
    } else if (palette) {
        plan.formatCode = fmtJbig;
        plan.planeSource = PlaneSource::Palette;
    } else if (P <= 8) {
        // Nothing says how: decoded plain, then measured (decodeLayer).
        plan.formatCode = fmtJbigPlain;
        plan.measure = true;
        plan.planeSource = PlaneSource::Measured;
    } else {
        plan.formatCode = fmtJbigPlain;
        plan.planeSource = PlaneSource::Rule;
    }
    if (plan.grayByProgram && P > 16) {
        result.fail("Gray-coded planes of " + std::to_string(P) + " bits cannot be merged");
        return false;
    }
    if (plan.YD == 0xFFFFFFFFu || plan.YD == 0xFFFFu) {
        result.fail("the height is left open (VLENGTH) and the stream states none in a NEWLEN", fltErrBadFormat);
        return false;
    }
    if (P == 0 || P > 32 || plan.XD == 0 || plan.YD == 0) {
        result.fail("the image size or depth is unusable (" + std::to_string(plan.XD) + "x" + std::to_string(plan.YD) +
                    ", " + std::to_string(P) + " planes)");
        return false;
    }
    return true;
}

}  // namespace

bool planDecode(const Context& c, const std::string& path, DecodePlan& plan, TaskResult& result) {
    HeaderView view;
    std::string error;
    if (!readHeaderView(path, view, error)) {
        result.fail(error, error.find("cannot open") == 0 ? fltErrOpen : fltErrRead);
        return false;
    }
    return planOf(c, path, view, nullptr, plan, result);
}

bool planDecode(const Context& c, const std::string& path, const HeaderView& header, DecodePlan& plan,
                TaskResult& result) {
    return planOf(c, path, header, nullptr, plan, result);
}

bool planDecode(const Context& c, const JbigInput& in, DecodePlan& plan, TaskResult& result) {
    if (in.handle == -1) return planDecode(c, in.path, plan, result);
    HeaderView view;
    std::string error;
    if (!headerViewOf(in.head.data(), in.head.size(), in.size, view, error)) {
        result.fail(error, fltErrRead);
        return false;
    }
    return planOf(c, in.path, view, &in, plan, result);
}

void noteDefaultDpTable(const DecodePlan& plan, uint32_t highestLayer, TaskResult& result) {
    // Only differential layers use deterministic prediction.
    if (!plan.view.dependsOnDefaultDpTable() || highestLayer == 0) return;
    result.warnings.push_back(
        "this file depends on the standard deterministic-prediction table (DPON without a private table), "
        "which this build knows only in part: its differential layers may decode wrongly");
}

const char* planeCodingKey(const DecodePlan& plan) {
    if (plan.P == 1) return "plain";
    // Before the measurement plan.gray is still false, which would read as plain; hence this test
    // comes first.
    if (plan.measure) return "unknown";
    return plan.gray ? "gray" : "plain";
}

std::string planeCodingText(const DecodePlan& plan) {
    if (plan.P == 1) return "one plane";
    std::string how = plan.measure ? "not said" : plan.gray ? "Gray-coded planes" : "plain planes";
    switch (plan.planeSource) {
        case PlaneSource::Palette: return how + " (palette comment)";
        case PlaneSource::Marked: return how + " (our comment says so)";
        case PlaneSource::Rule: return how + " (the rule for more than 8 planes)";
        case PlaneSource::Forced: return how + " (as asked)";
        case PlaneSource::Measured: return plan.measure ? "not said: the smoother merge is taken" : how + " (measured)";
        case PlaneSource::OnePlane:
        default: return how;
    }
}

}  // namespace jbig::tools
