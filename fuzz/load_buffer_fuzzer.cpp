// Fuzzes the memory decoder: fltLoadBuffer on a stream, with the wanted size
// taken from the input. The output buffer holds exactly the rows of the layer
// the decoder delivers, so AddressSanitizer sees any row written past it; the
// result must be one the entry point documents, and every host block must be
// back when the call returns.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_common.h"

namespace {

using namespace jbig::fuzz;

bool documentedResult(int32_t rc) {
    switch (rc) {
        case fltSuccess:
        case fltStatusMoreData:
        case fltStatusAborted:
        case fltErrNoMemory:
        case fltErrBadFormat:
        case fltErrInvalidParameter:
        case fltErrUnsupported:
        case fltErrBadStream:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParamReader params{data, size};
    uint16_t heightBits = params.u16();
    // 0x8000 stands for the most negative wanted height the call can get.
    int32_t wantedHeight = heightBits == 0x8000 ? INT32_MIN : int32_t(int16_t(heightBits));
    uint32_t wantedWidth = params.u16();
    params.u16();  // intake block size: reserved for the block-wise intake
    const uint8_t* stream = params.rest();
    size_t streamSize = params.restSize();

    // Never null: a layer of zero bytes still gets a valid (empty) buffer.
    std::vector<uint8_t> output(1);
    if (streamSize >= 20) {
        HeaderView h = viewHeader(stream);
        if (!decodeWorkFits(h, streamSize - 20)) return 0;
        uint32_t absHeight = wantedHeight < 0 ? 0u - uint32_t(wantedHeight) : uint32_t(wantedHeight);
        LayerGeometry g = deliveredLayer(h, absHeight);
        uint64_t bytes = g.rowBytes * g.height;
        if (bytes > kOutputBudget) return 0;
        if (bytes > 0) output.resize(size_t(bytes));
    }

    beginInput();
    int32_t rc = fltLoadBuffer(stream, uint32_t(streamSize), output.data(), 0, wantedWidth, wantedHeight, 0, 0, 0);
    endInput("fltLoadBuffer");

    if (!documentedResult(rc)) fail("fltLoadBuffer returned an undocumented result");
    if (streamSize < 20 && rc != fltErrInvalidParameter) fail("a stream under 20 bytes was not refused");
    return 0;
}
