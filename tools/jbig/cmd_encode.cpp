// jbig encode: an image file to a JBIG file written by the module.
#include "jbig/commands.h"
#include "jbig/host_session.h"
#include "jbig/output_file.h"
#include "jbig/result_names.h"

namespace jbig::tools {
namespace {

bool planeCountAccepted(uint32_t p) { return (p >= 1 && p <= 8) || p == 12 || p == 16 || p == 24 || p == 32; }

}  // namespace

TaskResult runEncode(const FilterModule& m, const Options& o, const std::string& input) {
    TaskResult r;
    r.bytesIn = fileSize(input);
    Image image;
    std::string warning;
    IoResult read = readImage(input, image, warning);
    if (!read.ok) return r.fail(read.message);
    if (!warning.empty()) r.warnings.push_back(warning);
    if (!planeCountAccepted(image.bits))
        return r.fail(std::to_string(image.bits) + " bits per pixel cannot be stored as JBIG bit planes");
    if (image.width > 65535 || image.height > 65535)
        return r.fail("JBIG files hold at most 65535 x 65535 pixels; this image is " + std::to_string(image.width) +
                      " x " + std::to_string(image.height));
    if (uint64_t(image.bits) * ((image.width + 7) / 8) > 65535)
        return r.fail("a row of this image is too long for the encoder (" + std::to_string(image.bits) +
                      " planes of " + std::to_string(image.width) + " pixels)");

    if (o.tuned.requested) {
        std::string target = outputPathFor(o, input, "jbg");
        OutputFile out(target);
        std::string error, summary;
        if (!out.create(error)) return r.fail(error);
        if (runTunedEncode(o.tuned, image, out.tempPath().c_str(), &error, &summary) != 0) return r.fail(error);
        r.bytesOut = fileSize(out.tempPath());
        if (!out.commit(error)) return r.fail(error);
        r.output = target;
        return r;
    }

    FormatChoice choice = o.format;
    if (choice == FormatChoice::Default)
        choice = image.kind == PixelKind::Indexed ? FormatChoice::Jbig : FormatChoice::Plain;
    if (image.kind == PixelKind::Indexed && image.bits == 1 && choice != FormatChoice::Jbig)
        r.warnings.push_back("the palette is not stored: a one-plane file gets a palette comment only with --format jbig");

    EncodeRequest req;
    req.formatCode = formatCodeOf(choice);
    req.layerSetting = o.layers;
    req.wantSize = o.haveSize;
    req.wantWidth = o.width;
    req.wantHeight = o.height;
    if (o.haveSize && o.layers == 0)
        r.warnings.push_back("--size takes effect with --layers 1 or more: the image is stored at full size");

    std::string target = outputPathFor(o, input, "jbg");
    OutputFile out(target);
    std::string error;
    if (!out.create(error)) return r.fail(error);
    EncodeOutcome e = encodeWithModule(m, image, out.tempPath(), req);
    if (e.result != fltSuccess) return r.fail(describeResult(e.result));
    if (e.layerSetting != o.layers)
        r.warnings.push_back(std::to_string(o.layers) + " layers asked for, " + std::to_string(e.layerSetting) +
                             " coded: the image is too small for more");
    r.bytesOut = fileSize(out.tempPath());
    if (!out.commit(error)) return r.fail(error);
    r.output = target;
    return r;
}

}  // namespace jbig::tools
