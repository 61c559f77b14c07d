// The coding core under other coding choices than the module's preset: the
// two-line template, SDRST, fixed AT offsets near and far, an AT hook, Gray-
// coded planes, explicit and single-stripe L0, and prediction options. Every
// stream decodes back to the rows coded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder/byte_sink.h"
#include "encoder/encode_image.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "filter/save_setup.h"
#include "format/bih.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"
#include "support/save_host.h"

namespace jbig {
namespace {

using test::Bytes;
using test::SaveHost;

// A memory save with the given coding choices: header and coded data.
int32_t encodeMemory(const SaveHost& host, const CodingParams& cp, Bytes* stream) {
    const HostPixelStore& s = host.store;
    // A header block with just the fields set-up needs here: width at byte 4, height at byte 8 and
    // bits per pixel at byte 14. One byte is enough for the depth, because the tests pass small
    // counts and the rest of the block is zero.
    uint8_t info[40] = {};
    std::memcpy(info + 4, &s.width, 4);
    std::memcpy(info + 8, &s.height, 4);
    info[14] = uint8_t(s.bitsPerPixel);
    EncoderState st{};
    int32_t r = initEncoderForBuffer(&st, info, &cp);
    // Returning here without clean-up is right: a set-up that fails has already given back what it
    // took, so there is no sink or coder to free.
    if (r != fltSuccess) return r;
    stream->assign(size_t(s.stride) * s.height * 2 + 4096, 0);
    writeBihMemory(stream->data(), bihParamsOf(st));
    // Goes in as the space left after the header and comes back as the number of coded bytes. The
    // sink holds its address from opening to finishing, so it must outlive both calls and is read
    // only after the finish.
    uint32_t room = uint32_t(stream->size() - kBihSize);
    r = sinkOpenMemory(st.sink, stream->data() + kBihSize, &room);
    // encodeRows releases the encoder itself, on success and on error, so releaseEncoder is called
    // only when the sink did not open and no rows were coded. The sink block outlives both paths
    // and is freed below.
    if (r == fltSuccess) r = encodeRows(&st, s.pixels);
    else releaseEncoder(&st);
    const int32_t finish = sinkFinishMemory(st.sink);
    freeBlock(st.sink);
    stream->resize(kBihSize + room);
    // An encoding error takes precedence over the result of finishing the sink, so the tests see
    // the code that stopped the work, such as a hook's own value.
    return r == fltSuccess ? finish : r;
}

// A file save with the given coding choices and no palette comment.
int32_t encodeFile(SaveHost& host, const std::string& path, int32_t layers, const CodingParams& cp) {
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbigPlain, layers, nullptr);
    EncoderState st{};
    int32_t r = initEncoderForFile(&st, &rq, &cp);
    if (r != fltSuccess) return r;
    HostBitmap* working = nullptr;
    uint8_t* rows = nullptr;
    uint8_t* palette = nullptr;
    uint32_t options = rq.optionsWord;
    // Hands out the working bitmap, its rows and the palette through the pointers. From here on
    // there is no early return, so that saveEnd below is reached with the same pointers even when
    // opening, header or coding fails.
    rq.saveBegin(rq.bitmap, &working, rq.bitsPerPixel, &options, &rows, 1, 0, 0, &palette);
    // A one-plane 1-bit bitmap is inverted once by the intake: cancel it.
    st.invertRows = st.P == 1 ? 1 : 0;
    r = sinkOpenFile(&rq, st.sink, path.c_str());
    // The header goes straight to the file handle, so it has to be written after the sink has
    // opened the file and before the first coded byte.
    if (r == fltSuccess) r = writeBihFile(st.sink->handle, bihParamsOf(st));
    if (r == fltSuccess) r = encodeHostBitmap(&st, &rq, working, palette, rows);
    else releaseEncoder(&st);
    const int32_t finish = sinkFinishFile(&rq, st.sink);
    freeBlock(st.sink);
    rq.saveEnd(rq.bitmap, &working, &options, &rows, &palette);
    return r == fltSuccess ? finish : r;
}

// Loaded as format 115: without a palette comment multi-plane files merge as Gray code.
int32_t loadFile(const std::string& path, const Bih& bih, Bytes* rows) {
    // Size and plane count come from the parsed header, not from the host bitmap, so a wrong
    // header shows up as a failed load or as different rows.
    return test::loadRows(path, fmtJbig, bih.XD, bih.YD, bih.P, rows);
}

// One set of coding choices, with the name that SCOPED_TRACE prints when a round trip fails.
struct ParamCase {
    const char* name;
    CodingParams cp;
};

std::vector<ParamCase> paramCases() {
    std::vector<ParamCase> v;
    auto add = [&](const char* name, auto change) {
        // Each case starts from a fresh preset and changes only what its name says, so choices do
        // not carry over from one case to the next.
        CodingParams cp = modulePreset();
        change(cp);
        v.push_back({name, cp});
    };
    add("preset", [](CodingParams&) {});
    add("two-line", [](CodingParams& c) { c.lowTemplate = LowTemplate::twoLine; });
    add("two-line MX 16", [](CodingParams& c) { c.lowTemplate = LowTemplate::twoLine; c.MX = 16; });
    add("sdrst", [](CodingParams& c) { c.stripeEnd = StripeEnd::sdrst; });
    add("sdrst two-line", [](CodingParams& c) { c.stripeEnd = StripeEnd::sdrst; c.lowTemplate = LowTemplate::twoLine; });
    // A fixed offset must lie between the template's minimum and MX. The preset has MX 8 and three
    // lines, whose minimum is 3, so 4 fits; the two-line case below needs at least 5 and takes 6.
    add("fixed 4", [](CodingParams& c) { c.atPolicy = AtPolicy::fixedOffset; c.fixedTx = 4; });
    add("fixed 6 two-line", [](CodingParams& c) {
        c.atPolicy = AtPolicy::fixedOffset; c.fixedTx = 6; c.lowTemplate = LowTemplate::twoLine; });
    // MX is raised together with the offset: 20 is above the preset's 8 and would be refused at
    // set-up.
    add("fixed 20", [](CodingParams& c) { c.atPolicy = AtPolicy::fixedOffset; c.MX = 20; c.fixedTx = 20; });
    add("fixed 25 (read from the line)", [](CodingParams& c) { c.atPolicy = AtPolicy::fixedOffset; c.MX = 25; c.fixedTx = 25; });
    add("MX 0", [](CodingParams& c) { c.MX = 0; });
    add("MX 30", [](CodingParams& c) { c.MX = 30; });
    // The preset turns on all three predictions, 0x10 + 0x08 + 0x04 = 0x1C. This case clears them
    // and the next three set one bit each, so a fault in one prediction is not hidden by the
    // others.
    add("no predictions", [](CodingParams& c) { c.options = 0; });
    add("TPBON only", [](CodingParams& c) { c.options = 0x08; });
    add("TPDON only", [](CodingParams& c) { c.options = 0x10; });
    add("DPON only", [](CodingParams& c) { c.options = 0x04; });
    // The stripe height is given here instead of being derived from the image. With 83 rows and
    // one layer, 5 gives 17 stripes, the last of 3 rows; 1 makes each row its own stripe.
    add("L0 5", [](CodingParams& c) { c.L0 = 5; });
    add("L0 1", [](CodingParams& c) { c.L0 = 1; });
    return v;
}

// Alternates the AT pixel per stripe and checks what the hook is shown.
int32_t alternatingHook(void* context, const AtStripeView* view, AtMove* move) {
    auto* calls = static_cast<uint32_t*>(context);
    ++*calls;
    // A negative return stops the encoding and becomes its result, so -77 or -78 in a failed
    // assertion tells which check broke. The row size is rounded up to whole bytes: 64 pixels give
    // 8, and the 16 of the lowest of three layers give 2.
    if (view->lines == nullptr || view->lineCount == 0 || view->bytesPerLine != (view->width + 7) / 8) return -77;
    // Layer 0 has no layer below it, so lowLines must be null there and must be set in the layers
    // above.
    if ((view->layer == 0) != (view->lowLines == nullptr)) return -78;
    if (view->stripe % 2 == 0) {
        if (view->lineCount < 2) return 0;
        move->line = 1;
        // These are the smallest offsets allowed: 5 for the two-line template, otherwise 3. The
        // two-line choice matters in layer 0 only, so the layers above take 3 under either
        // setting.
        move->tx = view->lowTemplate == LowTemplate::twoLine && view->layer == 0 ? 5 : 3;
        return 1;
    }
    move->line = 0;
    move->tx = 0;
    // Returning 1 applies the move and 0 keeps the pixel where it is. If it is already at its
    // default, no move is asked for.
    return view->currentTx == 0 ? 0 : 1;
}

TEST(EncoderParams, MemoryStreamsDecodeUnderEveryChoice) {
    test::HostControlsGuard guard;
    for (const ParamCase& pc : paramCases()) {
        for (uint32_t P : {1u, 3u}) {
            SCOPED_TRACE(std::string(pc.name) + " P" + std::to_string(P));
            SaveHost host;
            test::initSaveHost(host, 77, 83, P);
            test::fillPattern(host, 12);
            Bytes stream;
            ASSERT_EQ(encodeMemory(host, pc.cp, &stream), fltSuccess);
            const Bytes expected = test::packedRows(host);
            // Filled with 0xEE so that bytes the decoder fails to write do not pass for white
            // pixels.
            Bytes rows(expected.size(), 0xEE);
            ASSERT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows.data(), 0, 77, 83, 0, 0, 0), fltSuccess);
            EXPECT_TRUE(rows == expected);
        }
    }
    // Checked once after all cases: a block leaked by any of the encodes or loads still counts
    // here.
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(EncoderParams, ProgressiveFilesDecodeUnderEveryChoice) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const std::string path = dir.file("p.jbg");
    for (const ParamCase& pc : paramCases()) {
        for (int32_t layers : {1, 2, 3}) {
            SCOPED_TRACE(std::string(pc.name) + " layers " + std::to_string(layers));
            SaveHost host;
            test::initSaveHost(host, 70, 66, 1);
            test::fillPattern(host, 4);
            ASSERT_EQ(encodeFile(host, path, layers, pc.cp), fltSuccess);
            const Bytes file = test::readFile(path);
            const Bih bih = parseBih(file.data());
            // Set-up may lower a layer count that is too high for the image. This makes sure that
            // the 70 x 66 image really was coded with the layers asked for.
            ASSERT_EQ(bih.D + 1, uint32_t(layers));
            Bytes rows;
            ASSERT_EQ(loadFile(path, bih, &rows), fltSuccess);
            EXPECT_TRUE(rows == test::packedRows(host));
        }
    }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(EncoderParams, HookDecidesEveryStripeAndPlane) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const std::string path = dir.file("h.jbg");
    for (LowTemplate t : {LowTemplate::threeLine, LowTemplate::twoLine}) {
        // Counter and parameters are made anew for each template, since the hook adds to the
        // counter through atHookContext and the expected 36 is for one encode.
        uint32_t calls = 0;
        CodingParams cp = modulePreset();
        cp.lowTemplate = t;
        cp.atPolicy = AtPolicy::hook;
        cp.atHook = alternatingHook;
        cp.atHookContext = &calls;
        SaveHost host;
        test::initSaveHost(host, 64, 64, 2);
        test::fillPattern(host, 9);
        ASSERT_EQ(encodeFile(host, path, 3, cp), fltSuccess);
        // 6 stripes x 3 layers x 2 planes.
        EXPECT_EQ(calls, 36u);
        const Bytes file = test::readFile(path);
        size_t moves = 0;
        // Starts behind the 20-byte header, whose fields could hold the same bytes. In coded data
        // a 0xFF is followed by a stuffed zero, so 0xFF 0x06 can only be an AT move marker.
        for (size_t i = 20; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0x06) ++moves;
        EXPECT_EQ(moves, 36u);  // a move in every stripe: to TX, then back to 0
        const Bih bih = parseBih(file.data());
        Bytes rows;
        ASSERT_EQ(loadFile(path, bih, &rows), fltSuccess);
        Bytes expected = test::packedRows(host);
        // Without a palette comment the two planes load as Gray code: decode the
        // plain planes the same way to compare: plane 0 (the low bit l) is
        // taken as the high bit, plane 1 (m) as the Gray bit: value l, l ^ m.
        for (uint8_t& b : expected) {
            uint8_t o = 0;
            for (int px = 0; px < 4; ++px) {
                // Four 2-bit pixels to a byte, the leftmost in the top bits. Values 0, 1, 2, 3
                // become 0, 3, 1, 2: for v = 2, l is 0 and m is 1, which gives (0 << 1) | 1 = 1.
                const uint32_t v = (b >> (6 - 2 * px)) & 3, l = v & 1, m = v >> 1;
                o |= uint8_t(((l << 1) | (l ^ m)) << (6 - 2 * px));
            }
            b = o;
        }
        EXPECT_TRUE(rows == expected);
    }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(EncoderParams, HookFailuresAndRefusedMovesEndTheEncoding) {
    test::HostControlsGuard guard;
    SaveHost host;
    test::initSaveHost(host, 40, 40, 1);
    test::fillPattern(host, 2);
    CodingParams cp = modulePreset();
    cp.atPolicy = AtPolicy::hook;
    // The hook's own negative code must reach the caller unchanged.
    cp.atHook = [](void*, const AtStripeView*, AtMove*) -> int32_t { return -42; };
    Bytes stream;
    EXPECT_EQ(encodeMemory(host, cp, &stream), -42);
    // An offset of 2 lies between the default 0 and the smallest allowed 3, so the move is refused
    // although its line is valid.
    cp.atHook = [](void*, const AtStripeView*, AtMove* m) -> int32_t { m->line = 0; m->tx = 2; return 1; };
    EXPECT_EQ(encodeMemory(host, cp, &stream), fltErrInvalidParameter);
    // Lines count from 0, so lineCount is one past the last. The offset 3 is valid, which leaves
    // the line as the only reason to refuse.
    cp.atHook = [](void*, const AtStripeView* v, AtMove* m) -> int32_t { m->line = v->lineCount; m->tx = 3; return 1; };
    EXPECT_EQ(encodeMemory(host, cp, &stream), fltErrInvalidParameter);
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(EncoderParams, GrayCodedPlanesLoadBackThroughTheGrayMerge) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const std::string path = dir.file("g.jbg");
    // The planes are Gray-coded on saving and merged as Gray code on loading, so the rows must
    // come back unchanged, with no conversion of the expected bytes as in the hook test.
    for (uint32_t P : {2u, 4u, 8u}) {
        for (int32_t layers : {1, 2}) {
            SCOPED_TRACE(std::to_string(P) + " planes, layers " + std::to_string(layers));
            CodingParams cp = modulePreset();
            cp.grayPlanes = true;
            SaveHost host;
            test::initSaveHost(host, 45, 50, P);
            test::fillPattern(host, P);
            ASSERT_EQ(encodeFile(host, path, layers, cp), fltSuccess);
            const Bytes file = test::readFile(path);
            Bytes rows;
            ASSERT_EQ(loadFile(path, parseBih(file.data()), &rows), fltSuccess);
            EXPECT_TRUE(rows == test::packedRows(host));
        }
    }
}

TEST(EncoderParams, SingleStripe) {
    test::HostControlsGuard guard;
    SaveHost host;
    test::initSaveHost(host, 50, 300, 1);
    test::fillPattern(host, 5);
    CodingParams cp = modulePreset();
    // This value asks for one stripe over the whole height instead of a row count. The header must
    // carry it as it is, not the 300 rows it stands for.
    cp.L0 = 0xFFFFFFFF;
    Bytes stream;
    ASSERT_EQ(encodeMemory(host, cp, &stream), fltSuccess);
    EXPECT_EQ(parseBih(stream.data()).L0, 0xFFFFFFFFu);
    size_t ends = 0;
    // Counts the 0xFF 0x02 stripe ends behind the 20-byte header. With one plane and one layer
    // there is one per stripe, so a single one proves that the 300 rows were not split.
    for (size_t i = 20; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0x02) ++ends;
    EXPECT_EQ(ends, 1u);
    // The header test refuses L0 0xFFFFFFFF with a height below 0xFF00, but
    // the memory decoder does not apply it.
    const Bytes expected = test::packedRows(host);
    Bytes rows(expected.size());
    ASSERT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows.data(), 0, 50, 300, 0, 0, 0), fltSuccess);
    EXPECT_TRUE(rows == expected);
}

}  // namespace
}  // namespace jbig
