// Fuzzes the memory decoder: fltLoadBuffer on a stream, with the wanted size
// taken from the input. The output buffer holds exactly the rows of the layer
// the decoder delivers, so AddressSanitizer sees any row written past it; the
// result must be one the entry point documents, and every host block must be
// back when the call returns. When the input names an intake block size, the
// same stream is fed to the stream intake once more in blocks of that size:
// where the blocks end (inside a marker, between ESC and STUFF, inside a
// COMMENT) must change neither the result nor a single row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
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

// The memory decode of fltLoadBuffer with the stream cut into blocks of
// `block` bytes instead of pieces of 65535.
int32_t loadInBlocks(const uint8_t* stream, uint32_t size, uint8_t* output, uint32_t wantedWidth,
                     uint32_t wantedHeight, uint32_t block) {
    jbig::DecoderState st;
    int32_t status = jbig::setupDecoder(&st, stream, nullptr, wantedWidth, wantedHeight);
    if (status < 1) return status;
    const jbig::StripeRoutine routine = st.D == 0 ? jbig::decodeStripeFast : jbig::decodeStripeLayered;
    const uint8_t* data = stream + 20;
    uint32_t left = size - 20;
    do {
        uint32_t piece = left < block ? left : block;
        uint16_t consumed = 0;
        status = jbig::feedDecoder(&st, data, piece, &consumed, nullptr, output, routine);
        while (status == jbig::kStatusMoreData && consumed < piece)
            status = jbig::feedDecoder(&st, data, piece, &consumed, nullptr, output, routine);
        data += piece;
        left -= piece;
    } while (status == jbig::kStatusMoreData && left > 0);
    jbig::releaseDecoder(&st);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParamReader params{data, size};
    uint16_t heightBits = params.u16();
    // 0x8000 stands for the most negative wanted height the call can get.
    int32_t wantedHeight = heightBits == 0x8000 ? INT32_MIN : int32_t(int16_t(heightBits));
    uint32_t wantedWidth = params.u16();
    uint32_t block = params.u16() % 2048;  // 0: no block-wise run
    const uint8_t* stream = params.rest();
    size_t streamSize = params.restSize();

    // Never null: a layer of zero bytes still gets a valid (empty) buffer.
    std::vector<uint8_t> output(1);
    uint32_t absHeight = wantedHeight < 0 ? 0u - uint32_t(wantedHeight) : uint32_t(wantedHeight);
    if (streamSize >= 20) {
        HeaderView h = viewHeader(stream);
        if (!decodeWorkFits(h, streamSize - 20)) return 0;
        LayerGeometry g = deliveredLayer(h, wantedWidth, absHeight);
        uint64_t bytes = g.rowBytes * g.height;
        if (bytes > kOutputBudget) return 0;
        if (bytes > 0) output.resize(size_t(bytes));
    }

    beginInput();
    int32_t rc = fltLoadBuffer(stream, uint32_t(streamSize), output.data(), 0, wantedWidth, wantedHeight, 0, 0, 0);
    endInput("fltLoadBuffer");

    // A height left open is looked up in the stream's NEWLEN first, with the
    // results of the file paths' scan: 0 without a usable answer, fltErrRead
    // when the data does not reach where the scan starts.
    const bool openHeight = streamSize >= 20 && viewHeader(stream).YD == 0xFFFFFFFFu;
    if (!documentedResult(rc) && !(openHeight && (rc == 0 || rc == fltErrRead)))
        fail("fltLoadBuffer returned an undocumented result");
    if (streamSize < 20 && rc != fltErrInvalidParameter) fail("a stream under 20 bytes was not refused");
    // JBIG_FUZZ_NO_BLOCKWISE leaves the block-wise run out, to fuzz on past a
    // known difference until it is fixed: "markers" only for streams with a
    // COMMENT, ATMOVE or NEWLEN after the header, any other value always.
    static const char* skip = std::getenv("JBIG_FUZZ_NO_BLOCKWISE");
    // The intake alone cannot resolve an open height: nothing to compare.
    if (streamSize < 20 || block == 0 || openHeight) return 0;
    if (skip != nullptr &&
        (std::strcmp(skip, "markers") != 0 || hasFloatingMarker(stream + 20, streamSize - 20)))
        return 0;

    std::vector<uint8_t> blockwise(output.size());
    beginInput();
    int32_t rcBlocks = loadInBlocks(stream, uint32_t(streamSize), blockwise.data(), wantedWidth, absHeight, block);
    endInput("the block-wise intake");
    if (rcBlocks != rc) fail("feeding in other blocks changed the result");
    if (blockwise != output) fail("feeding in other blocks changed the rows");
    return 0;
}
