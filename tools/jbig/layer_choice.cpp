// Which layer a decode delivers: see layer_choice.h.
#include "jbig/layer_choice.h"

#include "jbig/host_session.h"
#include "jbig/result_names.h"

namespace jbig::tools {

// Plane pixels are width x height x planes, so 1000 x 1000 with 8 planes counts as 8000000. A
// plane count of 0 counts as 1, and a limit of 0 turns the check off.
bool withinPixelLimit(const Options& o, uint32_t width, uint32_t height, uint32_t planes, TaskResult& r) {
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t p = planes == 0 ? 1 : planes;
    // Two 32-bit factors always fit in 64 bits, but the planes may push the product past them.
    // Dividing first detects that, and the count then stays at UINT64_MAX instead of wrapping to a
    // small number that would pass the limit.
    const uint64_t work = pixels > UINT64_MAX / p ? UINT64_MAX : pixels * p;
    if (o.maxPixels == 0 || work <= o.maxPixels) return true;
    if (p == 1)
        r.fail("the image is " + std::to_string(width) + " x " + std::to_string(height) + " = " +
                   std::to_string(pixels) + " pixels, above the limit of " + std::to_string(o.maxPixels) +
                   " (--max-pixels)",
               fltErrNoMemory);
    else
        r.fail("the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels x " +
                   std::to_string(p) + " planes = " + std::to_string(work) + " plane pixels, above the limit of " +
                   std::to_string(o.maxPixels) + " (--max-pixels)",
               fltErrNoMemory);
    return false;
}

std::string sizeText(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

namespace {

// The layer of the plan that measures width x height, the highest when
// several do (layers that small are alike); plan.D + 1 when none does.
uint32_t layerOfSize(const DecodePlan& plan, uint32_t width, uint32_t height) {
    // One past the top layer means no match, so callers must test for k > plan.D before using the
    // result. The loop runs on after a match, so the highest one wins: a 1 x 1 image with D = 2
    // matches at 0, 1 and 2 and gives 2.
    uint32_t found = plan.D + 1;
    for (uint32_t k = 0; k <= plan.D; ++k)
        if (ceilShift(plan.XD, plan.D - k) == width && ceilShift(plan.YD, plan.D - k) == height) found = k;
    return found;
}

}  // namespace

// k must not exceed plan.D, because the unsigned plan.D - k would wrap. The request is filled in
// before the module is asked, so after a false return it holds a size the module did not confirm.
bool askForLayer(const Context& c, const std::string& path, const DecodePlan& plan, uint32_t k, LayerRequest& layer,
                 TaskResult& r) {
    const uint32_t w = ceilShift(plan.XD, plan.D - k), h = ceilShift(plan.YD, plan.D - k);
    layer = LayerRequest{k, w, h};
    if (plan.viaApi || k == plan.D) return true;  // the full image: no wish
    FileInfo info;
    int32_t q = queryInfo(c.module, path, w, h, info);
    if (q != fltSuccess) {
        r.fail(describeResult(q), q);
        return false;
    }
    // Only sizes are compared, so a layer that shares its size with another passes as well.
    if (info.width != w || info.height != h) {
        r.fail("the module delivers " + sizeText(info.width, info.height) + " for the size of layer " +
               std::to_string(k) + " (" + sizeText(w, h) + "): that layer cannot be asked for alone");
        return false;
    }
    return true;
}

bool chooseLayer(const Context& c, const std::string& path, const DecodePlan& plan, LayerRequest& layer,
                 TaskResult& r) {
    const Options& o = c.options;
    // The full image stands unless an option below replaces it.
    layer = LayerRequest{plan.D, plan.XD, plan.YD};
    if (plan.viaApi) {
        // Layer 0 and a negative value (no layer asked for) both go on to the only layer.
        if (o.layer > 0) {
            r.fail("there is no layer " + std::to_string(o.layer) + ": the file has layer 0 only");
            return false;
        }
        if (o.haveSize && (plan.XD > o.width || plan.YD > o.height))
            r.warnings.push_back("no layer fits in " + sizeText(o.width, o.height) + ": took layer 0, " +
                                 sizeText(plan.XD, plan.YD) + " (the only one)");
        return withinPixelLimit(o, layer.width, layer.height, plan.view.P, r);
    }
    // An explicit layer number takes precedence: a size given along with it is not looked at.
    if (o.layer >= 0) {
        if (uint32_t(o.layer) > plan.D) {
            r.fail("there is no layer " + std::to_string(o.layer) + ": the file has layers 0 to " +
                   std::to_string(plan.D));
            return false;
        }
        if (!askForLayer(c, path, plan, uint32_t(o.layer), layer, r)) return false;
    } else if (o.haveSize) {
        // The module says which layer a bitmap of this size gets; the load
        // is then given a bitmap of exactly the size it reported.
        FileInfo info;
        int32_t q = queryInfo(c.module, path, o.width, o.height, info);
        if (q != fltSuccess) {
            r.fail(describeResult(q), q);
            return false;
        }
        uint32_t k = layerOfSize(plan, info.width, info.height);
        if (k > plan.D) {
            r.fail("the module reports " + sizeText(info.width, info.height) + ", which is the size of no layer");
            return false;
        }
        layer = LayerRequest{k, info.width, info.height};
        // A size too small for the layer the module picked is a warning, not a failure.
        if (layer.width > o.width || layer.height > o.height)
            r.warnings.push_back("no layer fits in " + sizeText(o.width, o.height) + ": took layer " +
                                 std::to_string(k) + ", " + sizeText(layer.width, layer.height) +
                                 (k == 0 ? " (the smallest)" : ""));
    }
    // The limit applies to the chosen layer, not the full image, so a lower layer of an image
    // above the limit can still be decoded.
    if (!withinPixelLimit(o, layer.width, layer.height, plan.view.P, r)) return false;
    noteDefaultDpTable(plan, layer.layer, r);
    if (o.verbose)
        r.notes.push_back("layer " + std::to_string(layer.layer) + " of 0 to " + std::to_string(plan.D) + ": " +
                          sizeText(layer.width, layer.height));
    return true;
}

}  // namespace jbig::tools
