// Fuzzes encoding and decoding together: a small image of random size and
// depth is saved with fltSaveBuffer and read back with fltLoadBuffer, and the
// rows read must be exactly the rows saved. The same image is saved once more
// into an output area of a size taken from the input: an area big enough must
// give the same bytes, one too small must fail with fltErrWrite and report
// its capacity, and neither may write past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "test_image.h"

namespace {

using namespace jbig::fuzz;

// Saves `image` into an area of `capacity` bytes; returns the result and
// leaves the bytes written in `out`.
int32_t saveToBuffer(const TestImage& image, bool topDown, uint32_t capacity, std::vector<uint8_t>& out) {
    uint8_t info[40];
    image.bitmapInfo(info, topDown);
    out.assign(capacity == 0 ? 1 : capacity, 0xA5);
    uint32_t length = capacity;
    beginInput();
    int32_t rc = fltSaveBuffer(image.pixels.data(), info, out.data(), &length, 0, 0, 0, 0, 0);
    endInput("fltSaveBuffer");
    if (info[11] & 0x80) fail("fltSaveBuffer left the height negative");
    if (length > capacity) fail("fltSaveBuffer reported more bytes than the capacity");
    out.resize(length);
    return rc;
}

void checkDecodesBack(const TestImage& image, const std::vector<uint8_t>& stream) {
    uint64_t rowBytes = uint64_t(image.planes) * ((image.width + 7) / 8);
    std::vector<uint8_t> rows(size_t(rowBytes * image.height), 0x5A);
    beginInput();
    int32_t rc = fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows.data(), 0, image.width,
                               int32_t(image.height), 0, 0, 0);
    endInput("fltLoadBuffer");
    if (rc != fltSuccess) fail("a stream fltSaveBuffer wrote does not decode completely");
    for (uint32_t y = 0; y < image.height; ++y)
        if (!image.rowMatches(y, rows.data() + y * rowBytes)) fail("decoded row differs from the saved row");
}

// The image an input describes: width and height below 192 (a few below 8,
// which the encoder must refuse), any plane count the header test accepts,
// at most a million plane pixels.
TestImage imageFromParams(ParamReader& params, uint32_t* layerSetting, int32_t* format) {
    uint32_t width = params.u16() % 192;
    uint32_t height = params.u16() % 192;
    uint32_t planes = kPlaneCounts[params.u8() % 12];
    *layerSetting = params.u8() % 5;
    *format = formatFromSelector(params.u8());
    uint32_t style = params.u8();
    uint64_t seed = params.u32();
    while (uint64_t(width) * height * planes > (1u << 20)) height /= 2;
    return TestImage::make(width, height, planes, style, seed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParamReader params{data, size};
    uint32_t layerSetting = 0;
    int32_t format = fmtJbig;
    TestImage image = imageFromParams(params, &layerSetting, &format);
    uint8_t slack = params.u8();
    bool topDown = (slack & 1) != 0;

    std::vector<uint8_t> full;
    uint32_t roomy = image.generousCapacity();
    int32_t rc = saveToBuffer(image, topDown, roomy, full);
    if (image.width < 8 || image.height < 8) {
        if (rc != fltErrInvalidParameter) fail("an image under 8 x 8 was not refused");
        return 0;
    }
    if (rc != fltSuccess) fail("fltSaveBuffer failed with ample room");
    checkDecodesBack(image, full);

    // A second save into an area of another size.
    uint32_t capacity = uint32_t(uint64_t(full.size()) * (slack >> 1) / 96);
    std::vector<uint8_t> limited;
    rc = saveToBuffer(image, topDown, capacity, limited);
    if (capacity >= full.size()) {
        if (rc != fltSuccess || limited != full) fail("a roomy enough area gave other bytes");
    } else if (rc == fltSuccess) {
        fail("a save into too small an area reported success");
    } else if (capacity >= 20 && (rc != fltErrWrite || limited.size() != capacity)) {
        fail("a save into too small an area did not fail with fltErrWrite at its capacity");
    }
    return 0;
}
