// A test fixture of the module's file load: a stream written into a fresh
// file, fltLoad of it through the host kernel into a bitmap of a wanted
// size, and every row the row callback saw (number, flags, bytes) kept in
// order. The rows reach the fixture through its bitmap
// (host/module_callbacks.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/module_callbacks.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/temp_dir.h"

namespace jbig::test {

struct LoadedRow {
    uint32_t number, flags;
    std::vector<uint8_t> bytes;
};

struct FileLoad {
    TempDir dir;
    std::string path = dir.file("image.jbg");
    HostPixelStore store{};
    host::HostedBitmap<FileLoad> bitmap;  // bitmapFlags 0x77, which a load clears
    FileInfo info{};
    LayerSelect select{};
    LoadRequest request{};               // user value 0x5EED
    size_t rowBytes;                      // a row of the bitmap's size: P x ceil(width / 8)
    std::vector<LoadedRow> rows;
    int32_t (*answer)(uint32_t number) = nullptr;  // the callback's answer for a row (null: 1)

    // `stream` as a file, loaded as `format` into a width x height bitmap of
    // `planes` planes (the size chooses the layer).
    FileLoad(const std::vector<uint8_t>& stream, int32_t format, uint32_t width, uint32_t height, uint32_t planes);
    FileLoad(const FileLoad&) = delete;
    FileLoad& operator=(const FileLoad&) = delete;

    int32_t load() { return fltLoad(&request); }
    // The rows whose flag value (flags & 3) is `value`, each cut to `bytes`.
    std::vector<uint8_t> joined(uint32_t value = 3, size_t bytes = SIZE_MAX) const;

    int32_t onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t number, uint32_t count, uint32_t user);
};

}  // namespace jbig::test
