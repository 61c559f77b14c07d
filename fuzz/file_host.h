// The host side of the file entry points for the fuzz harnesses and the
// robustness tests: a load host that collects the delivered rows, and a save
// host that serves a TestImage's rows through the save callbacks and counts
// every call.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "test_image.h"

namespace jbig::fuzz {

// The first 20 bytes of a file, or fewer when it is shorter.
inline std::vector<uint8_t> readHead(const std::string& path) {
    std::vector<uint8_t> head(20);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), 20);
    head.resize(size_t(in.gcount()));
    return head;
}

// Every row fltLoad delivered for the layer the host asked for, by row
// number; preview rows are only counted.
struct FileDecode {
    int32_t rc = 0;
    uint64_t rowBytes = 0;
    std::map<uint32_t, std::vector<uint8_t>> rows;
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
        std::vector<uint8_t>& slot = d.rows[rowNumber];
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
    std::vector<uint8_t> head = readHead(path);
    if (head.size() >= 20)
        host.decode.rowBytes = deliveredLayer(viewHeader(head.data()), wantWidth, wantHeight).rowBytes;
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
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> paletteBlock;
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

}  // namespace jbig::fuzz
