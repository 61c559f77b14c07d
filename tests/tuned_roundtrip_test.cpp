// Streams of the tuned encoder decode through the module's own decoder to
// exactly the pixels saved, over the parameter space (both templates, every
// TX up to MX 127, stripe heights, SDRST, options, plane counts, plain and
// Gray-coded planes, palettes) and over the corpus; and the entry points'
// arguments, results and size queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "format/bih.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "jbig_tuned.h"
#include "support/host_fixtures.h"
#include "support/save_host.h"
#include "tuned_test_images.h"

namespace jbig {
namespace {

using test::TestImage;
using Bytes = std::vector<uint8_t>;

JbigTunedParams defaults() {
    JbigTunedParams p;
    jbigTunedDefaults(&p);
    return p;
}

// The whole stream, or empty with the result in *result.
Bytes encode(const TestImage& im, const JbigTunedParams& p, int32_t* result = nullptr,
             JbigTunedReport* report = nullptr) {
    // The first call passes no output and only fetches the length; the second passes that length
    // as the capacity and fills in the report. If the second length differs from the first, the
    // stream is cleared while *result still says fltSuccess, so callers see it as an empty stream.
    uint32_t length = 0;
    int32_t r = jbigTunedSaveBuffer(im.pixels.data(), im.width, im.height, im.bitsPerPixel, im.stride, &p,
                                    nullptr, &length, nullptr);
    Bytes out;
    if (r == fltSuccess) {
        out.resize(length);
        r = jbigTunedSaveBuffer(im.pixels.data(), im.width, im.height, im.bitsPerPixel, im.stride, &p, out.data(),
                                &length, report);
        if (r != fltSuccess || length != out.size()) out.clear();
    }
    if (result != nullptr) *result = r;
    return out;
}

// The pixels the image holds, in the decoder's row layout: P x ceil(w / 8)
// bytes per row, pixels packed.
Bytes decoderRows(const TestImage& im) {
    // For 77 pixels of 3 bits, 231 bits fill 29 bytes, but a decoder row has 3 x 10 = 30; the last
    // one stays zero from the constructor. The image's own stride padding is not copied.
    const uint32_t rowBytes = im.bitsPerPixel * ((im.width + 7) / 8);
    Bytes out(size_t(rowBytes) * im.height, 0);
    for (uint32_t y = 0; y < im.height; ++y)
        std::memcpy(out.data() + size_t(y) * rowBytes, im.pixels.data() + size_t(y) * im.stride,
                    (uint64_t(im.width) * im.bitsPerPixel + 7) / 8);
    return out;
}

// Decodes with fltLoadBuffer; Gray-coded rows are turned back into values.
::testing::AssertionResult decodesTo(const Bytes& stream, const TestImage& im, bool gray) {
    if (stream.empty()) return ::testing::AssertionFailure() << "no stream";
    const uint32_t rowBytes = im.bitsPerPixel * ((im.width + 7) / 8);
    // A zero fill would let a row the decoder left unwritten pass for a white one; 0xAA makes it
    // differ.
    Bytes rows(size_t(rowBytes) * im.height + 1, 0xAA);
    const int32_t r = fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows.data(), 0, im.width,
                                    int32_t(im.height), 0, 0, 0);
    if (r != fltSuccess) return ::testing::AssertionFailure() << "fltLoadBuffer returned " << r;
    rows.pop_back();
    // Ungraying works in place and has to come before the comparison, because the image holds
    // plain values. The caller says whether it is needed; the stream is not examined for it here.
    if (gray && jbigTunedUngray(rows.data(), im.width, im.height, im.bitsPerPixel, rowBytes) != fltSuccess)
        return ::testing::AssertionFailure() << "ungray refused";
    const Bytes want = decoderRows(im);
    // Whole decoder rows are compared, padding included, so the decoder has to leave the bytes
    // past the last pixel zero, as decoderRows does.
    for (uint32_t y = 0; y < im.height; ++y)
        if (std::memcmp(rows.data() + size_t(y) * rowBytes, want.data() + size_t(y) * rowBytes, rowBytes) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

// Offset of an ATMOVE segment with this TX, or -1.
int64_t findAtMove(const Bytes& s, uint32_t tx) {
    // Starts behind the 20-byte header. The segment is 8 bytes: the FF 06 marker, four bytes for
    // the line where the move takes effect (skipped, as any line will do), then the horizontal and
    // the vertical offset. Writing the bound as i + 8 <= size keeps short streams out of the loop,
    // where size - 8 would wrap around.
    for (size_t i = 20; i + 8 <= s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0x06 && s[i + 6] == tx && s[i + 7] == 0) return int64_t(i);
    return -1;
}

TEST(TunedRoundTrip, EveryTxUpToMx127WithBothTemplates) {
    // Dots every 9 pixels make every offset code something different.
    const TestImage im = test::halftonePage(260, 40, 9, 4);
    for (int32_t tmpl : {jbigTunedTemplateThreeLine, jbigTunedTemplateTwoLine}) {
        // Smaller offsets would land on pixels the template already uses: on the current row the
        // two-line template takes the four to the left, the three-line one takes two.
        // RefusesWhatCannotBeCoded checks that 4 and 2 are turned down.
        const int32_t lowest = tmpl == jbigTunedTemplateTwoLine ? 5 : 3;
        for (int32_t tx = lowest; tx <= 127; ++tx) {
            JbigTunedParams p = defaults();
            p.lowTemplate = tmpl;
            p.maxTx = 127;
            p.atOffset = tx;
            // Odd offsets run with 16-line stripes, even ones with the height left to the encoder,
            // so both ways meet each template within one loop.
            p.stripeLines = tx % 2 ? 16 : 0;
            const Bytes s = encode(im, p);
            ASSERT_TRUE(decodesTo(s, im, false)) << "template " << tmpl << " tx " << tx;
            // Decoding alone would also succeed with another offset, so the stream is searched for
            // the move that was asked for.
            EXPECT_GE(findAtMove(s, uint32_t(tx)), 0) << "template " << tmpl << " tx " << tx;
            EXPECT_EQ(s[16], 127) << "MX in the header";
            // Bit 0x40 of the options byte tells the decoder that the lowest layer uses the
            // two-line template.
            EXPECT_EQ((s[19] & 0x40) != 0, tmpl == jbigTunedTemplateTwoLine);
        }
    }
}

struct SettingCase {
    const char* name;
    int32_t lowTemplate;
    uint32_t maxTx;
    // Either a fixed TX or one of the modes, jbigTunedAtSearch and jbigTunedAtStatistics, in which
    // the encoder picks the offset.
    int32_t atOffset;
    // 0 leaves the height to the encoder; a height above the image's is cut down to it.
    uint32_t stripeLines;
    uint32_t options;
    uint32_t stripeReset;
};

TEST(TunedRoundTrip, SearchAndStripeSettings) {
    const SettingCase cases[] = {
        {"search MX 127", jbigTunedTemplateThreeLine, 127, jbigTunedAtSearch, 0, 0x1C, 0},
        {"search both templates", jbigTunedTemplateAuto, 40, jbigTunedAtSearch, 0, 0x1C, 0},
        {"two-line search, small stripes", jbigTunedTemplateTwoLine, 16, jbigTunedAtSearch, 8, 0x1C, 0},
        {"statistics rule", jbigTunedTemplateThreeLine, 8, jbigTunedAtStatistics, 0, 0x1C, 0},
        {"MX 0", jbigTunedTemplateThreeLine, 0, jbigTunedAtSearch, 0, 0x1C, 0},
        {"two lines per stripe", jbigTunedTemplateThreeLine, 16, jbigTunedAtSearch, 2, 0x1C, 0},
        {"stripe taller than the image", jbigTunedTemplateThreeLine, 16, jbigTunedAtSearch, 60000, 0x1C, 0},
        {"SDRST", jbigTunedTemplateThreeLine, 16, jbigTunedAtSearch, 24, 0x1C, 1},
        {"SDRST two-line", jbigTunedTemplateTwoLine, 16, 8, 10, 0x1C, 1},
        {"no typical prediction", jbigTunedTemplateThreeLine, 16, jbigTunedAtSearch, 0, 0, 0},
    };
    // No width or height here is a multiple of 8, and the heights leave short last stripes: 150
    // lines in stripes of 8 make 18 full ones and one of 6, and 97 lines in stripes of 24 end with
    // a single line.
    const TestImage pages[] = {test::halftonePage(333, 150, 8, 2), test::textLikePage(203, 97, 3)};
    for (const SettingCase& c : cases)
        for (const TestImage& im : pages) {
            JbigTunedParams p = defaults();
            p.lowTemplate = c.lowTemplate;
            p.maxTx = c.maxTx;
            p.atOffset = c.atOffset;
            p.stripeLines = c.stripeLines;
            p.options = c.options;
            p.stripeReset = c.stripeReset;
            JbigTunedReport report{};
            int32_t r = 0;
            const Bytes s = encode(im, p, &r, &report);
            ASSERT_EQ(r, fltSuccess) << c.name;
            EXPECT_TRUE(decodesTo(s, im, false)) << c.name;
            EXPECT_EQ(report.bytes, s.size()) << c.name;
            if (c.stripeLines != 0) {
                // The report gives the height in use, not the one asked for: 60000 on the 150-line
                // page must come back as 150.
                const uint32_t L0 = c.stripeLines < im.height ? c.stripeLines : im.height;
                EXPECT_EQ(report.stripeLines, L0) << c.name;
            }
            // L0 as written: never above the height, so the header test accepts it.
            const uint32_t headerL0 = (uint32_t(s[12]) << 24) | (s[13] << 16) | (s[14] << 8) | s[15];
            EXPECT_LE(headerL0, im.height) << c.name;
            // Bit 0x08 switches typical prediction of the lowest layer. It must reach the header
            // as given: set for 0x1C, clear for 0.
            EXPECT_EQ(s[19] & 0x08, c.options & 0x08) << c.name;
        }
}

TEST(TunedRoundTrip, PlaneCountsPlainAndGray) {
    for (uint32_t P : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 16u})
        for (int32_t gray : {jbigTunedGrayOff, jbigTunedGrayOn, jbigTunedGrayAuto}) {
            // Forced Gray coding is run up to 8 planes only. For 12 and 16 the automatic choice
            // still runs and must settle on plain planes, which the check on P > 8 below expects.
            if (P > 8 && gray == jbigTunedGrayOn) continue;
            // P % 3 adds 0 to 2 bytes of stride: 5 planes give 385 bits, hence 49 bytes and a
            // stride of 51. Taking the row length for the stride would shear the picture and fail
            // the comparison.
            const TestImage im = test::greyPicture(77, 45, P, P, P % 3);  // odd width, padded strides
            JbigTunedParams p = defaults();
            p.grayPlanes = gray;
            JbigTunedReport report{};
            int32_t r = 0;
            const Bytes s = encode(im, p, &r, &report);
            ASSERT_EQ(r, fltSuccess) << "P " << P << " gray " << gray;
            // With the automatic setting only the report tells which coding was chosen, so the
            // report, not the request, decides whether decodesTo undoes Gray coding.
            EXPECT_TRUE(decodesTo(s, im, report.grayPlanes != 0)) << "P " << P << " gray " << gray;
            if (gray == jbigTunedGrayOn) {
                EXPECT_EQ(report.grayPlanes, 1u);
            }
            if (gray == jbigTunedGrayOff || P > 8) {
                EXPECT_EQ(report.grayPlanes, 0u);
            }
            // A palette comment right after the header exactly when the planes
            // are plain and 2 to 8: what tells a loader the merge to use.
            const bool comment = s.size() > 30 && s[20] == 0xFF && s[21] == 0x07 && s[27] == 'J';
            // The marker takes bytes 20 and 21 and the comment's length bytes 22 to 25. Its data
            // begins at 26 with four bytes, the second of them 'J', and the palette entries follow
            // from 30. The size is tested first so that the reads stay within the stream.
            EXPECT_EQ(comment, report.grayPlanes == 0 && P <= 8) << "P " << P << " gray " << gray;
        }
}

TEST(TunedRoundTrip, GrayCodingWinsOnSmoothPictures) {
    const TestImage im = test::greyPicture(256, 128, 8, 9);
    JbigTunedParams p = defaults();
    JbigTunedReport report{};
    const Bytes chosen = encode(im, p, nullptr, &report);
    // Neighbouring values differ in one Gray-coded bit: from 127 to 128 all eight plain planes
    // change, but only one Gray plane. Slow gradients therefore leave fewer edges to code, and the
    // default settings must choose this without being told.
    EXPECT_EQ(report.grayPlanes, 1u);
    p.grayPlanes = jbigTunedGrayOff;
    EXPECT_LT(chosen.size(), encode(im, p).size());
}

// Rows fltLoad delivers for the full-size layer, as format 115.
int32_t loadFile(const std::string& path, const TestImage& im, Bytes* rows, uint32_t* colours) {
    return test::loadRows(path, fmtJbig, im.width, im.height, im.bitsPerPixel, rows, colours);
}

TEST(TunedRoundTrip, FileLoaderPicksTheMergeFromTheComment) {
    // fltLoad with format 115 merges Gray-coded planes for files without a
    // palette comment and plain planes for files with one: both give back
    // the pixel values.
    test::TempDir dir;
    for (int32_t gray : {jbigTunedGrayOn, jbigTunedGrayOff}) {
        const TestImage im = test::greyPicture(64, 40, 6, 1);
        JbigTunedParams p = defaults();
        p.grayPlanes = gray;
        const std::string path = dir.file("g" + std::to_string(gray) + ".jbg");
        ASSERT_EQ(jbigTunedSaveFile(path.c_str(), im.pixels.data(), im.width, im.height, 6, im.stride, &p, nullptr),
                  fltSuccess);
        Bytes rows;
        uint32_t colours = 0;
        ASSERT_EQ(loadFile(path, im, &rows, &colours), fltSuccess) << gray;
        // There is no jbigTunedUngray here, unlike in decodesTo: this loader merges the planes
        // itself, so using one merge for both files would give wrong values for one of them.
        EXPECT_EQ(rows, decoderRows(im)) << gray;
        if (gray == jbigTunedGrayOff) {
            EXPECT_EQ(colours, 64u);  // the grey ramp of the comment
        }
        // The file holds exactly what the memory entry point produces.
        EXPECT_EQ(test::readFile(path), encode(im, p)) << gray;
    }
}

TEST(TunedRoundTrip, SeveralLayersThroughTheFileEntryPoint) {
    test::TempDir dir;
    struct LayerCase {
        uint32_t P, layers;
        int32_t gray, lowTemplate;
    };
    const LayerCase cases[] = {{1, 2, jbigTunedGrayOff, jbigTunedTemplateThreeLine},
                               {1, 4, jbigTunedGrayOff, jbigTunedTemplateTwoLine},
                               {1, 9, jbigTunedGrayOff, jbigTunedTemplateAuto},  // more than the size allows
                               {3, 3, jbigTunedGrayOn, jbigTunedTemplateThreeLine},
                               {4, 2, jbigTunedGrayOff, jbigTunedTemplateThreeLine}};
    for (const LayerCase& c : cases) {
        const TestImage im = c.P == 1 ? test::halftonePage(210, 140, 8, c.layers) : test::greyPicture(150, 90, c.P, 2);
        JbigTunedParams p = defaults();
        p.layers = c.layers;
        p.grayPlanes = c.gray;
        p.lowTemplate = c.lowTemplate;
        // Each case saves over the file of the previous one, so a shorter stream also depends on
        // the old contents being dropped.
        const std::string path = dir.file("layers.jbg");
        JbigTunedReport report{};
        ASSERT_EQ(jbigTunedSaveFile(path.c_str(), im.pixels.data(), im.width, im.height, c.P, im.stride, &p, &report),
                  fltSuccess)
            << c.P << "/" << c.layers;
        const Bytes s = test::readFile(path);
        const uint32_t expectLayers = c.layers < 4 ? c.layers : 4;  // 2^(4 + 3) <= 90 or 140 < 2^(5 + 3)
        // Byte 1 counts the layers above the lowest, so the total is one more. Asking for 9 on the
        // 210 x 140 page must give 4, hence a 3 in this byte, and the report must agree.
        EXPECT_EQ(uint32_t(s[1]) + 1, expectLayers) << c.P << "/" << c.layers;
        EXPECT_EQ(report.layers, expectLayers);
        // OPTIONS (byte 19): DPON is asked for but cleared in layered output.
        EXPECT_EQ(s[19] & 0x1C, 0x18) << c.P << "/" << c.layers;
        EXPECT_EQ(report.bytes, s.size());
        EXPECT_TRUE(decodesTo(s, im, report.grayPlanes != 0)) << c.P << "/" << c.layers;
        Bytes rows;
        uint32_t colours = 0;
        ASSERT_EQ(loadFile(path, im, &rows, &colours), fltSuccess);
        EXPECT_EQ(rows, decoderRows(im)) << c.P << "/" << c.layers;
    }
    // The memory entry point codes one layer only.
    const TestImage im = test::textLikePage(64, 64, 1);
    JbigTunedParams p = defaults();
    p.layers = 2;
    uint32_t length = 0;
    EXPECT_EQ(jbigTunedSaveBuffer(im.pixels.data(), 64, 64, 1, im.stride, &p, nullptr, &length, nullptr),
              fltErrInvalidParameter);
}

TEST(TunedRoundTrip, CallersPaletteIsStored) {
    TestImage im = test::greyPicture(40, 20, 2, 5);
    // Four bytes per entry; the 99 in each fourth byte must not reach the stream.
    const uint8_t palette[3 * 4] = {10, 20, 30, 99, 40, 50, 60, 99, 70, 80, 90, 99};
    JbigTunedParams p = defaults();
    p.palette = palette;
    p.paletteCount = 3;
    JbigTunedReport report{};
    const Bytes s = encode(im, p, nullptr, &report);
    // Ten bytes of comment head and 16 of entries follow the header. This is an assertion because
    // the iterators below would otherwise run past a shorter stream.
    ASSERT_GT(s.size(), 20u + 10 + 16);
    // The Gray setting is left automatic, yet a given palette has to result in plain planes, since
    // only those are stored with a palette comment.
    EXPECT_EQ(report.grayPlanes, 0u);
    const Bytes entries(s.begin() + 30, s.begin() + 46);
    // Two planes have four colours, so the three entries given are filled up with a zero entry,
    // and each fourth byte is stored as 0.
    EXPECT_EQ(entries, (Bytes{10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(decodesTo(s, im, false));
}

TEST(TunedApi, RefusesWhatCannotBeCoded) {
    const TestImage im = test::textLikePage(64, 32, 1);
    struct Bad {
        const char* name;
        // Each change spoils defaults that are otherwise valid for this one-plane image, so a
        // refusal can only come from what the entry names. The lambdas capture nothing, which lets
        // them convert to this plain function pointer.
        void (*change)(JbigTunedParams&);
    };
    const Bad bads[] = {
        {"template 2", [](JbigTunedParams& p) { p.lowTemplate = 2; }},
        {"MX 128", [](JbigTunedParams& p) { p.maxTx = 128; }},
        {"TX above MX", [](JbigTunedParams& p) { p.maxTx = 8, p.atOffset = 9; }},
        {"TX 2", [](JbigTunedParams& p) { p.atOffset = 2; }},
        {"TX 4 with two lines", [](JbigTunedParams& p) { p.lowTemplate = jbigTunedTemplateTwoLine, p.atOffset = 4; }},
        {"AT mode -3", [](JbigTunedParams& p) { p.atOffset = -3; }},
        {"L0 65536", [](JbigTunedParams& p) { p.stripeLines = 65536; }},
        {"option bit 0x40", [](JbigTunedParams& p) { p.options = 0x40; }},
        {"0 layers", [](JbigTunedParams& p) { p.layers = 0; }},
        {"gray 2", [](JbigTunedParams& p) { p.grayPlanes = 2; }},
        {"Gray coding one plane", [](JbigTunedParams& p) { p.grayPlanes = jbigTunedGrayOn; }},
        {"stripe end 3", [](JbigTunedParams& p) { p.stripeReset = 3; }},  // 2: runs for parallel decoding
        {"palette of 3 for one plane", [](JbigTunedParams& p) {
             static const uint8_t e[12] = {};
             p.palette = e, p.paletteCount = 3;
         }},
    };
    for (const Bad& b : bads) {
        JbigTunedParams p = defaults();
        b.change(p);
        uint32_t length = 1000;
        // No output buffer is given, so bad settings have to be refused by the size query already.
        EXPECT_EQ(jbigTunedSaveBuffer(im.pixels.data(), 64, 32, 1, im.stride, &p, nullptr, &length, nullptr),
                  fltErrInvalidParameter)
            << b.name;
    }
    uint32_t length = 0;
    const JbigTunedParams p = defaults();
    const uint8_t* px = im.pixels.data();
    // From here the settings are valid and one call argument at a time is not: null pixels, null
    // length, width 7, height 7, then a stride of 7 where 64 pixels need 8 bytes.
    EXPECT_EQ(jbigTunedSaveBuffer(nullptr, 64, 32, 1, 8, &p, nullptr, &length, nullptr), fltErrInvalidParameter);
    EXPECT_EQ(jbigTunedSaveBuffer(px, 64, 32, 1, 8, &p, nullptr, nullptr, nullptr), fltErrInvalidParameter);
    EXPECT_EQ(jbigTunedSaveBuffer(px, 7, 32, 1, 8, &p, nullptr, &length, nullptr), fltErrInvalidParameter);
    EXPECT_EQ(jbigTunedSaveBuffer(px, 64, 7, 1, 8, &p, nullptr, &length, nullptr), fltErrInvalidParameter);
    EXPECT_EQ(jbigTunedSaveBuffer(px, 64, 32, 1, 7, &p, nullptr, &length, nullptr), fltErrInvalidParameter);
    // 64 pixels of 9 bits need 72 bytes, so a stride of 80 is enough and the depth itself is what
    // gets refused.
    EXPECT_EQ(jbigTunedSaveBuffer(px, 64, 32, 9, 80, &p, nullptr, &length, nullptr), fltErrInvalidParameter);
    EXPECT_EQ(jbigTunedSaveFile(nullptr, px, 64, 32, 1, 8, &p, nullptr), fltErrInvalidParameter);
}

TEST(TunedApi, SizeQueryShortBufferAndDefaults) {
    const TestImage im = test::halftonePage(300, 200, 8, 6);
    uint32_t needed = 0;
    ASSERT_EQ(jbigTunedSaveBuffer(im.pixels.data(), im.width, im.height, 1, im.stride, nullptr, nullptr, &needed,
                                  nullptr),
              fltSuccess);
    // Null params are the defaults.
    EXPECT_EQ(encode(im, defaults()).size(), needed);
    // One byte short: nothing usable, the length needed reported.
    Bytes out(needed - 1, 0x5A);
    // The length goes in as the capacity and comes back as the size needed even though the call
    // fails, so a caller can grow its buffer without a second query.
    uint32_t length = needed - 1;
    EXPECT_EQ(jbigTunedSaveBuffer(im.pixels.data(), im.width, im.height, 1, im.stride, nullptr, out.data(), &length,
                                  nullptr),
              fltErrWrite);
    EXPECT_EQ(length, needed);
    // Exactly enough.
    out.assign(needed, 0);
    length = needed;
    EXPECT_EQ(jbigTunedSaveBuffer(im.pixels.data(), im.width, im.height, 1, im.stride, nullptr, out.data(), &length,
                                  nullptr),
              fltSuccess);
    EXPECT_EQ(length, needed);
    EXPECT_TRUE(decodesTo(out, im, false));
}

TEST(TunedApi, FileErrors) {
    test::TempDir dir;
    const TestImage im = test::textLikePage(64, 32, 1);
    const std::string missing = dir.file("no/such/dir/x.jbg");
    EXPECT_EQ(jbigTunedSaveFile(missing.c_str(), im.pixels.data(), 64, 32, 1, im.stride, nullptr, nullptr),
              fltErrCreate);
    // An older, longer file of the same name is replaced whole.
    const std::string path = dir.file("x.jbg");
    // The raw image is only 256 bytes, so leftovers of this file would show up in the comparison
    // with the memory stream below.
    ASSERT_TRUE(test::writeFile(path, Bytes(100000, 0xEE)));
    ASSERT_EQ(jbigTunedSaveFile(path.c_str(), im.pixels.data(), 64, 32, 1, im.stride, nullptr, nullptr), fltSuccess);
    EXPECT_EQ(test::readFile(path), encode(im, defaults()));
}

TEST(TunedApi, EveryFailedAllocationIsReportedAndReleased) {
    // Memory comes from the host kernel and is all returned, whichever
    // allocation fails: single-layer memory saves with plain-or-Gray
    // estimates, and layered file saves.
    test::TempDir dir;
    const std::string path = dir.file("x.jbg");
    const TestImage grey = test::greyPicture(64, 48, 4, 3);
    const TestImage page = test::halftonePage(96, 64, 8, 2);
    JbigTunedParams layered = defaults();
    layered.layers = 3;
    test::HostControlsGuard guard;
    int32_t a = 0, b = 0;
    // Round n makes the nth allocation of each call fail. The range has to exceed the number of
    // allocations in either call: should the encoder ever make 199 or more, the two checks after
    // the loop fail and the bound must be raised.
    for (uint32_t n = 1; n < 200; ++n) {
        hostTestFailAllocation(n);
        uint32_t length = 0;
        a = jbigTunedSaveBuffer(grey.pixels.data(), grey.width, grey.height, 4, grey.stride, nullptr,
                                              nullptr, &length, nullptr);
        // Switched off again before the checks, so that only allocations inside the call under
        // test are made to fail.
        hostTestFailAllocation(0);
        // Success is allowed in each round because n may lie beyond the last allocation; no other
        // error code may stand in for the lack of memory.
        EXPECT_TRUE(a == fltErrNoMemory || a == fltSuccess) << n << ": " << a;
        // Checked after success as well as failure: a finished call must not keep a block either.
        EXPECT_EQ(hostTestLiveBlocks(), 0u) << n;
        hostTestFailAllocation(n);
        b = jbigTunedSaveFile(path.c_str(), page.pixels.data(), page.width, page.height, 1, page.stride, &layered,
                              nullptr);
        hostTestFailAllocation(0);
        EXPECT_TRUE(b == fltErrNoMemory || b == fltSuccess) << n << ": " << b;
        EXPECT_EQ(hostTestLiveBlocks(), 0u) << n;
    }
    // The last rounds failed no allocation: every one was tried.
    EXPECT_EQ(a, fltSuccess);
    EXPECT_EQ(b, fltSuccess);
}

TEST(TunedApi, ConcurrentEncodingsAreIndependent) {
    const TestImage page = test::halftonePage(400, 300, 8, 12);
    const TestImage grey = test::greyPicture(120, 80, 8, 4);
    // The reference streams are made before the threads start, so they show what one encoding
    // gives with no other beside it.
    const Bytes pageAlone = encode(page, defaults());
    const Bytes greyAlone = encode(grey, defaults());
    // Sized up front: each thread assigns only its own element and the vector does not reallocate
    // while they run. The elements may be read only after the joins below.
    std::vector<Bytes> results(8);
    std::vector<std::thread> threads;
    // t is captured by value since the loop goes on changing it; the images can be captured by
    // reference because the threads are joined before they go out of scope.
    for (uint32_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = encode(t % 2 ? grey : page, defaults()); });
    for (auto& th : threads) th.join();
    for (uint32_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], t % 2 ? greyAlone : pageAlone) << t;
}

TEST(TunedCorpus, RoundTripsAndIsNeverLargerThanTheModulesPreset) {
    const char* files[] = {"page-letter-fax-1728x2156.pbm", "page-a4-300dpi-2480x3508.pbm",
                           "lineart-graph-300dpi.pbm",      "halftone-errordiffusion-1024x1024.pbm",
                           "gray8-photo-1024x768.pgm",      "crop-53x199.pbm"};
    for (const char* name : files) {
        TestImage im;
        ASSERT_TRUE(test::loadPnm(std::string(JBIG_CORPUS_DIR) + "/" + name, &im))
            << "the test corpus is missing from " << JBIG_CORPUS_DIR;
        JbigTunedReport report{};
        int32_t r = 0;
        const Bytes tuned = encode(im, defaults(), &r, &report);
        ASSERT_EQ(r, fltSuccess) << name;
        EXPECT_TRUE(decodesTo(tuned, im, report.grayPlanes != 0)) << name;
        EXPECT_EQ(validateBih(tuned.data()), fltSuccess) << name;  // the file loader's header test

        // The module's own save of the same rows (4-byte aligned, as it reads them).
        const uint32_t stride4 = ((im.bitsPerPixel * im.width + 31) / 32) * 4;
        // A bi-level row of 53 pixels takes 7 bytes in the image and 8 in this aligned copy, where
        // the added byte stays zero. im.stride can be copied whole because loadPnm adds no
        // padding, so it does not exceed stride4.
        Bytes rows(size_t(stride4) * im.height, 0);
        for (uint32_t y = 0; y < im.height; ++y)
            std::memcpy(rows.data() + size_t(y) * stride4, im.pixels.data() + size_t(y) * im.stride, im.stride);
        // A bitmap info header with only the width (offset 4), height (offset 8) and bits per
        // pixel (offset 14) filled in; the rest stays zero. memcpy writes the 4-byte fields in the
        // machine's own byte order.
        uint8_t info[40] = {};
        std::memcpy(info + 4, &im.width, 4);
        std::memcpy(info + 8, &im.height, 4);
        info[14] = uint8_t(im.bitsPerPixel);
        // No size query comes first, so the buffer gets ample room: twice the raw rows, plus 4096
        // bytes for small images such as the one of 53 x 199, whose rows come to 1592 bytes.
        Bytes preset(rows.size() * 2 + 4096);
        // Capacity going in, size of the preset's stream coming out; the comparison below uses the
        // latter.
        uint32_t length = uint32_t(preset.size());
        ASSERT_EQ(fltSaveBuffer(rows.data(), info, preset.data(), &length, 0, 0, 0, 0, 0), fltSuccess) << name;
        EXPECT_LE(tuned.size(), length) << name;
        std::printf("[ sizes    ] %-40s preset %8u tuned %8zu (%.3f)\n", name, length, tuned.size(),
                    double(tuned.size()) / length);
    }
}

TEST(TunedCorpus, HalftonedBoxesOnARealPage) {
    // The A4 page with three grey boxes printed through an 8-pixel
    // clustered-dot screen: the statistics rule keeps the AT pixel where it
    // is, the search moves it for the stripes that cross the boxes.
    TestImage im;
    ASSERT_TRUE(test::loadPnm(std::string(JBIG_CORPUS_DIR) + "/page-a4-300dpi-2480x3508.pbm", &im))
        << "the test corpus is missing from " << JBIG_CORPUS_DIR;
    // Cells of 8 x 8 pixels fill from the centre out: rank of each pixel.
    uint32_t rank[64];
    for (uint32_t i = 0; i < 64; ++i) {
        // Squared distances in doubled coordinates, which stay whole numbers although the centre
        // lies at 3.5: pixel 0 gives 49 + 49 = 98, pixel 27 (column 3, row 3) gives 1 + 1 = 2.
        auto d = [](uint32_t k) { return (int32_t(k % 8) * 2 - 7) * (int32_t(k % 8) * 2 - 7) +
                                         (int32_t(k / 8) * 2 - 7) * (int32_t(k / 8) * 2 - 7); };
        rank[i] = 0;
        // The rank is the number of pixels that come before this one. Breaking ties by index makes
        // all 64 ranks distinct: the four centre pixels 27, 28, 35 and 36 get 0 to 3.
        for (uint32_t j = 0; j < 64; ++j) rank[i] += d(j) < d(i) || (d(j) == d(i) && j < i);
    }
    // Left, top, right and bottom, the last two exclusive, then the number of black pixels per
    // cell: 16, 28 and 8 of 64.
    const uint32_t boxes[3][5] = {{300, 400, 2200, 700, 16}, {300, 1800, 1200, 2300, 28}, {1300, 1800, 2200, 2300, 8}};
    // The place in the cell comes from the page's coordinates, not the box's, so the three boxes
    // share one screen. Only black is written, so strokes already under a box survive.
    for (const auto& b : boxes)
        for (uint32_t y = b[1]; y < b[3]; ++y)
            for (uint32_t x = b[0]; x < b[2]; ++x)
                if (rank[(y % 8) * 8 + x % 8] < b[4]) test::setPixelAt(im, x, y, 1);
    JbigTunedReport report{};
    const Bytes tuned = encode(im, defaults(), nullptr, &report);
    EXPECT_TRUE(decodesTo(tuned, im, false));
    EXPECT_GT(report.atMoves, 0u);
    JbigTunedParams stats = defaults();  // the module's choices
    stats.lowTemplate = jbigTunedTemplateThreeLine;
    stats.maxTx = 8;
    stats.atOffset = jbigTunedAtStatistics;
    stats.stripeLines = 32;
    const Bytes preset = encode(im, stats);
    // Both streams come from the same encoder, so the saving of more than a quarter is due to the
    // settings alone.
    EXPECT_LT(tuned.size(), preset.size() * 3 / 4);
    std::printf("[ sizes    ] A4 page with halftoned boxes: statistics rule %zu, tuned %zu (%.3f)\n", preset.size(),
                tuned.size(), double(tuned.size()) / preset.size());
}

}  // namespace
}  // namespace jbig
