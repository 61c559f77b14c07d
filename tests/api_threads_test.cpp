// The threads option of the C library: every thread count gives the bytes of
// the single-threaded encode and the rows and results of the single-threaded
// decode, for the corpus, random multi-plane images, every ORDER (streams of
// the test writer, with ATMOVE, COMMENT, NEWLEN, ABORT and cut streams),
// streams pushed in pieces, pull mode and a row callback that stops.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "api_test_support.h"
#include "format/bih.h"
#include "format/parallel_stripes.h"
#include "parallel/worker_pool.h"
#include "support/corpus_images.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

constexpr uint32_t kMostThreads = 8;

jbig_encode_params encodeParams(uint32_t threads) {
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    p.threads = threads;
    return p;
}

jbig_decode_options decodeOptions(uint32_t threads) {
    jbig_decode_options o;
    jbig_decode_defaults(&o);
    o.threads = threads;
    return o;
}

struct Delivered {
    int pushResult = JBIG_OK;
    int finishResult = JBIG_OK;
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> bytes;
    int stopAt = -1;
    bool operator==(const Delivered& o) const {
        return pushResult == o.pushResult && finishResult == o.finishResult && numbers == o.numbers &&
               bytes == o.bytes;
    }
};

int keepRow(void* user, uint32_t row, const uint8_t* pixels, size_t rowBytes) {
    auto* d = static_cast<Delivered*>(user);
    d->numbers.push_back(row);
    d->bytes.insert(d->bytes.end(), pixels, pixels + rowBytes);
    return int(row) == d->stopAt ? 1 : 0;
}

// Streams the bytes in pieces of `piece` bytes through a row callback.
Delivered streamDecode(const std::vector<uint8_t>& stream, uint32_t threads, size_t piece, int stopAt = -1,
                       uint32_t layer = JBIG_LAYER_FULL) {
    Delivered d;
    d.stopAt = stopAt;
    jbig_decode_options o = decodeOptions(threads);
    o.layer = layer;
    jbig_decoder* dec = nullptr;
    EXPECT_EQ(jbig_decoder_create(&dec, &o, keepRow, &d), JBIG_OK);
    for (size_t at = 0; at < stream.size() && d.pushResult == JBIG_OK; at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        d.pushResult = jbig_decoder_push(dec, stream.data() + at, n, nullptr);
    }
    d.finishResult = jbig_decoder_finish(dec);
    jbig_decoder_destroy(dec);
    return d;
}

// Pull mode: rows read after every push.
Delivered pullDecode(const std::vector<uint8_t>& stream, uint32_t threads, size_t piece) {
    Delivered d;
    jbig_decode_options o = decodeOptions(threads);
    jbig_decoder* dec = nullptr;
    EXPECT_EQ(jbig_decoder_create(&dec, &o, nullptr, nullptr), JBIG_OK);
    auto drain = [&] {
        jbig_image image;
        if (jbig_decoder_info(dec, nullptr, &image) != JBIG_OK) return;
        std::vector<uint8_t> row(image.row_bytes);
        uint32_t got = 0, first = 0;
        while (jbig_decoder_read_rows(dec, row.data(), row.size(), 0, 1, &got, &first) == JBIG_OK && got == 1) {
            d.numbers.push_back(first);
            d.bytes.insert(d.bytes.end(), row.begin(), row.end());
        }
    };
    for (size_t at = 0; at < stream.size() && d.pushResult == JBIG_OK; at += piece) {
        d.pushResult = jbig_decoder_push(dec, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
        drain();
    }
    d.finishResult = jbig_decoder_finish(dec);
    drain();
    jbig_decoder_destroy(dec);
    return d;
}

struct OneCall {
    int result;
    TestImage image;
    uint32_t rowsDelivered = 0;
};

OneCall oneCallDecode(const std::vector<uint8_t>& stream, uint32_t threads) {
    jbig_decode_options o = decodeOptions(threads);
    OneCall c;
    o.rows_delivered = &c.rowsDelivered;
    c.image = apiDecode(stream, &o, &c.result);
    return c;
}

// Every thread count decodes the stream as one thread does: one call, in
// pieces through the callback, and pulled.
void expectSameDecodes(const std::vector<uint8_t>& stream, const std::string& what) {
    const OneCall one = oneCallDecode(stream, 1);
    const Delivered streamed = streamDecode(stream, 1, 997);
    const Delivered pulled = pullDecode(stream, 1, 4096);
    for (uint32_t t = 2; t <= kMostThreads; ++t) {
        const OneCall many = oneCallDecode(stream, t);
        EXPECT_EQ(many.result, one.result) << what << ", " << t << " threads";
        EXPECT_EQ(many.rowsDelivered, one.rowsDelivered) << what << ", " << t << " threads";
        EXPECT_TRUE(many.image.pixels == one.image.pixels) << what << ", " << t << " threads";
        EXPECT_TRUE(streamDecode(stream, t, 997) == streamed) << what << ", " << t << " threads, in pieces";
        EXPECT_TRUE(pullDecode(stream, t, 4096) == pulled) << what << ", " << t << " threads, pulled";
    }
}

void expectSameEncodes(const TestImage& im, jbig_encode_params params, const std::string& what) {
    params.threads = 1;
    int r = 0;
    const std::vector<uint8_t> single = apiEncode(im, &params, &r);
    ASSERT_EQ(r, JBIG_OK) << what;
    for (uint32_t t = 0; t <= kMostThreads; ++t) {
        if (t == 1) continue;
        params.threads = t;
        EXPECT_TRUE(apiEncode(im, &params, &r) == single) << what << ", " << t << " threads";
        EXPECT_EQ(r, JBIG_OK);
    }
    const OneCall back = oneCallDecode(single, 4);
    ASSERT_EQ(back.result, JBIG_OK) << what;
    EXPECT_TRUE(samePixels(back.image, im)) << what;
}

// The streaming encoder's bytes for the image pushed in pieces that end
// inside stripes and pieces that bring several whole ones (height as given:
// the image's or JBIG_HEIGHT_UNKNOWN).
std::vector<uint8_t> encodeInPushes(const TestImage& im, uint32_t height, const jbig_encode_params& params) {
    std::vector<uint8_t> out;
    jbig_encoder* e = nullptr;
    auto collect = [](void* user, const void* bytes, size_t size) {
        auto* v = static_cast<std::vector<uint8_t>*>(user);
        v->insert(v->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return 0;
    };
    EXPECT_EQ(jbig_encoder_create(&e, im.width, height, im.bitsPerPixel, &params, collect, &out), JBIG_OK);
    if (e == nullptr) return out;
    const uint32_t pushes[] = {5, 19, 1, 30, 2};
    for (uint32_t y = 0, k = 0; y < im.height; y += pushes[k % 5], ++k)
        EXPECT_EQ(jbig_encoder_push_rows(e, im.pixels.data() + size_t(y) * im.stride, im.stride,
                                         std::min(pushes[k % 5], im.height - y)),
                  JBIG_OK);
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_OK);
    jbig_encoder_destroy(e);
    return out;
}

TEST(ApiThreads, ThreadCountsResolve) {
    EXPECT_GE(availableCores(), 1u);
    EXPECT_EQ(resolveThreadCount(0), availableCores() > kMaxWorkerThreads ? kMaxWorkerThreads : availableCores());
    EXPECT_EQ(resolveThreadCount(3), 3u);
    EXPECT_EQ(resolveThreadCount(100000), kMaxWorkerThreads);
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    EXPECT_EQ(p.threads, 1u);
    jbig_decode_options o;
    jbig_decode_defaults(&o);
    EXPECT_EQ(o.threads, 1u);
}

TEST(ApiThreads, WorkerPoolRunsEveryTaskOnce) {
    for (uint32_t threads : {1u, 2u, 5u, 16u}) {
        WorkerPool* pool = createWorkerPool(threads);
        for (uint32_t count : {0u, 1u, 3u, 100u}) {
            std::vector<uint32_t> seen(count, 0);
            runWorkerTasks(pool, count, [](void* c, uint32_t i) { (*static_cast<std::vector<uint32_t>*>(c))[i] += 1; },
                           &seen);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), int64_t(count)) << threads << " threads";
        }
        destroyWorkerPool(pool);
    }
}

// Random and smooth multi-plane images of the plane counts the encoders take,
// with stripe heights that leave a short last stripe, SDRST and an open height.
TEST(ApiThreads, RandomMultiPlaneImagesCodeAlikeAtEveryThreadCount) {
    struct Case {
        uint32_t w, h, P, L0, reset, layers;
        bool gray, smooth;
    };
    const Case cases[] = {
        {37, 29, 2, 4, 0, 1, false, false},  {64, 50, 3, 7, 1, 1, true, false},
        {120, 90, 8, 0, 0, 1, false, true},  {120, 90, 8, 0, 0, 1, true, true},
        {33, 40, 12, 9, 0, 1, false, true},  {17, 21, 16, 5, 1, 1, true, false},
        {25, 19, 24, 1, 0, 1, false, false}, {9, 9, 32, 3, 0, 1, false, false},
        {96, 80, 4, 8, 0, 3, false, true},   {80, 64, 5, 6, 1, 2, true, true},
        {150, 140, 8, 2, 1, 4, true, true},  {170, 130, 3, 0, 0, 5, false, false},
        {140, 133, 1, 1, 0, 3, false, false}, {131, 129, 2, 0xFFFFFFFFu, 0, 2, false, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const TestImage im = c.smooth ? greyPicture(c.w, c.h, c.P, seed) : noiseImage(c.w, c.h, c.P, seed);
        ++seed;
        jbig_encode_params params = encodeParams(1);
        params.stripe_rows = c.L0;
        params.stripe_reset = c.reset;
        params.layers = c.layers;
        params.plane_coding = c.gray ? JBIG_PLANES_GRAY : JBIG_PLANES_PLAIN;
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.P);
        expectSameEncodes(im, params, what);
        int r = 0;
        const std::vector<uint8_t> stream = apiEncode(im, &params, &r);
        ASSERT_EQ(r, JBIG_OK);
        expectSameDecodes(stream, what);
        // Cut streams: the same rows and the same result.
        for (size_t cut : {size_t(25), stream.size() / 3, stream.size() - 1})
            expectSameDecodes(std::vector<uint8_t>(stream.begin(), stream.begin() + cut), what + " cut");
    }
}

// The tuned search with its planes side by side makes the same choices: the
// same bytes for every thread count, plain and Gray-coded planes, both
// templates, a fixed stripe height.
TEST(ApiThreads, TunedSearchChoosesAlikeAtEveryThreadCount) {
    struct Case {
        uint32_t P;
        int32_t plane_coding;
        int32_t template_lines;
        uint32_t stripe_rows;
    };
    const Case cases[] = {{8, JBIG_PLANES_AUTO, JBIG_TEMPLATE_AUTO, JBIG_STRIPE_ROWS_AUTO},
                          {4, JBIG_PLANES_GRAY, JBIG_TEMPLATE_TWO_LINE, 16},
                          {3, JBIG_PLANES_PLAIN, JBIG_TEMPLATE_AUTO, JBIG_STRIPE_ROWS_AUTO}};
    for (const Case& c : cases) {
        const TestImage im = greyPicture(150, 97, c.P, 40 + c.P);
        jbig_encode_params params;
        jbig_encode_tuned_defaults(&params);
        params.plane_coding = c.plane_coding;
        params.template_lines = c.template_lines;
        params.stripe_rows = c.stripe_rows;
        expectSameEncodes(im, params, "tuned, " + std::to_string(c.P) + " planes");
    }
}

TEST(ApiThreads, StreamingEncoderWithOpenHeightCodesAlike) {
    const TestImage im = greyPicture(70, 45, 6, 9);
    std::vector<uint8_t> outputs[3];
    const uint32_t counts[3] = {1, 3, 0};
    for (int i = 0; i < 3; ++i) {
        jbig_encode_params params = encodeParams(counts[i]);
        params.stripe_rows = 8;
        outputs[i] = encodeInPushes(im, JBIG_HEIGHT_UNKNOWN, params);
    }
    EXPECT_TRUE(outputs[1] == outputs[0]);
    EXPECT_TRUE(outputs[2] == outputs[0]);
    expectSameDecodes(outputs[0], "open height");
}

TEST(ApiThreads, EveryOrderDecodesAlike) {
    const PixelImage img = structuredImage(48, 40, 3, 5);
    for (uint8_t order : {0, 2, 3, 4, 5, 6}) {
        for (uint8_t D : {0, 2}) {
            StreamSpec spec;
            spec.L0 = 3;
            spec.D = D;
            spec.ORDER = order;
            spec.OPTIONS = uint8_t(kOptTpbOn | (D > 0 ? kOptTpdOn | kOptDpOn : 0));
            // (SDRST with deterministic prediction: the test writer cannot code it exactly.)
            if (D == 0) spec.sdrst = [](const Entity& e) { return e.stripe == 1; };
            spec.atMoves.push_back(AtMove{{1, 0, 1}, 2, 5});
            spec.inserts.push_back(Insert{4, commentSegment({1, 2, 3, 0xFF, 0x02})});
            const std::vector<uint8_t> stream = writeStream(spec, img);
            const std::string what = "ORDER " + std::to_string(order) + " D " + std::to_string(D);
            expectSameDecodes(stream, what);
            for (uint32_t layer = 0; D > 0 && layer <= D; ++layer) {
                for (uint32_t t : {2u, 5u}) {
                    EXPECT_TRUE(streamDecode(stream, t, 61, -1, layer) == streamDecode(stream, 1, 61, -1, layer))
                        << what << " layer " << layer;
                }
            }
            // A callback that stops.
            EXPECT_TRUE(streamDecode(stream, 3, 100, 17) == streamDecode(stream, 1, 100, 17)) << what;
        }
    }
}

TEST(ApiThreads, NewlenAbortAndDamageDecodeAlike) {
    const PixelImage img = structuredImage(40, 48, 2, 11);
    StreamSpec spec;
    spec.L0 = 4;
    spec.OPTIONS = kOptTpbOn | kOptVLength;
    spec.ORDER = 3;
    const uint32_t entities = stripeCount(48, 0, 4) * 2;
    {
        StreamSpec s = spec;
        s.headerYD = 0xFFFFFFFF;
        s.inserts.push_back(Insert{entities, newLenSegment(48)});
        expectSameDecodes(writeStream(s, img), "open height");
    }
    {
        StreamSpec s = spec;
        s.inserts.push_back(Insert{12, newLenSegment(23)});  // after stripe 5 of both planes
        expectSameDecodes(writeStream(s, img), "NEWLEN");
    }
    {
        StreamSpec s = spec;
        s.inserts.push_back(Insert{9, abortSegment()});
        expectSameDecodes(writeStream(s, img), "ABORT");
    }
    {
        StreamSpec s = spec;
        s.inserts.push_back(Insert{7, {0xFF, 0x01}});  // a marker no stream may hold
        expectSameDecodes(writeStream(s, img), "unknown marker");
    }
    {
        StreamSpec s = spec;
        s.inserts.push_back(Insert{5, newLenSegment(60)});  // above the height: refused
        expectSameDecodes(writeStream(s, img), "bad NEWLEN");
    }
}

// One-plane streams whose stripes end with SDRST decode their stripe runs
// side by side: the rows, results and rows delivered of one thread, whatever
// the runs hold (ATMOVE, comments whose content looks like stripe ends, runs
// of several stripes, stripes that end with SDNORM first) and however the
// stream ends (NEWLEN, ABORT, an unknown marker, damage inside a run, cut).
TEST(ApiThreads, StripeRunsDecodeAlike) {
    const PixelImage img = structuredImage(61, 70, 1, 3);
    const uint32_t L0 = 4;
    const uint32_t stripes = stripeCount(70, 0, L0);
    StreamSpec base;
    base.L0 = L0;
    base.OPTIONS = kOptTpbOn;
    base.sdrst = [](const Entity&) { return true; };
    struct Case {
        std::string what;
        std::function<void(StreamSpec&)> change;
    };
    const Case cases[] = {
        {"every stripe", [](StreamSpec&) {}},
        {"two-line template, no typical prediction", [](StreamSpec& s) { s.OPTIONS = kOptLrlTwo; }},
        {"runs of three stripes", [](StreamSpec& s) { s.sdrst = [](const Entity& e) { return e.stripe % 3 == 2; }; }},
        {"first stripes SDNORM", [](StreamSpec& s) { s.sdrst = [](const Entity& e) { return e.stripe >= 4; }; }},
        {"no SDRST", [](StreamSpec& s) { s.sdrst = nullptr; }},
        {"ATMOVE inside runs",
         [](StreamSpec& s) {
             s.atMoves.push_back(AtMove{{2, 0, 0}, 0, 5});
             s.atMoves.push_back(AtMove{{5, 0, 0}, 2, 7});
             s.atMoves.push_back(AtMove{{6, 0, 0}, 1, 0});
         }},
        {"comments with stripe ends inside",
         [](StreamSpec& s) {
             s.inserts.push_back(Insert{3, commentSegment({0xFF, 0x03, 0xFF, 0x02, 0xFF})});
             s.inserts.push_back(Insert{7, commentSegment({0xFF, 0x03}), true});
         }},
        {"NEWLEN", [](StreamSpec& s) {
             s.OPTIONS |= kOptVLength;
             s.inserts.push_back(Insert{9, newLenSegment(35)});
         }},
        {"NEWLEN at the end", [stripes](StreamSpec& s) {
             s.OPTIONS |= kOptVLength;
             s.inserts.push_back(Insert{stripes, newLenSegment(69)});
         }},
        {"open height", [stripes](StreamSpec& s) {
             s.OPTIONS |= kOptVLength;
             s.headerYD = 0xFFFFFFFF;
             s.inserts.push_back(Insert{stripes, newLenSegment(70)});
         }},
        {"ABORT", [](StreamSpec& s) { s.inserts.push_back(Insert{11, abortSegment()}); }},
        {"unknown marker", [](StreamSpec& s) { s.inserts.push_back(Insert{6, {0xFF, 0x01}}); }},
    };
    for (const Case& c : cases) {
        StreamSpec spec = base;
        c.change(spec);
        StreamInfo info;
        const std::vector<uint8_t> stream = writeStream(spec, img, &info);
        expectSameDecodes(stream, c.what);
        for (uint32_t t : {3u, 8u})
            EXPECT_TRUE(streamDecode(stream, t, 1) == streamDecode(stream, 1, 1)) << c.what << ", byte by byte";
        // Cut inside a run, right after a stripe end, and before the last byte.
        for (size_t cut : {info.entityEnds[4] - 3, info.entityEnds[9], stream.size() - 1})
            expectSameDecodes(std::vector<uint8_t>(stream.begin(), stream.begin() + cut), c.what + ", cut");
        // Damage inside the data of a run in the middle.
        std::vector<uint8_t> damaged = stream;
        for (size_t i = info.entityOffsets[8]; i + 2 < info.entityEnds[8]; i += 2) damaged[i] ^= 0x5A;
        expectSameDecodes(damaged, c.what + ", damaged");
    }
}

// Progressive streams decode each layer's stripe runs side by side once the
// layer below is complete, the planes side by side too: the rows, results
// and rows delivered of one thread at every layer, for 2 to 4 layers and 1 to
// 3 planes, whatever the runs hold (ATMOVE in every layer, comments whose
// content looks like stripe ends, runs of several stripes, layers whose first
// stripes or all stripes end with SDNORM, deterministic prediction) and
// however the stream ends (ABORT or an unknown marker in a higher layer, a
// NEWLEN in layer 0, damage inside a run of a differential layer, cut).
TEST(ApiThreads, ProgressiveStripeRunsDecodeAlike) {
    struct Case {
        std::string what;
        uint8_t D, planes, order;
        std::function<void(StreamSpec&)> change;
        uint32_t scanned = UINT32_MAX;  // stripe ends before a marker that stops the split
    };
    const auto all = [](const Entity&) { return true; };
    const Case cases[] = {
        {"2 layers, every stripe", 1, 1, 2, [](StreamSpec&) {}},
        {"3 layers, runs of three stripes", 2, 1, 0,
         [](StreamSpec& s) { s.sdrst = [](const Entity& e) { return e.stripe % 3 == 2; }; }},
        {"4 layers, SDRST in layers 1 and 3 only", 3, 1, 3,
         [](StreamSpec& s) { s.sdrst = [](const Entity& e) { return e.layer % 2 == 1; }; }},
        {"3 layers, each layer's first stripes SDNORM", 2, 1, 2,
         [](StreamSpec& s) { s.sdrst = [](const Entity& e) { return e.stripe >= 3; }; }},
        {"3 layers, no SDRST", 2, 1, 2, [](StreamSpec& s) { s.sdrst = nullptr; }},
        {"3 layers, no typical prediction", 2, 1, 0, [](StreamSpec& s) { s.OPTIONS = kOptLrlTwo; }},
        {"3 layers, deterministic prediction", 2, 1, 2,
         [](StreamSpec& s) { s.OPTIONS = kOptTpbOn | kOptTpdOn | kOptDpOn; }},
        {"3 layers, ATMOVE inside runs of every layer", 2, 1, 2,
         [](StreamSpec& s) {
             s.atMoves.push_back(AtMove{{2, 0, 0}, 1, 5});
             s.atMoves.push_back(AtMove{{5, 1, 0}, 2, 7});
             s.atMoves.push_back(AtMove{{6, 2, 0}, 0, 4});
             s.atMoves.push_back(AtMove{{7, 2, 0}, 5, 3});
         }},
        {"3 layers, comments with stripe ends inside", 2, 1, 2,
         [](StreamSpec& s) {
             s.inserts.push_back(Insert{3, commentSegment({0xFF, 0x03, 0xFF, 0x02, 0xFF})});
             s.inserts.push_back(Insert{20, commentSegment({0xFF, 0x03}), true});
         }},
        {"3 layers, ABORT in the top layer", 2, 1, 2, [](StreamSpec& s) { s.inserts.push_back(Insert{33, abortSegment()}); },
         33},
        {"3 layers, unknown marker in layer 1", 2, 1, 2,
         [](StreamSpec& s) { s.inserts.push_back(Insert{17, {0xFF, 0x01}}); }, 17},
        {"3 layers, NEWLEN in layer 0", 2, 1, 2,
         [](StreamSpec& s) {
             s.OPTIONS |= kOptVLength;
             s.inserts.push_back(Insert{9, newLenSegment(70)});
         },
         9},
        {"3 layers, 2 planes", 2, 2, 2, [](StreamSpec&) {}},
        {"3 layers, 3 planes, planes outermost", 2, 3, 0, [](StreamSpec&) {}},
        {"4 layers, 3 planes, planes innermost", 3, 3, 3, [](StreamSpec&) {}},
    };
    for (const Case& c : cases) {
        const PixelImage img = structuredImage(61, 100, c.planes, 7 + c.D);
        StreamSpec spec;
        spec.L0 = 2;
        spec.D = c.D;
        spec.ORDER = c.order;
        spec.OPTIONS = kOptTpbOn | kOptTpdOn;
        spec.sdrst = all;
        c.change(spec);
        StreamInfo info;
        std::vector<uint8_t> stream;
        {
            // Deterministic prediction after an SDRST sees the rows above the
            // stripe as 0, so such a stream need not decode to the image; only
            // the thread counts are compared here.
            testing::TestPartResultArray conflicts;
            testing::ScopedFakeTestPartResultReporter quiet(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &conflicts);
            stream = writeStream(spec, img, &info);
        }
        const size_t entities = info.entityEnds.size();
        SCOPED_TRACE(c.what);
        expectSameDecodes(stream, c.what);
        // What jbig info says: each layer's runs, from the stripe ends written
        // (a layer's last stripe as the height a NEWLEN states makes it).
        std::vector<uint64_t> expected(c.D + 1, 1);
        jbig_info probed;
        ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &probed), JBIG_OK);
        const uint32_t layerStripes = probed.stripes;
        for (size_t k = 0; k < entities && k < c.scanned; ++k) {
            const Entity& e = info.entities[k];
            if (e.plane == 0 && e.stripe + 1 < layerStripes && spec.sdrst && spec.sdrst(e)) ++expected[e.layer];
        }
        uint64_t most = 0;
        for (uint32_t d = 0; d <= c.D; ++d) {
            uint64_t runs = 0;
            ASSERT_EQ(jbig_layer_stripe_runs(stream.data(), stream.size(), d, &runs), JBIG_OK);
            EXPECT_EQ(runs, expected[d]) << "layer " << d;
            most = std::max(most, runs);
        }
        uint64_t runs = 0;
        int inParallel = 0;
        ASSERT_EQ(jbig_stripe_runs(stream.data(), stream.size(), &runs, &inParallel), JBIG_OK);
        EXPECT_EQ(runs, most);
        EXPECT_EQ(inParallel, most >= 2 || c.planes >= 2 ? 1 : 0);
        for (uint32_t t : {3u, 8u}) {
            EXPECT_TRUE(streamDecode(stream, t, 1) == streamDecode(stream, 1, 1)) << c.what << ", byte by byte";
            for (uint32_t layer = 0; layer < c.D; ++layer)
                EXPECT_TRUE(streamDecode(stream, t, 61, -1, layer) == streamDecode(stream, 1, 61, -1, layer))
                    << c.what << ", layer " << layer;
        }
        // Cut inside a run of a differential layer, right after a stripe end,
        // and before the last byte.
        for (size_t cut : {info.entityEnds[entities / 2] - 3, info.entityEnds[entities / 3], stream.size() - 1})
            expectSameDecodes(std::vector<uint8_t>(stream.begin(), stream.begin() + cut), c.what + ", cut");
        // Damage inside a run of a differential layer, and of the top layer.
        for (size_t entity : {entities / 2, entities - 3}) {
            std::vector<uint8_t> damaged = stream;
            for (size_t i = info.entityOffsets[entity]; i + 2 < info.entityEnds[entity]; i += 2) damaged[i] ^= 0x5A;
            expectSameDecodes(damaged, c.what + ", damaged");
        }
    }
}

// With SDRST stripe ends the encoder codes chunks of every plane's stripes
// side by side, progressive encodes each chunk through every layer: the
// bytes of one thread for one and several planes and layers, short last
// stripes, one-row stripes, one call, pushes that end inside stripes and an
// open height (a progressive one holds the image and codes every stripe as
// one run); the streams decode alike at every count.
TEST(ApiThreads, StripeRunsCodeAlike) {
    struct Case {
        uint32_t w, h, P, L0, layers;
    };
    const Case cases[] = {{70, 61, 1, 4, 1},   {33, 40, 1, 1, 1},  {200, 130, 1, 16, 1}, {45, 37, 2, 3, 1},
                          {64, 50, 3, 7, 1},   {90, 75, 1, 2, 2},  {120, 130, 1, 3, 3},  {133, 200, 1, 1, 4},
                          {70, 90, 2, 5, 3},   {96, 64, 3, 1, 2},  {81, 150, 3, 4, 4},   {160, 96, 1, 1000, 3}};
    uint32_t seed = 70;
    for (const Case& c : cases) {
        const TestImage im = (seed & 1) != 0 ? noiseImage(c.w, c.h, c.P, seed) : greyPicture(c.w, c.h, c.P, seed);
        ++seed;
        jbig_encode_params params = encodeParams(1);
        params.stripe_rows = c.L0;
        params.stripe_reset = 1;
        params.layers = c.layers;
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.P) +
                                 " L0 " + std::to_string(c.L0) + ", " + std::to_string(c.layers) + " layers";
        expectSameEncodes(im, params, what);
        std::vector<uint8_t> streamed[3], open[3];
        const uint32_t counts[3] = {1, 3, 8};
        for (int i = 0; i < 3; ++i) {
            params.threads = counts[i];
            streamed[i] = encodeInPushes(im, im.height, params);
            open[i] = encodeInPushes(im, JBIG_HEIGHT_UNKNOWN, params);
        }
        for (int i = 1; i < 3; ++i) {
            EXPECT_TRUE(streamed[i] == streamed[0]) << what << ", " << counts[i] << " threads";
            EXPECT_TRUE(open[i] == open[0]) << what << ", open height, " << counts[i] << " threads";
        }
        params.threads = 1;
        int r = 0;
        EXPECT_TRUE(apiEncode(im, &params, &r) == streamed[0]) << what;
        expectSameDecodes(streamed[0], what);
        const OneCall back = oneCallDecode(open[0], 8);
        ASSERT_EQ(back.result, JBIG_OK) << what << ", open height";
        EXPECT_TRUE(samePixels(back.image, im)) << what << ", open height";
    }
}

// The parallel preset: every stripe ends with SDRST, the lowest layer cut
// into equal stripes of at most 512 rows (an open height: 512); the stream
// decodes as any other in one thread, and its runs at every count. A record
// whose size ends before the field is coded without it.
TEST(ApiThreads, ParallelPresetWritesRunsOfStripes) {
    const TestImage im = noiseImage(120, 1300, 1, 91);
    jbig_encode_params params = encodeParams(1);
    params.parallel = 1;
    int r = 0;
    const std::vector<uint8_t> stream = apiEncode(im, &params, &r);
    ASSERT_EQ(r, JBIG_OK);
    ASSERT_GE(stream.size(), 20u);
    EXPECT_EQ(readBe32(stream.data() + 12), 434u);  // 1300 rows in 3 stripes
    uint32_t resets = 0;
    for (size_t i = 20; i + 1 < stream.size(); ++i) {
        if (stream[i] != 0xFF) continue;
        EXPECT_NE(stream[i + 1], 0x02) << "an SDNORM at byte " << i;
        resets += stream[i + 1] == 0x03 ? 1 : 0;
        ++i;
    }
    EXPECT_EQ(resets, 3u);
    const OneCall one = oneCallDecode(stream, 1);
    ASSERT_EQ(one.result, JBIG_OK);
    EXPECT_TRUE(samePixels(one.image, im));
    expectSameDecodes(stream, "parallel preset");
    expectSameEncodes(im, params, "parallel preset");
    // With layers the lowest layer's rows are cut so, and every stripe of
    // every layer ends with SDRST.
    {
        const TestImage tall = noiseImage(64, 4400, 1, 92);
        jbig_encode_params layered = params;
        layered.layers = 3;
        const std::vector<uint8_t> progressive = apiEncode(tall, &layered, &r);
        ASSERT_EQ(r, JBIG_OK);
        ASSERT_GE(progressive.size(), 20u);
        EXPECT_EQ(progressive[1], 2u);  // D: 3 layers
        EXPECT_EQ(readBe32(progressive.data() + 12), parallelStripeRows(1100));  // 4400 / 4 rows
        uint32_t ends[2] = {0, 0};  // SDNORM, SDRST
        for (size_t i = 20; i + 1 < progressive.size(); ++i) {
            if (progressive[i] != 0xFF) continue;
            if (progressive[i + 1] == 0x02 || progressive[i + 1] == 0x03) ++ends[progressive[i + 1] - 2];
            ++i;
        }
        EXPECT_EQ(ends[0], 0u);
        EXPECT_EQ(ends[1], 3u * ((1100 + parallelStripeRows(1100) - 1) / parallelStripeRows(1100)));
        expectSameEncodes(tall, layered, "parallel preset, 3 layers");
        expectSameDecodes(progressive, "parallel preset, 3 layers");
    }
    // An open height takes 512 rows a stripe.
    std::vector<uint8_t> open;
    jbig_encoder* e = nullptr;
    ASSERT_EQ(jbig_encoder_create(&e, im.width, JBIG_HEIGHT_UNKNOWN, 1, &params,
                                  [](void* user, const void* bytes, size_t size) {
                                      auto* v = static_cast<std::vector<uint8_t>*>(user);
                                      v->insert(v->end(), static_cast<const uint8_t*>(bytes),
                                                static_cast<const uint8_t*>(bytes) + size);
                                      return 0;
                                  },
                                  &open),
              JBIG_OK);
    ASSERT_EQ(jbig_encoder_push_rows(e, im.pixels.data(), im.stride, im.height), JBIG_OK);
    ASSERT_EQ(jbig_encoder_finish(e), JBIG_OK);
    jbig_encoder_destroy(e);
    EXPECT_EQ(readBe32(open.data() + 12), 512u);
    expectSameDecodes(open, "parallel preset, open height");
    // A caller built before the field: its record ends before it.
    jbig_encode_params shorter = params;
    shorter.size = uint32_t(offsetof(jbig_encode_params, parallel));
    jbig_encode_params defaults = encodeParams(1);
    EXPECT_TRUE(apiEncode(im, &shorter, &r) == apiEncode(im, &defaults, &r));
    params.parallel = 2;
    apiEncode(im, &params, &r);
    EXPECT_EQ(r, JBIG_ERR_INVALID_ARGUMENT);
}

// A made page of text lines (36-row pitch, ink on 24 rows) in a band down its
// middle, blank margins above and below, random padding bits.
TestImage textPage(uint32_t width, uint32_t height, uint32_t seed) {
    TestImage im = blankImage(width, height, 1);
    TestRandom rnd{seed};
    for (uint32_t y = height / 6; y < height - height / 5; ++y) {
        if (y % 36 >= 24) continue;
        uint8_t* row = im.pixels.data() + uint64_t(y) * im.stride;
        for (uint32_t x = 40; x + 40 < width; x += 1 + rnd.below(9))
            if (rnd.below(3) == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    const uint32_t pad = im.stride * 8 - width;
    for (uint32_t y = 0; y < height && pad != 0; ++y)
        im.pixels[uint64_t(y) * im.stride + im.stride - 1] |= uint8_t(rnd.next() & ((1u << pad) - 1));
    return im;
}

// A page tall enough takes its stripe height from its lines: 8 to 10 runs of
// at least 200 rows, each ending with SDRST. The streaming encoder holds the
// rows to choose alike (pushes of any size, any thread count), the padding bits
// play no part, and the stream decodes in the module (one thread) and at
// every thread count.
TEST(ApiThreads, ParallelPresetTakesAPageStripeHeightFromItsLines) {
    const TestImage im = textPage(1001, 2100, 5);
    jbig_encode_params params = encodeParams(1);
    params.parallel = 1;
    int r = 0;
    const std::vector<uint8_t> stream = apiEncode(im, &params, &r);
    ASSERT_EQ(r, JBIG_OK);
    const uint32_t L0 = readBe32(stream.data() + 12);
    const uint32_t runs = (im.height + L0 - 1) / L0;
    EXPECT_GE(L0, 200u);
    EXPECT_GE(runs, 8u);
    EXPECT_LE(runs, 10u);
    uint32_t resets = 0, normals = 0;
    for (size_t i = 20; i + 1 < stream.size(); ++i) {
        if (stream[i] != 0xFF) continue;
        resets += stream[i + 1] == 0x03 ? 1 : 0;
        normals += stream[i + 1] == 0x02 ? 1 : 0;
        ++i;
    }
    EXPECT_EQ(resets, runs);
    EXPECT_EQ(normals, 0u);
    for (uint32_t threads : {1u, 4u}) {
        jbig_encode_params p = params;
        p.threads = threads;
        EXPECT_TRUE(encodeInPushes(im, im.height, p) == stream) << threads << " threads";
    }
    for (uint8_t pad : {0x00, 0x7F}) {
        TestImage otherPadding = im;
        for (uint32_t y = 0; y < im.height; ++y) {
            uint8_t& last = otherPadding.pixels[uint64_t(y) * im.stride + im.stride - 1];
            last = uint8_t((last & 0x80) | pad);
        }
        EXPECT_TRUE(apiEncode(otherPadding, &params, &r) == stream) << "padding bits " << int(pad);
    }
    int32_t moduleResult = 0;
    const std::vector<uint8_t> rows = moduleDecode(stream, im.width, im.height, 1, &moduleResult);
    EXPECT_EQ(moduleResult, fltSuccess);
    TestImage fromModule = blankImage(im.width, im.height, 1);
    fromModule.pixels = rows;
    EXPECT_TRUE(samePixels(fromModule, im));
    expectSameDecodes(stream, "parallel preset, page");
    expectSameEncodes(im, params, "parallel preset, page");
    // One row short of the content rule's reach: the equal runs of at most 512 rows.
    const TestImage shorter = textPage(1001, 1599, 5);
    EXPECT_EQ(readBe32(apiEncode(shorter, &params, &r).data() + 12), 400u);
}

// A caller's allocator shared by every thread of a call: it refuses the
// allocation that brings the countdown to 0 (on whichever thread asks) and
// counts the blocks it lent, so a test can see that all came back.
struct FailingAllocator {
    std::atomic<int64_t> countdown{0};  // 0: never refuse
    std::atomic<int64_t> live{0};
    std::atomic<int64_t> given{0};
    std::atomic<bool> refused{false};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
};

void* failingMalloc(void* user, size_t size) {
    auto* a = static_cast<FailingAllocator*>(user);
    if (a->countdown.load() > 0 && a->countdown.fetch_sub(1) == 1) {
        a->refused = true;
        return nullptr;
    }
    void* block = std::malloc(size);
    if (block != nullptr) {
        a->live += 1;
        a->given += 1;
        std::lock_guard<std::mutex> lock(a->threadsMutex);
        a->threads.insert(std::this_thread::get_id());
    }
    return block;
}

void failingFree(void* user, void* block) {
    if (block == nullptr) return;
    static_cast<FailingAllocator*>(user)->live -= 1;
    std::free(block);
}

// jbig_encode on 4 threads with every block from `a` (through `allocator`);
// the bytes, when it succeeds, are handed back to `a` before returning.
int encodeOnFourThreads(const TestImage& im, jbig_encode_params p, jbig_allocator* allocator, FailingAllocator* a,
                        std::vector<uint8_t>* bytes) {
    p.threads = 4;
    p.allocator = allocator;
    void* out = nullptr;
    size_t size = 0;
    const int r = jbig_encode(im.pixels.data(), im.stride, im.width, im.height, im.bitsPerPixel, &p, &out, &size);
    if (r == JBIG_OK) {
        bytes->assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
        failingFree(a, out);
    }
    return r;
}

// Every allocation of a 4-thread encode and decode refused in turn: each
// run ends with JBIG_ERR_NO_MEMORY or, where the refused block was the
// pool's, with the right result on fewer threads; every block the allocator
// lent, on any thread, came back.
TEST(ApiThreads, AllocationFailureOnAnyThreadIsReportedAndReleased) {
    // One layer, and three (every layer coded from stripe windows, the planes
    // side by side); one plane whose runs of stripes between SDRST markers
    // code and decode side by side; three layers whose runs code (through
    // every layer) and decode side by side, with one and two planes.
    struct Case {
        uint32_t layers, planes, reset;
    };
    for (const Case& c : {Case{1, 5, 0}, Case{3, 4, 0}, Case{1, 1, 1}, Case{3, 1, 1}, Case{3, 2, 1}}) {
        const uint32_t layers = c.layers;
        SCOPED_TRACE(testing::Message() << layers << " layers, " << c.planes << " planes, SDRST " << c.reset);
        const TestImage im = c.planes <= 2 ? noiseImage(300, 200, c.planes, 23)
                             : layers == 1 ? noiseImage(500, 300, 5, 21)
                                           : noiseImage(200, 150, 4, 22);
        jbig_encode_params params = encodeParams(1);
        params.stripe_rows = 9;
        params.layers = layers;
        params.stripe_reset = c.reset;
        int r = 0;
        const std::vector<uint8_t> reference = apiEncode(im, &params, &r);
        ASSERT_EQ(r, JBIG_OK);
        jbig_allocator allocator{failingMalloc, nullptr, failingFree, nullptr};
        for (const bool encode : {true, false}) {
            bool workerAllocated = false;
            for (int64_t n = 1;; ++n) {
                FailingAllocator a;
                a.countdown = n;
                allocator.user = &a;
                if (encode) {
                    std::vector<uint8_t> bytes;
                    r = encodeOnFourThreads(im, params, &allocator, &a, &bytes);
                    if (r == JBIG_OK) {
                        EXPECT_TRUE(bytes == reference);
                    }
                } else {
                    jbig_decode_options o = decodeOptions(4);
                    o.allocator = &allocator;
                    std::vector<uint8_t> rows(size_t(jbig_row_bytes(im.width, im.bitsPerPixel)) * im.height);
                    r = jbig_decode(reference.data(), reference.size(), &o, rows.data(), rows.size(), 0, nullptr);
                    if (r == JBIG_OK) {
                        EXPECT_TRUE(rows == apiDecode(reference).pixels);
                    }
                }
                EXPECT_EQ(a.live.load(), 0) << (encode ? "encode" : "decode") << ", allocation " << n << " refused";
                workerAllocated = workerAllocated || a.threads.size() > 1;
                // A pool that could not be had decodes on the calling thread: still right.
                if (r == JBIG_OK && !a.refused) break;
                if (r == JBIG_OK) continue;
                ASSERT_EQ(r, JBIG_ERR_NO_MEMORY) << (encode ? "encode" : "decode") << ", allocation " << n;
                ASSERT_LT(n, 100000);
            }
            // (A decode's planes always fill their row queues on the pool; which
            // thread first grows an encode's plane store, or sets up a stripe
            // run's decoder, depends on timing: the calling thread takes tasks
            // too, and on an idle machine it may take them all.)
            if (!encode && c.planes > 1) {
                EXPECT_TRUE(workerAllocated) << "no allocation was made on a worker thread";
            }
        }
    }
}


// The tuned search and its coding on 4 threads with every allocation refused
// in turn (the search's slices allocate their coders on the pool's threads):
// each run ends with JBIG_ERR_NO_MEMORY or with the single-threaded bytes, and
// every block lent came back; a bi-level page (candidates side by side) and
// 8 planes (planes side by side, then coded side by side).
TEST(ApiThreads, TunedAllocationFailureOnAnyThreadIsReportedAndReleased) {
    const TestImage images[] = {halftonePage(120, 64, 6, 5), greyPicture(48, 40, 8, 6)};
    jbig_allocator allocator{failingMalloc, nullptr, failingFree, nullptr};
    for (const TestImage& im : images) {
        jbig_encode_params params;
        jbig_encode_tuned_defaults(&params);
        int r = 0;
        const std::vector<uint8_t> reference = apiEncode(im, &params, &r);
        ASSERT_EQ(r, JBIG_OK);
        bool workerAllocated = false;
        for (int64_t n = 1;; ++n) {
            FailingAllocator a;
            a.countdown = n;
            allocator.user = &a;
            std::vector<uint8_t> bytes;
            r = encodeOnFourThreads(im, params, &allocator, &a, &bytes);
            if (r == JBIG_OK) {
                EXPECT_TRUE(bytes == reference) << im.bitsPerPixel << " planes, allocation " << n << " refused";
            }
            EXPECT_EQ(a.live.load(), 0) << im.bitsPerPixel << " planes, allocation " << n << " refused";
            workerAllocated = workerAllocated || a.threads.size() > 1;
            if (r == JBIG_OK && !a.refused) break;
            if (r == JBIG_OK) continue;
            ASSERT_EQ(r, JBIG_ERR_NO_MEMORY) << im.bitsPerPixel << " planes, allocation " << n;
            ASSERT_LT(n, 100000);
        }
        EXPECT_TRUE(workerAllocated) << im.bitsPerPixel << " planes: no allocation on a worker thread";
    }
}

TEST(ApiThreadsCorpus, CorpusCodesAlikeAtEveryThreadCount) {
    const std::vector<std::string> names = test::corpusImages();
    if (names.empty()) GTEST_SKIP() << "no sample corpus at " << JBIG_CORPUS_DIR;
    for (const std::string& name : names) {
        TestImage im;
        ASSERT_TRUE(loadPnm(std::string(JBIG_CORPUS_DIR) + "/" + name, &im)) << name;
        const jbig_encode_params params = encodeParams(1);
        expectSameEncodes(im, params, name);
        int r = 0;
        const std::vector<uint8_t> stream = apiEncode(im, &params, &r);
        const OneCall one = oneCallDecode(stream, 1);
        ASSERT_EQ(one.result, JBIG_OK);
        for (uint32_t t = 2; t <= kMostThreads; ++t) {
            const OneCall many = oneCallDecode(stream, t);
            EXPECT_EQ(many.result, JBIG_OK) << name;
            EXPECT_TRUE(many.image.pixels == one.image.pixels) << name << ", " << t << " threads";
        }
        EXPECT_TRUE(streamDecode(stream, 8, 65536) == streamDecode(stream, 1, 65536)) << name;
        // The parallel preset, one layer and three: its runs of stripes coded
        // and decoded alike.
        for (const uint32_t layers : {1u, 3u}) {
            jbig_encode_params parallel = params;
            parallel.parallel = 1;
            parallel.layers = layers;
            const std::string what = name + ", parallel, " + std::to_string(layers) + " layers";
            expectSameEncodes(im, parallel, what);
            const std::vector<uint8_t> runs = apiEncode(im, &parallel, &r);
            for (uint32_t t = 2; t <= kMostThreads; ++t) {
                const OneCall many = oneCallDecode(runs, t);
                EXPECT_EQ(many.result, JBIG_OK) << what;
                EXPECT_TRUE(samePixels(many.image, im)) << what << ", " << t << " threads";
            }
            EXPECT_TRUE(streamDecode(runs, 8, 4096) == streamDecode(runs, 1, 4096)) << what;
        }
    }
}

// The parallel preset, plain and tuned, against the defaults on every corpus
// image: at most 1.02 x their bytes; the pages split into at least 8 runs of
// stripes; the bi-level files read by the module in one thread.
TEST(ApiThreadsCorpus, ParallelPresetStaysWithinTwoPercentOfTheDefaults) {
    const std::vector<std::string> names = test::corpusImages();
    if (names.empty()) GTEST_SKIP() << "no sample corpus at " << JBIG_CORPUS_DIR;
    for (const std::string& name : names) {
        TestImage im;
        ASSERT_TRUE(loadPnm(std::string(JBIG_CORPUS_DIR) + "/" + name, &im)) << name;
        jbig_encode_params params = encodeParams(1);
        int r = 0;
        const std::vector<uint8_t> plain = apiEncode(im, &params, &r);
        params.parallel = 1;
        const std::vector<uint8_t> runs = apiEncode(im, &params, &r);
        ASSERT_EQ(r, JBIG_OK) << name;
        EXPECT_LE(double(runs.size()), 1.02 * double(plain.size())) << name;
        const uint32_t L0 = readBe32(runs.data() + 12);
        // --best --parallel: the search's height for runs, as small as the preset's or nearly.
        jbig_encode_params tuned;
        jbig_encode_tuned_defaults(&tuned);
        tuned.parallel = 1;
        const std::vector<uint8_t> best = apiEncode(im, &tuned, &r);
        ASSERT_EQ(r, JBIG_OK) << name;
        EXPECT_LE(double(best.size()), 1.02 * double(plain.size())) << name << ", tuned";
        const uint32_t bestL0 = readBe32(best.data() + 12);
        if (name.rfind("page-", 0) == 0) {
            EXPECT_GE((im.height + L0 - 1) / L0, 8u) << name;
            EXPECT_GE((im.height + bestL0 - 1) / bestL0, 8u) << name << ", tuned";
        }
        if (im.bitsPerPixel != 1) continue;
        int32_t moduleResult = 0;
        TestImage fromModule = blankImage(im.width, im.height, 1);
        fromModule.pixels = moduleDecode(runs, im.width, im.height, 1, &moduleResult);
        EXPECT_EQ(moduleResult, fltSuccess) << name;
        EXPECT_TRUE(samePixels(fromModule, im)) << name;
    }
}

}  // namespace
}  // namespace jbig::test
