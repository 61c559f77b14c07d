// Every decode reads the 20-byte header once: each entry point of the module
// and of the library, on streams that take each path (one plane, planes
// decoded side by side, layers, a NEWLEN lowering or stating the height),
// parses the header exactly once and passes the record on. The test build
// counts every parse (headerParsesSoFar); the shipped libraries have no
// counter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filter/info_paths.h"
#include "filter/load_paths.h"
#include "format/bih.h"
#include "jbig.h"
#include "jbig_filter.h"
#include "support/host_fixtures.h"
#include "support/stream_writer.h"

#ifndef JBIG_COUNT_HEADER_PARSES
#error "the parse count test needs the test build of the header parser"
#endif

namespace jbig::test {
namespace {

// Each case describes one stream, which streamFor builds from a random image and the test then
// hands to a table of entry points. Every table entry wraps its call in a function that returns
// fltSuccess when the call went well, so module and library calls share one check. The streaming
// entries go through streamingDecode, which creates a decoder, lets pushAll feed it and destroys
// it. The header parse counter is shared by all of them, so the test reads it directly before and
// after each run and compares the difference.
struct Case {
    const char* what;
    uint8_t planes, D, order, options;
    uint32_t rows;      // the image's rows
    int64_t headerYD;   // the header's height when not the image's (-1)
    bool newLenAtEnd;   // a NEWLEN stating `rows` after the last stripe
};

// The heights used, 30 and 20, are not multiples of 8, so the last stripe is short: 30 rows make 4
// stripes with 6 rows in the last, 20 rows make 3 with 4 in the last.
constexpr uint32_t kWidth = 40, kStripeRows = 8;

// The seed depends on the plane count only, so a case yields the same stream in every run.
Bytes streamFor(const Case& c) {
    StreamSpec spec;
    spec.D = c.D;
    spec.L0 = kStripeRows;
    spec.ORDER = c.order;
    spec.OPTIONS = c.options;
    spec.headerYD = c.headerYD;
    const PixelImage img = randomImage(kWidth, c.rows, c.planes, 7 + c.planes);
    // Counts the stripe data entities: stripes rounded up, times planes, times layers. For 20
    // rows, 2 planes and D = 0 that is 3 x 2 x 1 = 6. Used as the insert position, it puts the
    // NEWLEN behind the last entity.
    const uint32_t entities = (c.rows + kStripeRows - 1) / kStripeRows * c.planes * (c.D + 1u);
    if (c.newLenAtEnd) spec.inserts.push_back({entities, newLenSegment(c.rows)});
    return writeStream(spec, img);
}

// Row callback for the file load. It ignores the row, and its return value of 1 lets the load run
// on to fltSuccess.
int32_t countRow(FileInfo*, HostBitmap*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }

// Feeds the stream in slices of at most `piece` bytes, which must not be 0 or the loop would not
// advance. JBIG_DONE ends the feeding early and still goes on to finish, whose result is returned;
// any other code but JBIG_OK is returned at once.
int pushAll(jbig_decoder* d, const Bytes& stream, size_t piece) {
    for (size_t at = 0; at < stream.size(); at += piece) {
        size_t used = 0;
        const size_t n = stream.size() - at < piece ? stream.size() - at : piece;
        const int r = jbig_decoder_push(d, stream.data() + at, n, &used);
        if (r == JBIG_DONE) break;
        if (r != JBIG_OK) return r;
    }
    return jbig_decoder_finish(d);
}

// Decodes with the given thread count and slice size and returns only the status; the rows are
// collected but not compared. `rows` is declared before the decoder because the decoder's callback
// writes into it.
int streamingDecode(const Bytes& stream, uint32_t threads, size_t piece) {
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.threads = threads;
    std::vector<uint8_t> rows;
    jbig_decoder* d = nullptr;
    // The lambda captures nothing, so that it can serve as a plain function pointer; the vector
    // reaches it through the user pointer.
    int r = jbig_decoder_create(&d, &options, [](void* user, uint32_t, const uint8_t* p, size_t n) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->insert(out->end(), p, p + n);
        return 0;
    }, &rows);
    if (r != JBIG_OK) return r;
    r = pushAll(d, stream, piece);
    // The push result is kept in r until here, so the decoder is destroyed after a failed decode
    // as well.
    jbig_decoder_destroy(d);
    return r;
}

TEST(HeaderParseCount, EveryEntryPointParsesTheHeaderOnce) {
    const Case cases[] = {
        {"one plane", 1, 0, 0, kOptTpbOn, 30, -1, false},
        {"three planes", 3, 0, 0, kOptTpbOn, 30, -1, false},
        {"two planes, three layers", 2, 2, kOrderIleave | kOrderSmid, kOptTpbOn | kOptTpdOn | kOptDpOn, 30, -1,
         false},
        {"a NEWLEN lowers the height", 2, 0, kOrderIleave | kOrderSmid, kOptVLength, 20, 30, true},
        {"a NEWLEN states an open height", 1, 0, 0, kOptVLength, 20, kUnknownHeight32, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = streamFor(c);
        // Every case writes to the same name, so the entries that take a path read the current
        // case's stream.
        const std::string path = dir.file("image.jbg");
        ASSERT_TRUE(writeFile(path, stream));
        // A row holds each plane's bytes one after another: 40 pixels are 5 bytes, so three planes
        // take 15.
        const uint32_t h = c.rows, rowBytes = c.planes * ((kWidth + 7) / 8);
        // Room for the header's height too, should a NEWLEN not be taken.
        const size_t bufferBytes = size_t(rowBytes) * (c.headerYD > int64_t(h) && c.headerYD < 0xFFFF ? c.headerYD : h);

        using Entry = std::function<int32_t()>;
        // The table is rebuilt for each case because its lambdas refer to that case's stream, path
        // and height.
        const std::pair<const char*, Entry> entries[] = {
            {"fltInfo", [&] {
                 HostFile f(path);
                 FileInfo info{};
                 InfoRequest request{f.handle(), &info, 0, 0};
                 const int32_t r = readInfo(&request);
                 EXPECT_EQ(info.height, h);
                 return r;
             }},
            {"fltEnumDimensions", [&] {
                 int32_t count = 0;
                 // Four entries are enough, since the deepest case has D = 2 and so three layers.
                 // The full-size layer stands last, at index D.
                 DimensionEntry layers[4] = {};
                 EnumRequest request{path.c_str(), layers, &count};
                 const int32_t r = enumerateLayers(&request);
                 EXPECT_EQ(layers[c.D].height, h);
                 return r;
             }},
            {"fltLoad", [&] {
                 HostBitmap bitmap{};
                 bitmap.width = kWidth;
                 bitmap.height = h;
                 FileInfo info{};
                 info.formatCode = fmtJbigPlain;
                 LayerSelect select{};
                 LoadRequest request{path.c_str(), &bitmap, countRow, 0, &info, &select};
                 return loadFileCounted(&request, nullptr);
             }},
            {"fltLoadBuffer", [&] {
                 Bytes out(bufferBytes, 0);
                 return loadBufferCounted(stream.data(), uint32_t(stream.size()), out.data(), kWidth, int32_t(h),
                                          nullptr);
             }},
            {"jbig_probe", [&] {
                 jbig_info info;
                 const int r = jbig_probe(stream.data(), stream.size(), &info);
                 EXPECT_EQ(info.height, h);
                 return r == JBIG_OK ? fltSuccess : r;
             }},
            {"jbig_decode_size", [&] {
                 jbig_image image;
                 const int r = jbig_decode_size(stream.data(), stream.size(), nullptr, &image);
                 EXPECT_EQ(image.height, h);
                 return r == JBIG_OK ? fltSuccess : r;
             }},
            {"jbig_decode", [&] {
                 Bytes out(bufferBytes, 0);
                 const int r = jbig_decode(stream.data(), stream.size(), nullptr, out.data(), out.size(), 0, nullptr);
                 return r == JBIG_OK ? fltSuccess : r;
             }},
            {"streaming decoder, one thread, whole stream", [&] {
                 const int r = streamingDecode(stream, 1, stream.size());
                 return r == JBIG_OK ? fltSuccess : r;
             }},
            {"streaming decoder, one thread, 7-byte pieces", [&] {
                 // With 7-byte pieces the 20-byte header is complete only in the third push, so a
                 // decoder that parsed on every push would be counted more than once.
                 const int r = streamingDecode(stream, 1, 7);
                 return r == JBIG_OK ? fltSuccess : r;
             }},
            {"streaming decoder, four threads", [&] {
                 const int r = streamingDecode(stream, 4, stream.size());
                 return r == JBIG_OK ? fltSuccess : r;
             }},
            {"streaming decoder, four threads, 7-byte pieces", [&] {
                 const int r = streamingDecode(stream, 4, 7);
                 return r == JBIG_OK ? fltSuccess : r;
             }},
        };
        for (const auto& [name, run] : entries) {
            SCOPED_TRACE(name);
            // Read after the stream has been built and directly before the run, so that parses
            // made earlier do not count.
            const uint64_t before = headerParsesSoFar();
            EXPECT_EQ(run(), fltSuccess);
            EXPECT_EQ(headerParsesSoFar() - before, 1u);
        }
    }
}

}  // namespace
}  // namespace jbig::test
