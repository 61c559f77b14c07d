// The tuned search and its coding on several threads: for every thread
// count the same choices (the report) and the same bytes as on one thread,
// through the file entry (jbigTunedSaveFileThreads) and the C library's
// tuned encode; bi-level images (AT candidates and templates side by side)
// and images of 2 to 16 planes (planes side by side, the chosen planes
// coded side by side, and with SDRST runs of their stripes too), over the
// search's settings (a height for parallel runs among them) and the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_test_support.h"
#include "jbig_tuned.h"
#include "support/corpus_images.h"
#include "support/host_fixtures.h"

namespace jbig::test {
namespace {

constexpr uint32_t kMostThreads = 8;

struct FileResult {
    int32_t result = 0;
    JbigTunedReport report{};
    Bytes stream;
};

FileResult saveFile(const TempDir& dir, const TestImage& im, const JbigTunedParams& p, uint32_t threads) {
    FileResult out;
    const std::string path = dir.file("t" + std::to_string(threads) + ".jbg");
    out.result = jbigTunedSaveFileThreads(path.c_str(), im.pixels.data(), im.width, im.height, im.bitsPerPixel,
                                          im.stride, &p, &out.report, threads);
    out.stream = readFile(path);
    return out;
}

bool sameReport(const JbigTunedReport& a, const JbigTunedReport& b) {
    return a.bytes == b.bytes && a.lowTemplate == b.lowTemplate && a.maxTx == b.maxTx &&
           a.stripeLines == b.stripeLines && a.stripeCount == b.stripeCount && a.grayPlanes == b.grayPlanes &&
           a.layers == b.layers && a.atMoves == b.atMoves && a.commonTx == b.commonTx;
}

// The C library's parameters for the same tuned choices.
jbig_encode_params libraryParams(const JbigTunedParams& p) {
    jbig_encode_params e;
    jbig_encode_tuned_defaults(&e);
    e.template_lines = p.lowTemplate == jbigTunedTemplateAuto       ? JBIG_TEMPLATE_AUTO
                       : p.lowTemplate == jbigTunedTemplateTwoLine ? JBIG_TEMPLATE_TWO_LINE
                                                                   : JBIG_TEMPLATE_THREE_LINE;
    e.max_tx = p.maxTx;
    e.at_offset = p.atOffset;
    e.stripe_rows = p.stripeLines;
    e.layers = p.layers;
    e.plane_coding = p.grayPlanes;
    // The parallel preset is the library's way to ask for a height for runs.
    e.stripe_reset = p.stripeReset == jbigTunedStripeResetParallel ? 0 : p.stripeReset;
    e.parallel = p.stripeReset == jbigTunedStripeResetParallel ? 1 : 0;
    return e;
}

// Every count from 0 (one per core) to kMostThreads gives the choice and
// the bytes of one thread, through both entries; the stream decodes to the
// image.
void expectAlikeAtEveryCount(const TestImage& im, const JbigTunedParams& p, const std::string& what,
                             bool everyFileCount = true) {
    TempDir dir;
    const FileResult one = saveFile(dir, im, p, 1);
    ASSERT_EQ(one.result, fltSuccess) << what;
    ASSERT_FALSE(one.stream.empty()) << what;
    jbig_encode_params lib = libraryParams(p);
    lib.threads = 1;
    int r = 0;
    const Bytes single = apiEncode(im, &lib, &r);
    ASSERT_EQ(r, JBIG_OK) << what;
    for (uint32_t t = 0; t <= kMostThreads; ++t) {
        if (t == 1) continue;
        if (everyFileCount || t == 0 || t == 3 || t == kMostThreads) {
            const FileResult many = saveFile(dir, im, p, t);
            EXPECT_EQ(many.result, fltSuccess) << what << ", " << t << " threads";
            EXPECT_TRUE(many.stream == one.stream) << what << ", file, " << t << " threads";
            EXPECT_TRUE(sameReport(many.report, one.report)) << what << ", report, " << t << " threads";
        }
        lib.threads = t;
        EXPECT_TRUE(apiEncode(im, &lib, &r) == single) << what << ", library, " << t << " threads";
        EXPECT_EQ(r, JBIG_OK) << what;
    }
    const TestImage back = apiDecode(single, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK) << what;
    EXPECT_TRUE(samePixels(back, im)) << what;
}

TEST(TunedThreads, RandomImagesChooseAndCodeAlike) {
    enum Kind { kNoise, kGrey, kHalftone, kText };
    struct Case {
        uint32_t w, h, P;
        Kind kind;
        int32_t lowTemplate;
        uint32_t maxTx;
        int32_t atOffset;
        uint32_t stripeLines;
        int32_t gray;
        uint32_t reset, layers;
    };
    const int32_t autoT = jbigTunedTemplateAuto, three = jbigTunedTemplateThreeLine, two = jbigTunedTemplateTwoLine;
    const int32_t search = jbigTunedAtSearch, stats = jbigTunedAtStatistics;
    const int32_t grayAuto = jbigTunedGrayAuto, off = jbigTunedGrayOff, on = jbigTunedGrayOn;
    const Case cases[] = {
        // Bi-level: the candidates and both templates side by side.
        {300, 200, 1, kHalftone, autoT, 16, search, 0, off, 0, 1},
        {200, 150, 1, kText, two, 40, search, 16, off, 0, 1},
        {97, 61, 1, kNoise, three, 127, search, 0, off, 1, 1},
        {120, 77, 1, kHalftone, autoT, 16, stats, 0, off, 0, 1},
        {300, 200, 1, kHalftone, autoT, 16, search, 8, off, 1, 1},  // SDRST: runs of stripes side by side
        // Planes: plain or Gray-coded as the quick estimate says, or forced.
        {150, 97, 2, kGrey, autoT, 16, search, 0, grayAuto, 0, 1},
        {77, 50, 3, kNoise, autoT, 127, search, 0, off, 0, 1},
        {64, 45, 5, kGrey, three, 16, 6, 7, on, 1, 1},
        {160, 120, 8, kGrey, autoT, 16, search, 0, grayAuto, 0, 1},
        {130, 90, 8, kNoise, two, 16, search, 9, grayAuto, 0, 1},
        {120, 90, 8, kGrey, autoT, 16, search, 8, grayAuto, 1, 1},
        {96, 80, 8, kGrey, autoT, 16, search, 0, grayAuto, 0, 3},  // progressive: the lowest layer searched
        {50, 37, 12, kGrey, autoT, 16, search, 0, off, 0, 1},
        {40, 30, 16, kNoise, autoT, 8, search, 5, off, 0, 1},
        // Runs for parallel decoding: a page tall enough gets the search's
        // height among those that give 8 to 10 runs; planes get equal runs.
        {400, 1700, 1, kText, autoT, 16, search, 0, off, jbigTunedStripeResetParallel, 1},
        {120, 90, 8, kGrey, autoT, 16, search, 0, grayAuto, jbigTunedStripeResetParallel, 1},
    };
    uint32_t seed = 3;
    for (const Case& c : cases) {
        TestImage im;
        switch (c.kind) {
            case kNoise: im = noiseImage(c.w, c.h, c.P, seed); break;
            case kGrey: im = greyPicture(c.w, c.h, c.P, seed); break;
            case kHalftone: im = halftonePage(c.w, c.h, 6, seed); break;
            case kText: im = textLikePage(c.w, c.h, seed); break;
        }
        ++seed;
        JbigTunedParams p;
        jbigTunedDefaults(&p);
        p.lowTemplate = c.lowTemplate;
        p.maxTx = c.maxTx;
        p.atOffset = c.atOffset;
        p.stripeLines = c.stripeLines;
        p.grayPlanes = c.gray;
        p.stripeReset = c.reset;
        p.layers = c.layers;
        expectAlikeAtEveryCount(im, p,
                                std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.P) +
                                    ", case " + std::to_string(&c - cases));
    }
}

TEST(TunedThreadsCorpus, CorpusChoosesAndCodesAlike) {
    const std::vector<std::string> names = corpusImages();
    if (names.empty()) GTEST_SKIP() << "no sample corpus at " << JBIG_CORPUS_DIR;
    for (const std::string& name : names) {
        TestImage im;
        ASSERT_TRUE(loadPnm(std::string(JBIG_CORPUS_DIR) + "/" + name, &im)) << name;
        JbigTunedParams p;
        jbigTunedDefaults(&p);
        expectAlikeAtEveryCount(im, p, name, false);
        if (name.rfind("page-", 0) != 0) continue;
        p.stripeReset = jbigTunedStripeResetParallel;
        expectAlikeAtEveryCount(im, p, name + ", parallel", false);
    }
}

}  // namespace
}  // namespace jbig::test
