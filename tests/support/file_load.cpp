// The file-load fixture: see file_load.h.
#include "support/file_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace jbig::test {

FileLoad::FileLoad(const std::vector<uint8_t>& stream, int32_t format, uint32_t width, uint32_t height,
                   uint32_t planes)
    : rowBytes(size_t(planes) * ((width + 7) / 8)) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    out.close();
    // Checked after close(), so a failure while flushing the last bytes is caught too.
    EXPECT_TRUE(out.good()) << path;
    store.bitsPerPixel = planes;
    // The bitmap and the request point into this object, which is why the fixture cannot be
    // copied.
    bitmap.host = this;
    bitmap.kernelData = &store;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitmapFlags = 0x77;
    info.formatCode = format;
    request = host::loadRequestFor(bitmap, path.c_str(), &info, &select, 0x5EED);
}

int32_t FileLoad::onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t number, uint32_t count,
                        uint32_t user) {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(user, 0x5EEDu);
    // The row is copied and kept before answer is asked, so a row whose answer ends the load is
    // still recorded.
    rows.push_back({number, flags, std::vector<uint8_t>(row, row + rowBytes)});
    return answer ? answer(number) : 1;
}

std::vector<uint8_t> FileLoad::joined(uint32_t value, size_t bytes) const {
    std::vector<uint8_t> all;
    // Rows with another flag value are skipped; the default SIZE_MAX keeps whole rows, since min
    // then picks the row's own size.
    for (const LoadedRow& r : rows)
        if ((r.flags & 3) == value)
            all.insert(all.end(), r.bytes.begin(), r.bytes.begin() + std::ptrdiff_t(std::min(bytes, r.bytes.size())));
    return all;
}

}  // namespace jbig::test
