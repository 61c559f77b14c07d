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
#include "../fuzz/file_host.h"
#include "../fuzz/test_image.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace jbig::robustness {

using fuzz::FileDecode;
using fuzz::loadFromFile;
using fuzz::SaveHost;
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
        fuzz::LayerGeometry g = fuzz::deliveredLayer(fuzz::viewHeader(stream.data()), wantedWidth,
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

}  // namespace jbig::robustness
