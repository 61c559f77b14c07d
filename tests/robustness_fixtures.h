// Fixtures of the robustness suites: images saved through both save entry
// points, loads that collect every delivered row, a small save host whose
// callbacks count their calls, and the checks that a call left nothing
// behind (host blocks, file handles).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "../fuzz/test_image.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace jbig::robustness {

using fuzz::TestImage;
using test::Bytes;

// The lowest free descriptor: the same before and after a call that closed
// every file it opened.
inline int lowestFreeDescriptor() {
    int probe = dup(0);
    if (probe >= 0) close(probe);
    return probe;
}

// A stream of the image made by fltSaveBuffer; rc receives the result.
inline Bytes saveToBuffer(const TestImage& image, int32_t* rc = nullptr) {
    uint8_t info[40];
    image.bitmapInfo(info, false);
    Bytes out(image.generousCapacity());
    uint32_t length = uint32_t(out.size());
    int32_t r = fltSaveBuffer(image.pixels.data(), info, out.data(), &length, 0, 0, 0, 0, 0);
    if (rc != nullptr) *rc = r;
    out.resize(r == fltSuccess ? length : 0);
    return out;
}

// The rows of a memory decode: the output area of the delivered layer,
// filled beforehand with a pattern no delivered row of ours contains whole.
struct BufferDecode {
    int32_t rc = 0;
    uint64_t rowBytes = 0;
    uint32_t rows = 0;
    Bytes output;
    const uint8_t* row(uint32_t y) const { return output.data() + y * rowBytes; }
    bool rowUntouched(uint32_t y) const {
        for (uint64_t i = 0; i < rowBytes; ++i)
            if (row(y)[i] != kFill) return false;
        return true;
    }
    static constexpr uint8_t kFill = 0xA7;
};

inline BufferDecode loadFromBuffer(const Bytes& stream, uint32_t wantedWidth, int32_t wantedHeight) {
    BufferDecode d;
    if (stream.size() >= 20) {
        fuzz::LayerGeometry g = fuzz::deliveredLayer(fuzz::viewHeader(stream.data()),
                                                     wantedHeight < 0 ? 0u - uint32_t(wantedHeight)
                                                                      : uint32_t(wantedHeight));
        d.rowBytes = g.rowBytes;
        d.rows = g.height;
    }
    d.output.assign(size_t(d.rowBytes * d.rows) + 1, BufferDecode::kFill);
    d.rc = fltLoadBuffer(stream.data(), uint32_t(stream.size()), d.output.data(), 0, wantedWidth,
                         wantedHeight, 0, 0, 0);
    return d;
}

// Every row fltLoad delivered for the layer the host asked for, by row
// number; preview rows are only counted.
struct FileDecode {
    int32_t rc = 0;
    uint64_t rowBytes = 0;
    std::map<uint32_t, Bytes> rows;
    uint32_t previewRows = 0;
    uint32_t repeatedRows = 0;
    uint32_t paletteCount = 0;
    uint32_t colourCount = 0;
};

// The host side of one fltLoad: the bitmap (first member, so that the row
// callback finds the host through it), its pixel store and the rows.
struct LoadHost {
    HostBitmap bitmap{};
    HostPixelStore store{};
    FileInfo info{};
    LayerSelect select{};
    FileDecode decode;

    static int32_t onRow(FileInfo*, HostBitmap* bitmap, const uint8_t* row, uint32_t flags,
                         uint32_t rowNumber, uint32_t, uint32_t) {
        FileDecode& d = reinterpret_cast<LoadHost*>(bitmap)->decode;
        if ((flags & 3) < 2) {
            d.previewRows += 1;
            return 1;
        }
        Bytes& slot = d.rows[rowNumber];
        if (!slot.empty()) d.repeatedRows += 1;
        slot.assign(row, row + d.rowBytes);
        return 1;
    }
};

// Loads `path` with fltLoad at the wanted size (by default the full size).
inline FileDecode loadFromFile(const std::string& path, int32_t format, uint32_t wantWidth = 0xFFFFFFFFu,
                               uint32_t wantHeight = 0xFFFFFFFFu, int32_t previews = 0) {
    LoadHost host;
    host.bitmap.kernelData = &host.store;
    host.bitmap.width = wantWidth;
    host.bitmap.height = wantHeight;
    host.info.formatCode = format;
    host.select.previewLayers = previews;
    Bytes head = test::readFile(path);
    if (head.size() >= 20)
        host.decode.rowBytes = fuzz::deliveredLayer(fuzz::viewHeader(head.data()), wantHeight).rowBytes;
    LoadRequest request{path.c_str(), &host.bitmap, LoadHost::onRow, 0, &host.info, &host.select};
    host.decode.rc = fltLoad(&request);
    host.decode.paletteCount = host.store.paletteCount;
    host.decode.colourCount = host.bitmap.colourCount;
    return host.decode;
}

// A host for fltSave: the image in a HostPixelStore, the working bitmap, row
// buffer and palette block handed out by SaveBeginCallback, and the number of
// calls of each callback.
struct SaveHost {
    HostBitmap bitmap{};  // first member: the callbacks find the host through it
    HostPixelStore store{};
    HostBitmap working{};
    TestImage image;
    Bytes rowBuffer;
    Bytes paletteBlock;
    int beginCalls = 0;
    int endCalls = 0;
    int fetchCalls = 0;
    int32_t layerSetting = 0;

    explicit SaveHost(const TestImage& im) : image(im) {
        store.pixels = image.pixels.data();
        store.stride = image.stride;
        store.width = image.width;
        store.height = image.height;
        store.bitsPerPixel = image.planes;
        store.orientation = 1;
        bitmap.kernelData = &store;
        bitmap.width = image.width;
        bitmap.height = image.height;
        bitmap.bitsPerPixel = image.planes;
        bitmap.bytesPerLine = image.stride;
        bitmap.orientation = 1;
        bitmap.bitmapFlags = 0x5A;
        working = bitmap;
        rowBuffer.assign(image.stride, 0);
        // Two words, then an entry per pixel value (at least two): a grey ramp.
        uint32_t entries = image.planes <= 8 ? 1u << image.planes : 2u;
        paletteBlock.assign(8 + 4 * size_t(entries), 0);
        for (uint32_t i = 0; i < entries; ++i)
            for (int c = 0; c < 3; ++c) paletteBlock[8 + 4 * i + c] = uint8_t(i * 255 / (entries - 1));
    }
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    static SaveHost& of(HostBitmap* bitmap) { return *reinterpret_cast<SaveHost*>(bitmap); }

    static int32_t onBegin(HostBitmap* bitmap, HostBitmap** working, uint32_t, uint32_t*, uint8_t** rowBuffer,
                           int32_t, uint32_t, uint32_t, uint8_t** paletteBlock) {
        SaveHost& h = of(bitmap);
        h.beginCalls += 1;
        *working = &h.working;
        *rowBuffer = h.rowBuffer.data();
        *paletteBlock = h.paletteBlock.data();
        return 1;
    }
    static int32_t onFetch(HostBitmap* bitmap, HostBitmap*, uint8_t* rowBuffer, uint32_t rowNumber, uint32_t,
                           uint32_t, uint32_t, uint32_t, uint8_t*) {
        SaveHost& h = of(bitmap);
        h.fetchCalls += 1;
        if (rowNumber >= h.image.height) return fltErrInvalidParameter;
        std::memcpy(rowBuffer, h.store.pixels + size_t(rowNumber) * h.store.stride, h.image.stride);
        return 1;
    }
    static int32_t onEnd(HostBitmap* bitmap, HostBitmap**, uint32_t*, uint8_t**, uint8_t**) {
        of(bitmap).endCalls += 1;
        return 1;
    }

    // Saves into `path` as `format` with `layers` resolution layers.
    int32_t save(const std::string& path, int32_t format, int32_t layers) {
        uint32_t wanted[2] = {image.width, image.height};
        SaveRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.bitsPerPixel = image.planes;
        request.formatCode = format;
        request.saveBegin = onBegin;
        request.saveEnd = onEnd;
        request.rowFetch = onFetch;
        request.layerSetting = layers;
        request.wantedSize = wanted;
        int32_t rc = fltSave(&request);
        layerSetting = request.layerSetting;
        return rc;
    }
};

// Runs `call` under the host's memory budget and checks that every block it
// obtained is back afterwards.
template <class Call>
auto withBudget(Call call) {
    hostTestReset();
    hostTestLimitMemory(fuzz::kMemoryBudget);
    auto result = call();
    EXPECT_EQ(hostTestLiveBlocks(), 0u) << "host blocks left allocated";
    hostTestReset();
    return result;
}

// True once the decoder and encoder answer; the suites skip until then.
inline bool codecReady() {
    TestImage image = TestImage::make(8, 8, 1, 2, 1);
    int32_t rc = 0;
    Bytes stream = saveToBuffer(image, &rc);
    if (rc == fltErrUnsupported) return false;
    return loadFromBuffer(stream, 8, 8).rc != fltErrUnsupported;
}

#define SKIP_UNTIL_CODEC()                                                     \
    do {                                                                       \
        if (!::jbig::robustness::codecReady()) GTEST_SKIP() << "codec not built yet"; \
    } while (0)

}  // namespace jbig::robustness
