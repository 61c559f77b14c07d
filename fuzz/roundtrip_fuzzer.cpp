// Fuzzes encoding and decoding together: a small image of random size and
// depth is saved with fltSaveBuffer and read back with fltLoadBuffer, and the
// rows read must be exactly the rows saved. The same image is saved once more
// into an output area of a size taken from the input: an area big enough must
// give the same bytes, one too small must fail with fltErrWrite and report
// its capacity, and neither may write past it. Then it is saved with fltSave,
// in the input's format and with its layer setting, into a memory file and
// loaded back with fltLoad: the rows must be the bitmap's as the save left it
// (a one-plane image may come back inverted as a whole, as the palette
// decides). Every save and load must stay within the cost budget of the
// image (checkCost: decisions decoded plus bytes allocated).
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "file_host.h"
#include "filter/load_paths.h"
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
    checkCost("fltSaveBuffer", 0, uint64_t(image.width) * image.height, image.planes);
    endInput("fltSaveBuffer");
    if (rc != fltErrInvalidParameter && (info[11] & 0x80)) fail("fltSaveBuffer left the height negative");
    if (length > capacity) fail("fltSaveBuffer reported more bytes than the capacity");
    out.resize(length);
    return rc;
}

void checkDecodesBack(const TestImage& image, const std::vector<uint8_t>& stream) {
    uint64_t rowBytes = uint64_t(image.planes) * ((image.width + 7) / 8);
    std::vector<uint8_t> rows(size_t(rowBytes * image.height), 0x5A);
    beginInput();
    uint64_t work = 0;
    int32_t rc = jbig::loadBufferCounted(stream.data(), uint32_t(stream.size()), rows.data(), image.width,
                                         int32_t(image.height), &work);
    checkCost("fltLoadBuffer", work, uint64_t(image.width) * image.height, image.planes);
    endInput("fltLoadBuffer");
    if (rc != fltSuccess) fail("a stream fltSaveBuffer wrote does not decode completely");
    for (uint32_t y = 0; y < image.height; ++y)
        if (!image.rowMatches(y, rows.data() + y * rowBytes)) fail("decoded row differs from the saved row");
}

// loadFromFile at the full size, with the decoder's work count.
FileDecode loadCounted(const char* path, int32_t format, uint64_t* work) {
    LoadHost host(path, format, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    LoadRequest request = host.request();
    host.decode.rc = jbig::loadFileCounted(&request, work);
    return host.decode;
}

// Saves the image as a file and loads it back; the rows must match.
void checkFileRoundTrip(const TestImage& image, int32_t format, int32_t layers) {
    static int fd = memfd_create("jbig-fuzz-roundtrip", 0);
    if (fd < 0) fail("memfd_create");
    if (ftruncate(fd, 0) != 0) fail("ftruncate");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    SaveHost host(image);
    beginInput();
    int32_t rc = host.save(path, format, layers);
    checkCost("fltSave", 0, uint64_t(image.width) * image.height, image.planes);
    endInput("fltSave");
    if (host.beginCalls > 1 || host.endCalls != host.beginCalls) fail("fltSave did not pair saveBegin and saveEnd");
    // A layer setting outside 0 to 28 may be refused, before saveBegin.
    if (rc == fltErrInvalidParameter && (layers < 0 || layers > 28) && host.beginCalls == 0) return;
    if (rc != fltSuccess || host.beginCalls != 1) fail("fltSave failed on an image of at least 8 x 8");

    beginInput();
    uint64_t work = 0;
    FileDecode d = loadCounted(path, format, &work);
    checkCost("fltLoad", work, uint64_t(image.width) * image.height, image.planes);
    endInput("fltLoad");
    if (d.rc != fltSuccess) fail("a file fltSave wrote does not load");
    if (d.rows.size() != image.height || d.repeatedRows != 0) fail("fltLoad did not deliver every row once");
    // The rows to expect are the store's after the save: a conversion to the
    // 8-entry palette or a reorientation happens in place.
    // The conversion also packs the rows closer (its own stride).
    TestImage saved = image;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint32_t bytes = host.store.stride < saved.stride ? host.store.stride : saved.stride;
        std::memcpy(saved.pixels.data() + size_t(y) * saved.stride,
                    host.store.pixels + size_t(y) * host.store.stride, bytes);
    }
    // Format 271 rows are least significant bit first: compare them in the
    // codec's bit order, where the padding is at the end.
    const bool lsbFirst = format == fmtJbigPlainLsb;
    if (lsbFirst) saved.reverseBitOrder();
    for (uint32_t y = 0; y < image.height; ++y) saved.clearPadding(y);
    // 0: rows as saved; 1: every row inverted (one plane only).
    int mode = -1;
    for (const auto& [y, row] : d.rows) {
        std::vector<uint8_t> plain(row);
        if (lsbFirst)
            for (uint8_t& b : plain) b = TestImage::reversedBits(b);
        std::vector<uint8_t> flipped(plain);
        for (uint8_t& b : flipped) b = uint8_t(~b);
        int rowMode = saved.rowMatches(y, plain.data()) ? 0
                      : image.planes == 1 && saved.rowMatches(y, flipped.data()) ? 1
                                                                                   : 2;
        if (rowMode == 2) fail("a row fltLoad delivered differs from the row fltSave saved");
        if (mode != -1 && rowMode != mode) fail("fltLoad rows inverted only in part");
        mode = rowMode;
    }
}

// The image an input describes: width and height below 192 (a few below 8,
// which the encoder must refuse), any plane count the header test accepts,
// at most a million plane pixels; a layer setting of 0 to 4, or now and then
// a negative or huge one.
TestImage imageFromParams(ParamReader& params, int32_t* layerSetting, int32_t* format) {
    // Layer settings beyond the usual few: the set-up corrects them.
    static constexpr int32_t kOddLayerSettings[8] = {-1, -100, 29, 31, 32, 64, INT32_MIN, INT32_MAX};
    uint32_t width = params.u16() % 192;
    uint32_t height = params.u16() % 192;
    uint32_t planes = kPlaneCounts[params.u8() % 12];
    uint8_t layers = params.u8();
    *layerSetting = layers < 200 ? layers % 5 : kOddLayerSettings[layers % 8];
    *format = formatFromSelector(params.u8());
    uint32_t style = params.u8();
    uint64_t seed = params.u32();
    while (uint64_t(width) * height * planes > (1u << 20)) height /= 2;
    return TestImage::make(width, height, planes, style, seed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParamReader params{data, size};
    int32_t layerSetting = 0;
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
    checkFileRoundTrip(image, format, layerSetting);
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
