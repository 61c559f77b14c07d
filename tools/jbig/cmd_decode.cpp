// jbig decode: a JBIG file (or one of its resolution layers) to an image file.
#include "jbig/commands.h"
#include "jbig/header_view.h"
#include "jbig/host_session.h"
#include "jbig/output_file.h"
#include "jbig/result_names.h"

namespace jbig::tools {

TaskResult runDecode(const FilterModule& m, const Options& o, const std::string& input) {
    TaskResult r;
    r.bytesIn = fileSize(input);
    DecodePlan plan;
    std::string error;
    if (!planDecode(m, input, o.format, plan, error)) return r.fail(error);

    uint32_t layer = plan.D;
    if (o.layer >= 0) {
        if (uint32_t(o.layer) > plan.D)
            return r.fail("there is no layer " + std::to_string(o.layer) + ": the file has layers 0 to " +
                          std::to_string(plan.D));
        layer = uint32_t(o.layer);
        std::vector<DimensionEntry> sizes;
        if (queryLayers(m, input, sizes) == fltSuccess && sizes.size() == plan.D + 1 &&
            (sizes[layer].width != ceilShift(plan.XD, plan.D - layer) ||
             sizes[layer].height != ceilShift(plan.YD, plan.D - layer)))
            return r.fail("the module's layer sizes disagree with the header");
    } else if (o.haveSize) {
        // The module says which layer a bitmap of this size gets.
        FileInfo info;
        int32_t q = queryInfo(m, input, o.width, o.height, info);
        if (q != fltSuccess) return r.fail(describeResult(q));
        for (uint32_t k = 0; k <= plan.D; ++k)
            if (ceilShift(plan.XD, plan.D - k) == info.width && ceilShift(plan.YD, plan.D - k) == info.height)
                layer = k;
    }
    Image image;
    if (!decodeLayer(m, input, plan, layer, o.partial, image, r)) return r;

    ImageFormat format = !o.to.empty() ? formatFromName(o.to)
                         : !o.output.empty() ? formatFromExtension(o.output)
                                             : naturalFormatFor(image);
    if (format == ImageFormat::Unknown || format == ImageFormat::Jbig)
        return r.fail("unknown output format: use .pbm, .pgm, .ppm, .pam, .png or .tif (or --to FMT)");
    writeOutput(image, format, outputPathFor(o, input, formatExtension(format)), r);
    return r;
}

}  // namespace jbig::tools
