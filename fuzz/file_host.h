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
#include "host/module_callbacks.h"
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

// The host side of one fltLoad of a file at a wanted size (0xFFFFFFFF: the
// full size): the bitmap, its pixel store and the rows.
struct LoadHost {
    std::string path;
    host::HostedBitmap<LoadHost> bitmap;
    HostPixelStore store{};
    FileInfo info{};
    LayerSelect select{};
    FileDecode decode;

    LoadHost(const std::string& file, int32_t format, uint32_t wantWidth, uint32_t wantHeight, int32_t previews)
        : path(file) {
        bitmap.host = this;
        bitmap.kernelData = &store;
        bitmap.width = wantWidth;
        bitmap.height = wantHeight;
        info.formatCode = format;
        select.previewLayers = previews;
        std::vector<uint8_t> head = readHead(path);
        if (head.size() >= 20) decode.rowBytes = deliveredLayer(viewHeader(head.data()), wantWidth, wantHeight).rowBytes;
    }
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    LoadRequest request() { return host::loadRequestFor(bitmap, path.c_str(), &info, &select); }

    int32_t onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t rowNumber, uint32_t, uint32_t) {
        if ((flags & 3) < 2) {
            decode.previewRows += 1;
            return 1;
        }
        std::vector<uint8_t>& slot = decode.rows[rowNumber];
        if (!slot.empty()) decode.repeatedRows += 1;
        slot.assign(row, row + decode.rowBytes);
        return 1;
    }
};

// Loads `path` with fltLoad at the wanted size (by default the full size).
inline FileDecode loadFromFile(const std::string& path, int32_t format, uint32_t wantWidth = 0xFFFFFFFFu,
                               uint32_t wantHeight = 0xFFFFFFFFu, int32_t previews = 0) {
    LoadHost host(path, format, wantWidth, wantHeight, previews);
    LoadRequest request = host.request();
    host.decode.rc = fltLoad(&request);
    host.decode.paletteCount = host.store.paletteCount;
    host.decode.colourCount = host.bitmap.colourCount;
    return host.decode;
}

// A host for fltSave: the image in a HostPixelStore, the working bitmap, row
// buffer and palette block handed out by SaveBeginCallback, and the number of
// calls of each callback.
struct SaveHost {
    host::HostedBitmap<SaveHost> bitmap;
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
        host::initPixelStore(store, image.pixels.data(), image.stride, image.width, image.height, image.planes);
        host::initHostBitmap(bitmap, &store, image.width, image.height, image.planes, image.stride);
        bitmap.bitmapFlags = 0x5A;
        bitmap.host = this;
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

    int32_t onSaveBegin(HostBitmap** workingBitmap, uint32_t, uint32_t*, uint8_t** rows, int32_t, uint32_t, uint32_t,
                        uint8_t** palette) {
        beginCalls += 1;
        *workingBitmap = &working;
        *rows = rowBuffer.data();
        *palette = paletteBlock.data();
        return 1;
    }
    int32_t onRowFetch(HostBitmap*, uint8_t* rows, uint32_t rowNumber, uint32_t, uint32_t, uint32_t, uint32_t,
                       uint8_t*) {
        fetchCalls += 1;
        if (rowNumber >= image.height) return fltErrInvalidParameter;
        std::memcpy(rows, store.pixels + size_t(rowNumber) * store.stride, image.stride);
        return 1;
    }
    int32_t onSaveEnd(HostBitmap**, uint32_t*, uint8_t**, uint8_t**) {
        endCalls += 1;
        return 1;
    }

    // Saves into `path` as `format` with `layers` resolution layers.
    int32_t save(const std::string& path, int32_t format, int32_t layers) {
        uint32_t wanted[2] = {image.width, image.height};
        SaveRequest request = host::saveRequestFor(bitmap, path.c_str(), image.planes, format);
        request.layerSetting = layers;
        request.wantedSize = wanted;
        int32_t rc = fltSave(&request);
        layerSetting = request.layerSetting;
        return rc;
    }
};

}  // namespace jbig::fuzz
