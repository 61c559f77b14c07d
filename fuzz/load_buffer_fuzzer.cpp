// Fuzzes the memory decoder: fltLoadBuffer on a stream, with the wanted size
// taken from the input. The output buffer holds exactly the rows of the layer
// the decoder delivers, so AddressSanitizer sees any row written past it; the
// result must be one the entry point documents, and every host block must be
// back when the call returns. When the input names an intake block size, the
// same stream is fed to the stream intake once more in blocks of that size:
// where the blocks end (inside a marker, between ESC and STUFF, inside a
// COMMENT) must change neither the result nor a single row. Both decodes
// must stay within the cost budget of their output (checkCost): decisions
// decoded plus bytes allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "filter/entry_rule.h"
#include "filter/load_paths.h"
#include "format/bih.h"
#include "format/markers.h"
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
// `block` bytes instead of pieces of 65535: the same header test and the
// same height (NEWLEN included) before the intake.
int32_t loadInBlocks(const uint8_t* stream, uint32_t size, uint8_t* output, uint32_t wantedWidth,
                     uint32_t wantedHeight, uint32_t block, uint64_t* work) {
    *work = 0;
    if (jbig::validateBih(stream) != fltSuccess) return fltErrBadFormat;
    uint8_t header[20];
    std::memcpy(header, stream, 20);
    uint32_t yd = 0;
    int32_t status = jbig::streamHeightInBuffer(stream, size, &yd);
    if (status != fltSuccess) return status;
    if (yd == 0xFFFFFFFFu) return fltErrBadFormat;
    // A 16-plane stream too short for its palette comment head: refused
    // as every entry point refuses it.
    if (jbig::acceptStreamLength(jbig::parseBih(stream), size) != fltSuccess) return fltErrRead;
    jbig::writeBe32(header + 8, yd);
    jbig::DecoderState st;
    status = jbig::setupDecoder(&st, header, nullptr, wantedWidth, wantedHeight);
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
    *work = st.work;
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
    uint64_t outputPixels = 0;
    uint32_t planes = 1;
    if (streamSize >= 20) {
        // The layer of the height the decode takes (NEWLEN included).
        HeaderView h = viewStream(stream, streamSize);
        LayerGeometry g = deliveredLayer(h, wantedWidth, absHeight);
        uint64_t bytes = g.rowBytes * g.height;
        if (bytes > kOutputBudget || !outputFits(h, g)) return 0;
        if (bytes > 0) output.resize(size_t(bytes));
        outputPixels = uint64_t(g.width) * g.height;
        planes = h.P;
    }

    beginInput();
    uint64_t work = 0;
    int32_t rc = jbig::loadBufferCounted(stream, uint32_t(streamSize), output.data(), wantedWidth, wantedHeight, &work);
    checkCost("fltLoadBuffer", work, outputPixels, planes);
    endInput("fltLoadBuffer");

    // A height left open (0xFFFF or 0xFFFFFFFF) is looked up in the stream's
    // NEWLEN first, with the results of the file paths' scan: 0 without a
    // usable answer, fltErrRead when the data does not reach where the scan
    // starts.
    const bool openHeight = streamSize >= 20 && jbig::heightIsDeferred(viewHeader(stream).YD);
    // A 16-plane stream too short for the palette comment head fltInfo
    // reads is refused as fltInfo refuses it, with fltErrRead.
    const bool shortFlags = streamSize >= 20 && streamSize < 30 && viewHeader(stream).P == 16;
    if (!documentedResult(rc) && !(openHeight && (rc == 0 || rc == fltErrRead)) &&
        !(shortFlags && rc == fltErrRead))
        fail("fltLoadBuffer returned an undocumented result");
    if (streamSize < 20 && rc != fltErrInvalidParameter) fail("a stream under 20 bytes was not refused");
    // JBIG_FUZZ_NO_BLOCKWISE leaves the block-wise run out, to fuzz on past a
    // known difference until it is fixed: "markers" only for streams with a
    // COMMENT, ATMOVE or NEWLEN after the header, any other value always.
    static const char* skip = std::getenv("JBIG_FUZZ_NO_BLOCKWISE");
    if (streamSize < 20 || block == 0) return 0;
    if (skip != nullptr &&
        (std::strcmp(skip, "markers") != 0 || hasFloatingMarker(stream + 20, streamSize - 20)))
        return 0;

    std::vector<uint8_t> blockwise(output.size());
    beginInput();
    uint64_t blockWork = 0;
    int32_t rcBlocks =
        loadInBlocks(stream, uint32_t(streamSize), blockwise.data(), wantedWidth, absHeight, block, &blockWork);
    checkCost("the block-wise intake", blockWork, outputPixels, planes);
    endInput("the block-wise intake");
    if (rcBlocks != rc) fail("feeding in other blocks changed the result");
    if (blockwise != output) fail("feeding in other blocks changed the rows");
    return 0;
}
