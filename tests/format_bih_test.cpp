// The bi-level image header: the module's acceptance test, parsing and
// building the header of an encoding.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "encoder/byte_sink.h"
#include "format/bih.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace {

using jbig::Bih;
using jbig::test::acceptedBih;
using jbig::test::Bytes;
using jbig::test::makeHeader;

// One row of the table below. The test starts from a header that validateBih accepts and edits it
// in two stages, first as fields and then as raw bytes, so a refusal comes from the row's own
// edit.
struct HeaderCase {
    const char* what;
    // Called without a check, so a row that alters no field still needs a lambda with an empty
    // body; a nullptr here would make the call throw std::bad_function_call.
    std::function<void(Bih&)> change;       // applied to the accepted header
    // Needed for what no Bih field can express, such as fill byte 3. A nullptr row becomes an
    // empty std::function, which the test checks for before calling it.
    std::function<void(Bytes&)> patch;      // then to its bytes (may be empty)
    int32_t expected;
};

void setByte(Bytes& b, size_t at, uint8_t v) { b[at] = v; }

// One case per acceptance test, in the order the tests run, each followed by
// the accepted values right next to the refused ones.
const HeaderCase kHeaderCases[] = {
    {"the accepted header", [](Bih&) {}, nullptr, fltSuccess},
    {"1: compound document signature",
     [](Bih&) {},
     [](Bytes& b) {
         // These eight bytes run over the one-byte fields, fill byte 3 and the whole of XD, so
         // they are laid over the finished header instead of being set through fields.
         const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
         for (size_t i = 0; i < 8; ++i) b[i] = sig[i];
     },
     fltErrBadFormat},
    {"2: fill byte 3 set", [](Bih&) {}, [](Bytes& b) { setByte(b, 3, 1); }, fltErrBadFormat},
    {"3: ORDER ILEAVE|SMID accepted", [](Bih& h) { h.ORDER = 0x03; }, nullptr, fltSuccess},
    {"3: ORDER SEQ refused with layers", [](Bih& h) { h.ORDER = 0x04; h.D = 1; }, nullptr, fltErrBadFormat},
    {"3: ORDER HITOLO refused with layers", [](Bih& h) { h.ORDER = 0x08; h.D = 2; h.DL = 1; }, nullptr,
     fltErrBadFormat},
    {"3: ORDER SEQ in a single-layer stream", [](Bih& h) { h.ORDER = 0x06; }, nullptr, fltSuccess},
    {"3: ORDER HITOLO in a single-layer stream", [](Bih& h) { h.ORDER = 0x08; h.D = 3; h.DL = 3; }, nullptr,
     fltSuccess},
    {"3: ORDER upper bits refused", [](Bih& h) { h.ORDER = 0x10; }, nullptr, fltErrBadFormat},
    {"4: OPTIONS bit 7", [](Bih& h) { h.OPTIONS = 0x80; }, nullptr, fltErrBadFormat},
    {"4: every defined OPTIONS bit", [](Bih& h) { h.OPTIONS = 0x7F; }, nullptr, fltSuccess},
    {"5: L0 65536", [](Bih& h) { h.L0 = 65536; }, nullptr, fltErrBadFormat},
    {"5: L0 0x0001FFFF", [](Bih& h) { h.L0 = 0x0001FFFF; }, nullptr, fltErrBadFormat},
    {"6: XD 65536", [](Bih& h) { h.XD = 65536; }, nullptr, fltErrBadFormat},
    {"6: XD 65535", [](Bih& h) { h.XD = 65535; }, nullptr, fltSuccess},
    {"6: XD 0xFFFFFFFF", [](Bih& h) { h.XD = 0xFFFFFFFF; }, nullptr, fltSuccess},
    {"7: YD 0x10000", [](Bih& h) { h.YD = 0x10000; }, nullptr, fltErrBadFormat},
    {"7: YD 0xFFFFFFFF", [](Bih& h) { h.YD = 0xFFFFFFFF; }, nullptr, fltSuccess},
    {"7: YD 0xFFFF", [](Bih& h) { h.YD = 0xFFFF; }, nullptr, fltSuccess},
    {"8: XD 0", [](Bih& h) { h.XD = 0; }, nullptr, fltErrBadFormat},
    {"9: YD 0", [](Bih& h) { h.YD = 0; }, nullptr, fltErrBadFormat},
    {"10: L0 0", [](Bih& h) { h.L0 = 0; }, nullptr, fltErrBadFormat},
    {"11: P 0", [](Bih& h) { h.P = 0; }, nullptr, fltErrBadFormat},
    {"12: D = DL", [](Bih& h) { h.DL = 2; h.D = 2; }, nullptr, fltSuccess},
    {"12: D one below DL", [](Bih& h) { h.DL = 2; h.D = 1; }, nullptr, fltErrBadFormat},
    {"13: YD 200 under L0 256", [](Bih& h) { h.YD = 200; h.L0 = 256; }, nullptr, fltErrBadFormat},
    {"13: YD 300 over L0 256", [](Bih& h) { h.YD = 300; h.L0 = 256; }, nullptr, fltSuccess},
    {"13: YD 100 with L0 128 (both high bytes 0)", [](Bih& h) { h.YD = 100; h.L0 = 128; }, nullptr, fltSuccess},
    {"13: YD 0x300 under L0 0x3FF (only byte 10 against byte 14)", [](Bih& h) { h.YD = 0x0300; h.L0 = 0x03FF; },
     nullptr, fltSuccess},
    {"13: single stripe with small YD (one stripe holds any height)",
     [](Bih& h) { h.L0 = 0xFFFFFFFF; h.YD = 0xFEFF; }, nullptr, fltSuccess},
    {"13: single stripe with YD 1", [](Bih& h) { h.L0 = 0xFFFFFFFF; h.YD = 1; }, nullptr, fltSuccess},
    {"13: single stripe with YD 0xFF00", [](Bih& h) { h.L0 = 0xFFFFFFFF; h.YD = 0xFF00; }, nullptr, fltSuccess},
    {"13: single stripe with YD 0xFFFFFFFF", [](Bih& h) { h.L0 = 0xFFFFFFFF; h.YD = 0xFFFFFFFF; }, nullptr,
     fltSuccess},
    {"14: P 9", [](Bih& h) { h.P = 9; }, nullptr, fltErrBadFormat},
    {"14: P 10", [](Bih& h) { h.P = 10; }, nullptr, fltErrBadFormat},
    {"14: P 11", [](Bih& h) { h.P = 11; }, nullptr, fltErrBadFormat},
    {"14: P 13", [](Bih& h) { h.P = 13; }, nullptr, fltErrBadFormat},
    {"14: P 33", [](Bih& h) { h.P = 33; }, nullptr, fltErrBadFormat},
    {"MY is not tested here", [](Bih& h) { h.MX = 127; h.MY = 9; }, nullptr, fltSuccess},
    {"MX above 127 (no template reaches it)", [](Bih& h) { h.MX = 128; }, nullptr, fltErrBadFormat},
    {"ORDER SMID without ILEAVE", [](Bih& h) { h.ORDER = 1; }, nullptr, fltErrBadFormat},
    {"ORDER ILEAVE SMID", [](Bih& h) { h.ORDER = 3; }, nullptr, fltSuccess},
    {"ORDER SEQ ILEAVE SMID (no such loop order)", [](Bih& h) { h.ORDER = 7; }, nullptr, fltErrBadFormat},
    {"ORDER SEQ SMID", [](Bih& h) { h.ORDER = 5; }, nullptr, fltSuccess},
};

TEST(FormatBih, AcceptanceTestsInOrder) {
    for (const HeaderCase& c : kHeaderCases) {
        // A fresh copy for each row keeps one row's edit from leaking into the next. The field
        // edit must come before makeHeader and the byte patch after it, because makeHeader builds
        // the bytes anew from the fields.
        Bih bih = acceptedBih();
        c.change(bih);
        Bytes bytes = makeHeader(bih);
        if (c.patch) c.patch(bytes);
        // The rows numbered 13 compare single bytes, not whole numbers. YD 200 is 0x00C8 and L0
        // 256 is 0x0100, so 0 against 1 is refused; 0x0300 against 0x03FF compares 3 with 3 and
        // passes, although the height is smaller. L0 0xFFFFFFFF is exempt: YD 0xFEFF passes with
        // 0xFE against 0xFF.
        EXPECT_EQ(jbig::validateBih(bytes.data()), c.expected) << c.what;
    }
}

TEST(FormatBih, EveryAcceptedPlaneCount) {
    // The counter is wider than the field on purpose: a uint8_t would wrap from 255 to 0 and the
    // loop would not end.
    for (uint32_t p = 0; p < 256; ++p) {
        Bih bih = acceptedBih();
        bih.P = uint8_t(p);
        bool accepted = (p >= 1 && p <= 8) || p == 12 || p == 16 || p == 24 || p == 32;
        // The temporary header lives until the validateBih call has returned, which is long enough
        // because only the result code is kept.
        EXPECT_EQ(jbig::validateBih(makeHeader(bih).data()), accepted ? fltSuccess : fltErrBadFormat) << p;
    }
}

TEST(FormatBih, ParseReadsBigEndianFieldsAndSerializeMasksOrderAndOptions) {
    // The four bytes of each 32-bit value differ, so a swapped or shifted byte shows up. ORDER and
    // OPTIONS carry bits that validateBih refuses, yet parseBih must hand them back unchanged, as
    // parsing does no checking.
    const Bih in{1, 3, 8, 0x01020304, 0x0A0B0C0D, 0x11223344, 16, 2, 0xF3, 0xFF};
    const Bytes bytes = makeHeader(in);
    const Bih out = jbig::parseBih(bytes.data());
    EXPECT_EQ(out.DL, 1);
    EXPECT_EQ(out.D, 3);
    EXPECT_EQ(out.P, 8);
    EXPECT_EQ(out.XD, 0x01020304u);
    EXPECT_EQ(out.YD, 0x0A0B0C0Du);
    EXPECT_EQ(out.L0, 0x11223344u);
    EXPECT_EQ(out.MX, 16);
    EXPECT_EQ(out.MY, 2);
    EXPECT_EQ(out.ORDER, 0xF3);
    EXPECT_EQ(out.OPTIONS, 0xFF);

    uint8_t again[jbig::kBihSize];
    jbig::serializeBih(out, again);
    // Only the last two bytes may differ after the round trip: 0xF3 & 0x0F gives 0x03 and 0xFF &
    // 0x7F gives 0x7F.
    Bytes expected = bytes;
    expected[18] = 0x03;
    expected[19] = 0x7F;
    EXPECT_EQ(Bytes(again, again + jbig::kBihSize), expected);
}

// The size is that of the full image, and buildBih halves it h - d times, so h must not be below
// d. The last two values have bits outside the masks 0x0F and 0x7F, which lets the test see that
// buildBih drops them.
jbig::BihParams paramsFor(uint32_t width, uint32_t height, uint8_t d, uint8_t h) {
    return jbig::BihParams{0, d, 1, width, height, h, 128, 8, 0, 0x13, 0xE8};
}

TEST(FormatBih, BuildDerivesTheSizeOfLayerDFromTheDroppedHalvings) {
    uint8_t out[jbig::kBihSize];
    // With d equal to h there is nothing to halve, so the size passes through unchanged.
    jbig::buildBih(paramsFor(1729, 1001, 2, 2), out);
    Bih bih = jbig::parseBih(out);
    EXPECT_EQ(bih.XD, 1729u);
    EXPECT_EQ(bih.YD, 1001u);

    // One halving is left, 3 - 2 = 1, and it rounds up: 1729 / 2 = 864.5 becomes 865 and 1001 / 2
    // = 500.5 becomes 501.
    jbig::buildBih(paramsFor(1729, 1001, 2, 3), out);
    bih = jbig::parseBih(out);
    EXPECT_EQ(bih.XD, 865u);
    EXPECT_EQ(bih.YD, 501u);
    EXPECT_EQ(bih.D, 2);
    EXPECT_EQ(bih.L0, 128u);
    EXPECT_EQ(bih.MX, 8);
    // The array was never initialised, so a zero here has to come from buildBih writing the fill
    // byte itself.
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[18], 0x03);  // ORDER & 0x0F
    EXPECT_EQ(out[19], 0x68);  // OPTIONS & 0x7F

    // The extra byte behind the header is a guard: if writeBihMemory wrote past kBihSize, the 0x5A
    // would be lost.
    uint8_t memory[jbig::kBihSize + 1] = {};
    memory[jbig::kBihSize] = 0x5A;
    EXPECT_EQ(jbig::writeBihMemory(memory, paramsFor(1729, 1001, 2, 3)), fltSuccess);
    EXPECT_EQ(Bytes(memory, memory + jbig::kBihSize), Bytes(out, out + jbig::kBihSize));
    EXPECT_EQ(memory[jbig::kBihSize], 0x5A);
}

TEST(FormatBih, WriteToFileIsOneWriteAndReportsShortWrites) {
    // Declared first and therefore destroyed last, after the file and the directory.
    jbig::test::HostControlsGuard guard;
    jbig::test::TempDir dir;
    const std::string path = dir.file("h.jbg");
    {
        // The inner scope ends the HostFile before the file is read back by its path.
        jbig::test::HostFile f(path, hostOpenReadWriteCreate, hostModeWrite);
        ASSERT_NE(f.handle(), -1);
        EXPECT_EQ(jbig::writeBihFile(f.handle(), paramsFor(64, 64, 0, 0)), fltSuccess);
        // Set only after the first header is written in full, so that the second write stops one
        // byte short of 20.
        hostTestShortWriteAfter(19);
        EXPECT_EQ(jbig::writeBihFile(f.handle(), paramsFor(64, 64, 0, 0)), fltErrWrite);
    }
    const Bytes written = jbig::test::readFile(path);
    // 20 bytes of the first header plus 19 of the second: a failed write leaves its partial bytes
    // in the file. This is an ASSERT because the iterators below need at least 20 bytes.
    ASSERT_EQ(written.size(), 39u);
    uint8_t expected[jbig::kBihSize];
    jbig::buildBih(paramsFor(64, 64, 0, 0), expected);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 20), Bytes(expected, expected + 20));
}

}  // namespace
