// jbig info: what the module reports for a file, and its header in words.
#include <cstdio>

#include "jbig/commands.h"
#include "jbig/header_view.h"
#include "jbig/host_session.h"
#include "jbig/result_names.h"

namespace jbig::tools {
namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

uint32_t stripeCount(const HeaderView& v, uint32_t yd) {
    if (v.L0 == 0) return 0;
    uint32_t low = ceilShift(yd, v.D);
    return low / v.L0 + (low % v.L0 != 0);
}

}  // namespace

TaskResult runInfo(const FilterModule& m, const Options& o, const std::string& input) {
    TaskResult r;
    HeaderView v;
    std::string error;
    if (!readHeaderView(input, v, error)) return r.fail(error);
    r.bytesIn = v.fileSize;
    FileInfo info;
    int32_t infoResult = queryInfo(m, input, 0, 0, info);
    if (infoResult != fltSuccess) return r.fail(describeResult(infoResult));
    std::vector<DimensionEntry> layers;
    int32_t enumResult = queryLayers(m, input, layers);
    uint32_t yd = info.height;  // the height after a NEWLEN, when the header leaves it open
    uint32_t stripes = stripeCount(v, yd);
    // The layer sizes by the format's arithmetic, for files the module's
    // enumeration refuses (one that does not end with a stripe end).
    std::vector<DimensionEntry> computed;
    for (uint32_t k = 0; k <= v.D; ++k) computed.push_back({ceilShift(info.width, v.D - k), ceilShift(yd, v.D - k)});
    const std::vector<DimensionEntry>& shown = enumResult == fltSuccess ? layers : computed;

    std::string t;
    if (o.json) {
        t += "{\"file\": " + jsonString(input);
        t += ", \"bytes\": " + std::to_string(v.fileSize);
        t += ", \"width\": " + std::to_string(info.width) + ", \"height\": " + std::to_string(info.height);
        t += ", \"planes\": " + std::to_string(info.bitsPerPixel);
        t += ", \"layers\": [";
        for (size_t i = 0; i < shown.size(); ++i)
            t += (i ? ", [" : "[") + std::to_string(shown[i].width) + ", " + std::to_string(shown[i].height) + "]";
        t += "], \"layers_from\": \"";
        t += enumResult == fltSuccess ? "fltEnumDimensions" : "header";
        t += "\"";
        if (enumResult != fltSuccess) t += ", \"enum_error\": " + jsonString(describeResult(enumResult));
        t += ", \"dl\": " + std::to_string(v.DL) + ", \"d\": " + std::to_string(v.D);
        t += ", \"l0\": " + std::to_string(v.L0) + ", \"stripes\": " + std::to_string(stripes);
        t += ", \"mx\": " + std::to_string(v.MX) + ", \"my\": " + std::to_string(v.MY);
        t += ", \"order\": " + std::to_string(v.ORDER) + ", \"order_flags\": " + jsonString(orderNames(v.ORDER));
        t += ", \"options\": " + std::to_string(v.OPTIONS) + ", \"option_flags\": " + jsonString(optionNames(v.OPTIONS));
        t += ", \"height_in_header\": " + std::to_string(v.YD);
        t += ", \"palette_comment\": ";
        t += v.paletteComment ? "true" : "false";
        if (v.paletteComment) t += ", \"palette_entries\": " + std::to_string(v.commentEntries);
        t += ", \"info_flags\": " + std::to_string(info.infoFlags);
        t += ", \"image_size\": " + std::to_string(info.imageSize) + "}\n";
    } else {
        t += input + ":\n";
        t += "  size        " + std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels, " +
             std::to_string(info.bitsPerPixel) + (info.bitsPerPixel == 1 ? " plane" : " planes") + ", " +
             std::to_string(v.fileSize) + " bytes\n";
        if (v.YD != yd) t += "  height      " + hex(v.YD) + " in the header, " + std::to_string(yd) + " from NEWLEN\n";
        t += "  layers      " + std::to_string(shown.size()) + " (DL " + std::to_string(v.DL) + ", D " +
             std::to_string(v.D) + ")";
        if (enumResult != fltSuccess)
            t += "; fltEnumDimensions: " + describeResult(enumResult) + ", sizes from the header";
        t += "\n";
        for (size_t i = 0; i < shown.size(); ++i)
            t += "    layer " + std::to_string(i) + "     " + std::to_string(shown[i].width) + " x " +
                 std::to_string(shown[i].height) + (i < v.DL ? "  (not in this stream)" : "") + "\n";
        t += "  stripes     " + std::to_string(stripes) + " of L0 = " +
             (v.L0 == 0xFFFFFFFFu ? std::string("0xFFFFFFFF (one stripe)") : std::to_string(v.L0)) +
             " lines at layer 0\n";
        t += "  AT reach    MX " + std::to_string(v.MX) + ", MY " + std::to_string(v.MY) + "\n";
        t += "  ORDER       " + hex(v.ORDER) + " " + orderNames(v.ORDER) + "\n";
        t += "  OPTIONS     " + hex(v.OPTIONS) + " " + optionNames(v.OPTIONS) + "\n";
        t += "  palette     ";
        t += v.paletteComment ? "comment with " + std::to_string(v.commentEntries) + " entries (flag byte " +
                                    hex(v.commentFlag) + ")\n"
                              : std::string("no palette comment\n");
        t += "  module      fltInfo: " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
             std::to_string(info.bitsPerPixel) + " bpp, imageSize " + std::to_string(info.imageSize) +
             ", infoFlags " + std::to_string(info.infoFlags) + "\n";
    }
    r.text = t;
    return r;
}

}  // namespace jbig::tools
