// jbig info: what the module reports for a file, and its header in words.
#include <cstdio>

#include "format/meta_comment.h"
#include "jbig/api_codec.h"
#include "jbig/commands.h"
#include "jbig/decode_plan.h"
#include "jbig/header_view.h"
#include "jbig/host_session.h"
#include "jbig/jbig_input.h"
#include "jbig/output_file.h"
#include "jbig/result_names.h"
#include "jbig/stream_scan.h"

namespace jbig::tools {
namespace {

// A resolution of our comment (thousandths of a dpi) as "204" or "72.009".
std::string dpiText(uint32_t milli) {
    // The buffer has its real size passed along, and the text is copied into the returned string
    // before the array goes out of scope.
    char text[32];
    jbig::printDpi(text, sizeof text, milli);
    return text;
}

// Length of the valid UTF-8 sequence at s[i] (0 when it is not one).
size_t utf8Length(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone fixes the length. A continuation byte (0x80 to 0xBF) or 0xF8 and above
    // matches no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // This test must come before the loop below, which reads s[i + 1] to s[i + n - 1]: a sequence
    // cut short by the end of the string counts as invalid.
    if (n == 0 || i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9, cp
    // starts as 3 and becomes 3 << 6 | 0x29 = 0xE9, which is at least kMin[2] = 0x80, so the
    // length is 2.
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the length n, so its first slot is a filler. C0 80 decodes to 0, below
    // kMin[2], and is refused as overlong.
    if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

// An empty string is valid. The loop cannot stall, since utf8Length returns either 0, which ends
// it, or at least 1.
bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A JSON string of any bytes: valid UTF-8 kept, every other byte \uFFFD.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // One call decides among three cases: 0 replaces a single byte, more than 1 copies the
        // sequence untouched, and exactly 1 is ASCII that may need escaping.
        size_t n = utf8Length(s, i);
        if (n == 0) {
            out += "\\uFFFD";
            ++i;
        } else if (n > 1) {
            out.append(s, i, n);
            i += n;
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
            ++i;
        }
    }
    return out + "\"";
}

std::string hexBytes(const std::string& s) {
    std::string out;
    char buf[4];
    for (const char ch : s) {
        // The cast through unsigned char keeps a byte such as 0xE9 at two digits; a negative char
        // widened directly would print as ffffffe9 and be cut by the small buffer.
        std::snprintf(buf, sizeof buf, "%02x", unsigned(static_cast<unsigned char>(ch)));
        out += buf;
    }
    return out;
}

// "{"file": ..." with "file_bytes" when the name is not UTF-8.
std::string jsonFile(const std::string& name) {
    // The object is left open on purpose: the caller appends its own fields, each led by a comma,
    // and the closing brace. The replacement characters in "file" lose the original bytes, so
    // "file_bytes" lets a script recover the exact name.
    std::string t = "{\"file\": " + jsonString(name);
    if (!isUtf8(name)) t += ", \"file_bytes\": \"" + hexBytes(name) + "\"";
    return t;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// What of the file our decoder takes side by side with threads (-T).
// A progressive file's runs are counted per layer: the layers are decoded one
// after the other, each layer's runs side by side.
std::string parallelText(uint64_t runs, const std::vector<uint64_t>& perLayer, const HeaderView& v) {
    // An empty string stands for "nothing to gain from planes" and is tested as such below, so a
    // single-plane file never mentions them.
    std::string planes = v.P >= 2 ? std::to_string(v.P) + " planes side by side" : std::string();
    std::string layers;
    for (size_t d = 0; v.D > 0 && d < perLayer.size(); ++d) layers += (d ? ", " : "") + std::to_string(perLayer[d]);
    // The cases run from the most specific to the least: layered runs, plain runs, planes alone,
    // then no parallelism at all. Fewer than two runs leave nothing to split, so that count falls
    // through to the planes.
    if (runs >= 2 && v.D > 0)
        return "yes: runs of stripes between SDRST markers in layers 0 to " + std::to_string(perLayer.size() - 1) +
               ": " + layers + " (each layer's side by side once the layer below is complete)" +
               (planes.empty() ? std::string() : ", " + planes) + " (decode -T N)";
    if (runs >= 2)
        return "yes: " + std::to_string(runs) + " runs of stripes between SDRST markers" +
               (planes.empty() ? std::string() : ", " + planes) + " (decode -T N)";
    if (!planes.empty()) return "yes: " + planes + " (decode -T N)";
    return v.D > 0 ? std::string("no: no layer has a stripe that ends with SDRST before its last")
                   : std::string("no: no stripe ends with SDRST (jbig encode --parallel writes such files)");
}

uint32_t stripeCount(const HeaderView& v, uint32_t yd) {
    // Guards the division below; a header with L0 of 0 reports no stripes.
    if (v.L0 == 0) return 0;
    uint32_t low = ceilShift(yd, v.D);
    // Rounds up without computing low + L0 - 1, which would overflow for L0 = 0xFFFFFFFF. With low
    // = 250 and L0 = 128 it gives 1 + 1 = 2; with L0 = 0xFFFFFFFF it gives 0 + 1 = 1.
    return low / v.L0 + (low % v.L0 != 0);
}

// Collects everything first (header, module answers, marker scan, decode plan) and formats it at
// the end as JSON or text. Failures up to the module's size query end the command; later ones are
// reported as part of the description, so a damaged file still yields its header.
TaskResult describe(const Context& c, const std::string& input) {
    const Options& o = c.options;
    const FilterModule& m = c.module;
    TaskResult r;
    JbigInput in;
    if (!openJbigInput(c, input, in, r)) return r;
    // From here on the data is read from in.path, while the report keeps showing the name the user
    // gave.
    const std::string& path = in.path;
    HeaderView v;
    std::string error;
    // The result code is picked from the start of the message, so the wording "cannot open" in the
    // header reader is part of the contract with this line.
    if (!readHeaderView(path, v, error)) return r.fail(error, error.find("cannot open") == 0 ? fltErrOpen : fltErrRead);
    r.bytesIn = v.fileSize;
    FileInfo info;
    int32_t infoResult = queryInfo(m, path, 0, 0, info);
    // A size the module does not take (a side over 65535): the library API
    // describes it.
    const bool viaApi = infoResult != fltSuccess && v.D == 0 && v.DL == 0 && moduleRefusesSize(v.XD, v.YD);
    if (viaApi) {
        DecodePlan p;
        // A separate result, so that the plan's messages do not mix into r; its error and code are
        // handed over only on failure.
        TaskResult t;
        if (!planWithApi(c, path, p, t)) return r.fail(t.error, t.code);
        info.width = p.XD;
        info.height = p.YD;
        info.bitsPerPixel = p.P;
        // These two fields come from the module's answer, which does not exist on this path, so
        // they are reported as 0.
        info.imageSize = 0;
        info.infoFlags = 0;
    } else if (infoResult != fltSuccess) {
        return r.fail(describeResult(infoResult), infoResult);
    }
    std::vector<DimensionEntry> layers;
    // A refusal here is not fatal: enumResult is kept to choose the source of the sizes and to
    // explain that choice in the output.
    int32_t enumResult = queryLayers(m, path, layers);
    uint32_t yd = info.height;  // the height after a NEWLEN, when the header leaves it open
    uint32_t stripes = stripeCount(v, yd);
    // The layer sizes by the format's arithmetic, for files the module's
    // enumeration refuses (one that does not end with a stripe end).
    std::vector<DimensionEntry> computed;
    // Layer 0 is the smallest and layer D the full image, where the shift is 0. A width of 1728
    // with D = 2 gives 432, 864 and 1728.
    for (uint32_t k = 0; k <= v.D; ++k) computed.push_back({ceilShift(info.width, v.D - k), ceilShift(yd, v.D - k)});
    // Binds to one of the two local vectors without copying; both outlive every use below.
    const std::vector<DimensionEntry>& shown = enumResult == fltSuccess ? layers : computed;
    StreamScan scan;
    std::string cut;
    const bool scanned = scanStream(path, 0, v, yd, scan);
    if (scanned) cut = cutOffDescription(scan);
    // The stream's state as its markers show it: info reads the header, so
    // it succeeds on a damaged file, and says so here (jbig test decodes
    // the coded data as well).
    std::string status = "complete", statusDetail;
    // The first match wins: an unreadable stream hides all else, and an unknown marker or an ABORT
    // takes precedence over a cut-off description.
    if (!scanned) {
        status = "unknown";
        statusDetail = "the stream could not be read to its end";
    } else if (scan.unknownMarker) {
        char text[128];
        std::snprintf(text, sizeof text, "marker 0xFF 0x%02X at byte %llu is none of the format's",
                      unsigned(scan.marker), (unsigned long long)scan.at);
        status = "damaged";
        statusDetail = text;
    } else if (scan.aborted) {
        status = "aborted";
        statusDetail = "ended by an ABORT marker after " + std::to_string(scan.bytes) + " bytes";
    } else if (!cut.empty()) {
        status = "cut_off";
        statusDetail = cut;
    }
    // Runs of stripes our decoder takes side by side (jbig decode -T N).
    uint64_t runs = 0;
    bool inParallel = false;
    std::vector<uint64_t> layerRuns;
    // Without a finished scan the run count stays 0 and layerRuns stays empty.
    if (scanned) stripeRunsOfFile(path, runs, inParallel, &layerRuns);
    DecodePlan plan;
    // The plan only supplies the wording on plane coding, so its failure is kept out of r: info
    // still succeeds and shows "unknown".
    TaskResult planned;
    const bool planned_ok = planDecode(c, path, v, plan, planned);
    std::string planes = planned_ok ? planeCodingText(plan) : std::string("unknown");
    const char* planesKey = planned_ok ? planeCodingKey(plan) : "unknown";
    const bool dpTable = v.dependsOnDefaultDpTable();
    const char* dpNote = "depends on the standard deterministic-prediction table, which this build knows only in part";

    std::string t;
    if (o.json) {
        // Every field after this one starts with its own comma, so an optional field can be left
        // out without disturbing its neighbours. The brace opened here is closed after
        // "image_size".
        t += jsonFile(input);
        if (!in.container.empty()) t += ", \"container\": " + jsonString(in.container);
        t += ", \"bytes\": " + std::to_string(v.fileSize);
        t += ", \"status\": " + jsonString(status);
        if (!statusDetail.empty()) t += ", \"status_detail\": " + jsonString(statusDetail);
        t += ", \"width\": " + std::to_string(info.width) + ", \"height\": " + std::to_string(info.height);
        t += ", \"planes\": " + std::to_string(info.bitsPerPixel);
        t += ", \"layers\": [";
        for (size_t i = 0; i < shown.size(); ++i)
            t += (i ? ", [" : "[") + std::to_string(shown[i].width) + ", " + std::to_string(shown[i].height) + "]";
        t += "], \"layers_from\": \"";
        t += enumResult == fltSuccess ? "fltEnumDimensions" : "header";
        t += "\"";
        // The module's error is given only when neither a cut-off stream nor the size limit
        // already accounts for the refusal.
        if (enumResult != fltSuccess && cut.empty() && !viaApi)
            t += ", \"enum_error\": " + jsonString(describeResult(enumResult));
        // Tests cut itself and not status, so the key does not depend on which state won above.
        if (!cut.empty()) t += ", \"cut_off\": " + jsonString(cut);
        t += ", \"dl\": " + std::to_string(v.DL) + ", \"d\": " + std::to_string(v.D);
        t += ", \"l0\": " + std::to_string(v.L0) + ", \"stripes\": " + std::to_string(stripes);
        t += ", \"stripe_runs\": " + std::to_string(runs) + ", \"decodes_in_parallel\": ";
        t += inParallel ? "true" : "false";
        if (v.D > 0) {
            t += ", \"stripe_runs_per_layer\": [";
            for (size_t d = 0; d < layerRuns.size(); ++d) t += (d ? ", " : "") + std::to_string(layerRuns[d]);
            t += "]";
        }
        t += ", \"mx\": " + std::to_string(v.MX) + ", \"my\": " + std::to_string(v.MY);
        t += ", \"order\": " + std::to_string(v.ORDER) + ", \"order_flags\": " + jsonString(orderNames(v.ORDER));
        t +=
            ", \"options\": " + std::to_string(v.OPTIONS) + ", \"option_flags\": " + jsonString(optionNames(v.OPTIONS));
        t += ", \"height_in_header\": " + std::to_string(v.YD);
        t += ", \"palette_comment\": ";
        t += v.paletteComment ? "true" : "false";
        if (v.paletteComment) t += ", \"palette_entries\": " + std::to_string(v.commentEntries);
        t += ", \"plane_coding\": " + jsonString(planesKey);
        if (v.metaMaxval != 0) t += ", \"maxval\": " + std::to_string(v.metaMaxval);
        if (!v.metaPnmKind.empty()) t += ", \"pnm_kind\": " + jsonString(v.metaPnmKind);
        // Both axes must be known. The values go out without quotes, as JSON numbers.
        if (v.metaDpiX != 0 && v.metaDpiY != 0)
            t += ", \"dpi\": [" + dpiText(v.metaDpiX) + ", " + dpiText(v.metaDpiY) + "]";
        if (v.metaAlpha) t += ", \"alpha\": true";
        t += ", \"default_dp_table\": ";
        t += dpTable ? "true" : "false";
        t += ", \"info_flags\": " + std::to_string(info.infoFlags);
        t += ", \"image_size\": " + std::to_string(info.imageSize) + "}\n";
    } else {
        t += input + ":\n";
        if (!in.container.empty()) t += "  container   " + in.container + "\n";
        t += "  size        " + std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels, " +
             std::to_string(info.bitsPerPixel) + (info.bitsPerPixel == 1 ? " plane" : " planes") + ", " +
             std::to_string(v.fileSize) + " bytes\n";
        // The label already says "cut off: ", so a detail that begins with "cut off " loses those
        // 8 characters; rfind with position 0 matches at the start only.
        t += "  status      " +
             (status == "complete"
                  ? std::string("complete: every stripe ends (jbig test decodes the coded data)")
                  : (status == "cut_off" ? std::string("cut off: ") : status + ": ") +
                        (status == "cut_off" && statusDetail.rfind("cut off ", 0) == 0 ? statusDetail.substr(8)
                                                                                       : statusDetail)) +
             "\n";
        // Shown when the height in use differs from the header's field, as when the header leaves
        // it open and a NEWLEN settles it.
        if (v.YD != yd) t += "  height      " + hex(v.YD) + " in the header, " + std::to_string(yd) + " from NEWLEN\n";
        t += "  layers      " + std::to_string(shown.size()) + " (DL " + std::to_string(v.DL) + ", D " +
             std::to_string(v.D) + ")";
        // Gives one reason for sizes not taken from the module, the size limit first. If none
        // applies, the line ends after D.
        if (viaApi)
            t += "; the module takes sides up to 65535 only: sizes from the header";
        else if (!cut.empty())
            t += "; " + cut + ", sizes from the header";
        else if (enumResult != fltSuccess)
            t += "; fltEnumDimensions: " + describeResult(enumResult) + ", sizes from the header";
        t += "\n";
        // Layers are numbered from 0 in the whole hierarchy, so those below DL are listed too but
        // marked as absent from this stream.
        for (size_t i = 0; i < shown.size(); ++i)
            t += "    layer " + std::to_string(i) + "     " + std::to_string(shown[i].width) + " x " +
                 std::to_string(shown[i].height) + (i < v.DL ? "  (not in this stream)" : "") + "\n";
        t += "  stripes     " + std::to_string(stripes) +
             " of L0 = " + (v.L0 == 0xFFFFFFFFu ? std::string("0xFFFFFFFF (one stripe)") : std::to_string(v.L0)) +
             " lines at layer 0\n";
        t += "  parallel    " + parallelText(runs, layerRuns, v) + "\n";
        t += "  AT reach    MX " + std::to_string(v.MX) + ", MY " + std::to_string(v.MY) + "\n";
        t += "  ORDER       " + hex(v.ORDER) + " " + orderNames(v.ORDER) + "\n";
        t += "  OPTIONS     " + hex(v.OPTIONS) + " " + optionNames(v.OPTIONS) + "\n";
        t += "  palette     ";
        t += v.paletteComment ? "comment with " + std::to_string(v.commentEntries) + " entries (flag byte " +
                                    hex(v.commentFlag) + ")\n"
                              : std::string("no palette comment\n");
        t += "  planes      " + planes + "\n";
        if (v.metaMaxval != 0 || !v.metaPnmKind.empty())
            t += "  source      " + (v.metaPnmKind.empty() ? std::string("image") : v.metaPnmKind) +
                 (v.metaMaxval != 0 ? ", maxval " + std::to_string(v.metaMaxval) : std::string()) + "\n";
        if (v.metaDpiX != 0 && v.metaDpiY != 0)
            t += "  resolution  " + dpiText(v.metaDpiX) + " x " + dpiText(v.metaDpiY) + " dpi\n";
        // The planes are split evenly: P = 16 means 8 grey planes followed by 8 alpha planes.
        if (v.metaAlpha)
            t += "  alpha       the last " + std::to_string(v.P / 2) + " planes are alpha, the first " +
                 std::to_string(v.P / 2) + " grey\n";
        if (dpTable) t += "  note        this file " + std::string(dpNote) + "\n";
        if (viaApi) {
            t += "  module      fltInfo: " + describeResult(infoResult) + "; described through the library API\n";
        } else {
            t += "  module      fltInfo: " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                 std::to_string(info.bitsPerPixel) + " bpp, imageSize " + std::to_string(info.imageSize) +
                 ", infoFlags " + std::to_string(info.infoFlags) + "\n";
        }
    }
    // r.ok is still true here even for a damaged, aborted or cut-off stream; the state is told in
    // the text alone.
    r.text = t;
    return r;
}

}  // namespace

TaskResult runInfo(const Context& c, const std::string& input) {
    const Options& o = c.options;
    TaskResult r = describe(c, input);
    // With JSON, a failed file still yields one complete object, so a reader gets an entry for
    // each input. The result stays failed; without JSON the message is left in r.error for the
    // caller.
    if (!r.ok && o.json)
        r.text =
            jsonFile(input) + ", \"error\": " + jsonString(r.error) + ", \"code\": " + std::to_string(r.code) + "}\n";
    return r;
}

}  // namespace jbig::tools
