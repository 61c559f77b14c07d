// How the runs of stripes between SDRST markers are handed to the threads:
// the runs with the most coded bytes first, the rows of each leaving in
// order as soon as it is decoded. Runs that end out of order, fewer runs
// than threads, a callback that stops the decode, and allocations refused on
// a worker or on the calling thread all give what one thread gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.h"

namespace jbig::test {
namespace {

constexpr uint32_t kMostThreads = 8;

// A page whose detail grows stripe by stripe: the last runs hold the most
// coded bytes (they are handed out first and end last), the first ones are
// white. Stripes of 8 rows, the last one short.
TestImage unbalancedPage(uint32_t width, uint32_t stripes) {
    const uint32_t height = stripes * 8 - 3;
    TestImage im = blankImage(width, height, 1);
    TestRandom rnd{7};
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t stripe = y / 8;
        uint8_t* row = im.pixels.data() + uint64_t(y) * im.stride;
        for (uint32_t x = 0; x < width; ++x)
            if (rnd.next() % stripes < stripe) row[x / 8] = uint8_t(row[x / 8] | (0x80u >> (x % 8)));
    }
    return im;
}

std::vector<uint8_t> runsStream(const TestImage& im) {
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    p.stripe_rows = 8;
    p.stripe_reset = 1;
    int r = 0;
    std::vector<uint8_t> stream = apiEncode(im, &p, &r);
    EXPECT_EQ(r, JBIG_OK);
    return stream;
}

struct Rows {
    int pushed = JBIG_OK;
    int finished = JBIG_OK;
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> bytes;
    int stopAt = -1;  // the callback stops at this row
    std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;  // a row came on another thread
    bool operator==(const Rows& o) const {
        return pushed == o.pushed && finished == o.finished && numbers == o.numbers && bytes == o.bytes;
    }
};

int takeRow(void* user, uint32_t row, const uint8_t* pixels, size_t rowBytes) {
    auto* d = static_cast<Rows*>(user);
    if (std::this_thread::get_id() != d->caller) d->elsewhere = true;
    d->numbers.push_back(row);
    d->bytes.insert(d->bytes.end(), pixels, pixels + rowBytes);
    return int(row) == d->stopAt ? 1 : 0;
}

// The stream pushed in pieces of `piece` bytes (0: all at once).
Rows streamed(const std::vector<uint8_t>& stream, uint32_t threads, size_t piece, int stopAt = -1,
              const jbig_allocator* allocator = nullptr) {
    Rows d;
    d.stopAt = stopAt;
    jbig_decode_options o;
    jbig_decode_defaults(&o);
    o.threads = threads;
    o.allocator = allocator;
    jbig_decoder* dec = nullptr;
    d.pushed = jbig_decoder_create(&dec, &o, takeRow, &d);
    if (d.pushed != JBIG_OK) return d;
    if (piece == 0) piece = stream.size();
    for (size_t at = 0; at < stream.size() && d.pushed == JBIG_OK; at += piece)
        d.pushed = jbig_decoder_push(dec, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
    d.finished = jbig_decoder_finish(dec);
    jbig_decoder_destroy(dec);
    return d;
}

TEST(StripeRunsSchedule, RunsEndingOutOfOrderDeliverAsOneThread) {
    // 13 runs: more than any thread count here, and 2: fewer than most.
    for (const uint32_t stripes : {13u, 2u}) {
        const TestImage im = unbalancedPage(203, stripes);
        const std::vector<uint8_t> stream = runsStream(im);
        const Rows one = streamed(stream, 1, 0);
        ASSERT_EQ(one.finished, JBIG_OK);
        for (uint32_t t = 2; t <= kMostThreads; ++t) {
            SCOPED_TRACE(testing::Message() << stripes << " runs, " << t << " threads");
            jbig_decode_options o;
            jbig_decode_defaults(&o);
            o.threads = t;
            uint32_t delivered = 0;
            o.rows_delivered = &delivered;
            int r = 0;
            const TestImage got = apiDecode(stream, &o, &r);
            EXPECT_EQ(r, JBIG_OK);
            EXPECT_EQ(delivered, im.height);
            EXPECT_TRUE(samePixels(got, im));
            for (const size_t piece : {size_t(0), size_t(61)}) {
                const Rows many = streamed(stream, t, piece);
                EXPECT_TRUE(many == one) << "pieces of " << piece;
                EXPECT_FALSE(many.elsewhere) << "a row left on another thread";
            }
        }
    }
}

TEST(StripeRunsSchedule, CallbackStoppingTheDecodeStopsItAsForOneThread) {
    const TestImage im = unbalancedPage(150, 13);
    const std::vector<uint8_t> stream = runsStream(im);
    // The first row, rows inside runs decoded early and late, a run's last
    // row, the image's last row.
    for (const int stopAt : {0, 12, 15, 60, 95, int(im.height) - 1}) {
        const Rows one = streamed(stream, 1, 0, stopAt);
        ASSERT_EQ(one.pushed, JBIG_ERR_CALLBACK) << "row " << stopAt;
        ASSERT_EQ(one.numbers.size(), size_t(stopAt) + 1);
        for (uint32_t t = 2; t <= kMostThreads; ++t)
            for (const size_t piece : {size_t(0), size_t(97)})
                EXPECT_TRUE(streamed(stream, t, piece, stopAt) == one)
                    << "row " << stopAt << ", " << t << " threads, pieces of " << piece;
    }
}

// Refuses the n-th block asked for on the thread kind chosen (the thread
// that made the allocator, or any other); counts the blocks lent.
struct Refusing {
    std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    std::atomic<int64_t> countdown{0};
    std::atomic<int64_t> live{0};
    std::atomic<bool> refused{false};
};

void* refusingMalloc(void* user, size_t size) {
    auto* a = static_cast<Refusing*>(user);
    if ((std::this_thread::get_id() == a->caller) == a->onCaller && a->countdown.fetch_sub(1) == 1) {
        a->refused = true;
        return nullptr;
    }
    void* block = std::malloc(size);
    if (block != nullptr) a->live += 1;
    return block;
}

void refusingFree(void* user, void* block) {
    if (block == nullptr) return;
    static_cast<Refusing*>(user)->live -= 1;
    std::free(block);
}

TEST(StripeRunsSchedule, AllocationRefusedOnAWorkerOrTheCallingThreadIsReported) {
    const TestImage im = unbalancedPage(181, 9);
    const std::vector<uint8_t> stream = runsStream(im);
    const Rows one = streamed(stream, 1, 0);
    for (const bool onCaller : {true, false}) {
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "block " << n << " refused on "
                                            << (onCaller ? "the calling thread" : "a worker"));
            Refusing a;
            a.onCaller = onCaller;
            a.countdown = n;
            const jbig_allocator allocator{refusingMalloc, nullptr, refusingFree, &a};
            const Rows got = streamed(stream, 4, 0, -1, &allocator);
            EXPECT_EQ(a.live.load(), 0);
            if (!a.refused) {
                // Nothing more to refuse: the decode is the one thread's.
                EXPECT_TRUE(got == one);
                break;
            }
            // The rows before the failure are the image's, in order.
            const int r = got.pushed < 0 ? got.pushed : got.finished;
            if (r == JBIG_OK) {
                EXPECT_TRUE(got == one);
            } else {
                EXPECT_EQ(r, JBIG_ERR_NO_MEMORY);
                ASSERT_LE(got.bytes.size(), one.bytes.size());
                EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), one.bytes.begin()));
            }
            ASSERT_LT(n, 10000);
        }
    }
}

}  // namespace
}  // namespace jbig::test
