// Output names and the checks made on them before anything is read.
#include <cctype>

#include "jbig/commands.h"
#include "jbig/output_file.h"

namespace jbig::tools {
namespace {

std::string extensionOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
    std::string e = path.substr(dot + 1);
    for (char& ch : e) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return e;
}

const char* formatTitle(ImageFormat f) {
    switch (f) {
        case ImageFormat::Pbm: return "PBM";
        case ImageFormat::Pgm: return "PGM";
        case ImageFormat::Ppm: return "PPM";
        case ImageFormat::Pam: return "PAM";
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Jbig: return "JBIG";
        case ImageFormat::Unknown:
        default: return "unknown";
    }
}

bool isNetpbm(ImageFormat f) {
    return f == ImageFormat::Pbm || f == ImageFormat::Pgm || f == ImageFormat::Ppm || f == ImageFormat::Pam;
}

}  // namespace

std::string baseNameOf(const std::string& input) {
    if (input == "-") return "stdin";
    std::string base = input;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base;
}

std::string outputPathFor(const Options& o, const std::string& input, const char* extension) {
    if (!o.output.empty()) return o.output;
    std::string dir = o.outputDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + baseNameOf(input) + "." + extension;
}

bool checkOutputTarget(const Options& o, const std::string& inputPath, const std::string& target,
                       ImageFormat written, TaskResult& r) {
    if (isSameFile(inputPath, target)) {
        r.fail("the output " + target + " is the input itself: refused, nothing was read or written");
        return false;
    }
    if (target == "-" || o.force) return true;
    const std::string ext = extensionOf(target);
    if (ext.empty()) return true;
    ImageFormat named = formatFromName(ext);
    if (named == ImageFormat::Unknown || named == written) return true;
    if (ext == "pnm" && isNetpbm(written)) return true;
    r.fail(std::string("the output ") + target + " is named ." + ext + " (" + formatTitle(named) + ") but would hold " +
           formatTitle(written) + " data: refused (-f writes it anyway)");
    return false;
}

}  // namespace jbig::tools
