// Options structs that grow: a caller built with a jbig.h whose options
// struct ends one field earlier (before `allocator`, the first field added
// after the leading `size`) keeps working, the library reading nothing past
// the caller's size (the struct sits right before an unreadable page) and
// giving the missing field its default; sizes the library does not know are
// refused by every entry point that takes the struct.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "api_test_support.h"
#include "jbig.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace jbig::test {
namespace {

// jbig_decode_options and jbig_encode_params as a program built before the
// allocator field has them.
struct DecodeOptionsBeforeAllocator {
    // With 8-byte alignment for uint64_t, these words and plane_coding end at byte 20, padding
    // moves max_pixels to 24, and the struct is 32 bytes long.
    uint32_t size, layer, max_width, max_height;
    int32_t plane_coding;
    uint64_t max_pixels;
};
struct EncodeParamsBeforeAllocator {
    uint32_t size;
    int32_t template_lines;
    uint32_t max_tx;
    int32_t at_offset;
    uint32_t stripe_rows, options, layers;
    int32_t plane_coding;
    uint32_t stripe_reset;
    // On a 64-bit target the fields above end at byte 36, so the pointer sits at 40 after 4 bytes
    // of padding and the whole struct takes 64 bytes.
    const uint8_t* palette;
    uint32_t palette_count, meta_comment, maxval;
    char source_kind[4];
};
// The old layout must end exactly where allocator begins. A field inserted before allocator that
// moves it stops the build here.
static_assert(sizeof(DecodeOptionsBeforeAllocator) == offsetof(jbig_decode_options, allocator));
static_assert(sizeof(EncodeParamsBeforeAllocator) == offsetof(jbig_encode_params, allocator));
// The last old field is pinned as well as the total, which catches a reordering that leaves the
// size alone.
static_assert(offsetof(jbig_decode_options, max_pixels) == offsetof(DecodeOptionsBeforeAllocator, max_pixels));
static_assert(offsetof(jbig_encode_params, source_kind) == offsetof(EncodeParamsBeforeAllocator, source_kind));

// A T placed so that its last byte is the last readable one: a read past
// the struct faults.
template <class T>
class AtPageEnd {
public:
    AtPageEnd() {
        // mprotect works on whole pages, so the guard has to be a page of its own and its size is
        // asked for at run time.
        page_ = size_t(sysconf(_SC_PAGESIZE));
        base_ = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base_, MAP_FAILED);
        // Only the second page loses its access rights; the first stays readable and writable for
        // the value.
        EXPECT_EQ(mprotect(static_cast<char*>(base_) + page_, page_, PROT_NONE), 0);
        // With 4096-byte pages and a 32-byte T, the value covers bytes 4064 to 4095. It is still
        // aligned, since sizeof(T) is a multiple of T's alignment. T{} zeroes the fields that a
        // test leaves unset.
        value_ = new (static_cast<char*>(base_) + page_ - sizeof(T)) T{};
    }
    // No destructor runs for the value, so T has to be trivially destructible, as both old structs
    // are.
    ~AtPageEnd() { munmap(base_, 2 * page_); }
    T* operator->() { return value_; }
    T* get() { return value_; }

private:
    size_t page_ = 0;
    void* base_ = nullptr;
    T* value_ = nullptr;
};

TEST(ApiOptionsSize, DefaultsSetTheSize) {
    jbig_decode_options d;
    // The fill makes a field that the defaults forget visible: it would keep 0xAB bytes instead of
    // the expected size or null.
    std::memset(&d, 0xAB, sizeof d);
    jbig_decode_defaults(&d);
    EXPECT_EQ(d.size, sizeof d);
    EXPECT_EQ(d.allocator, nullptr);
    jbig_encode_params e;
    std::memset(&e, 0xAB, sizeof e);
    jbig_encode_defaults(&e);
    EXPECT_EQ(e.size, sizeof e);
    EXPECT_EQ(e.allocator, nullptr);
    // Filled again, or the values left by jbig_encode_defaults could pass for those of the tuned
    // defaults.
    std::memset(&e, 0xAB, sizeof e);
    jbig_encode_tuned_defaults(&e);
    EXPECT_EQ(e.size, sizeof e);
    EXPECT_EQ(e.allocator, nullptr);
}

TEST(ApiOptionsSize, ACallerBuiltWithTheShorterDecodeOptionsKeepsWorking) {
    const TestImage page = noiseImage(64, 48, 1, 5);
    jbig_encode_params layered;
    jbig_encode_defaults(&layered);
    // Two layers give the layer field a visible effect: 64 x 48 on top and 32 x 24 below.
    layered.layers = 2;
    const std::vector<uint8_t> stream = apiEncode(page, &layered);
    ASSERT_FALSE(stream.empty());

    AtPageEnd<DecodeOptionsBeforeAllocator> old;
    old->size = sizeof(DecodeOptionsBeforeAllocator);
    old->layer = 0;  // the lowest layer: the caller's fields are read
    old->plane_coding = JBIG_PLANES_AUTO;
    old->max_pixels = 0;
    // The library gets the pointer as the current type, so only size tells it where the struct
    // ends. Reading allocator would touch the first byte of the protected page and crash the test.
    const auto* options = reinterpret_cast<const jbig_decode_options*>(old.get());

    HostControlsGuard guard;
    // Reset after the encode, so that the counts below belong to the decoding calls alone.
    hostTestReset();
    jbig_image image{};
    ASSERT_EQ(jbig_decode_size(stream.data(), stream.size(), options, &image), JBIG_OK);
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 24u);
    std::vector<uint8_t> rows(image.row_bytes * image.height);
    ASSERT_EQ(jbig_decode(stream.data(), stream.size(), options, rows.data(), rows.size(), 0, &image), JBIG_OK);
    // No allocator in the caller's struct: the default one served the decode.
    EXPECT_GT(hostTestAllocCount(), 0u);
    // Whatever the decode took from the default allocator has been given back by the time it
    // returns.
    EXPECT_EQ(hostTestLiveBlocks(), 0u);

    jbig_decoder* d = nullptr;
    // Without a row callback the decoder keeps its rows for jbig_decoder_read_rows.
    ASSERT_EQ(jbig_decoder_create(&d, options, nullptr, nullptr), JBIG_OK);
    EXPECT_EQ(jbig_decoder_push(d, stream.data(), stream.size(), nullptr), JBIG_DONE);
    std::vector<uint8_t> pulled(rows.size());
    uint32_t got = 0;
    EXPECT_EQ(jbig_decoder_read_rows(d, pulled.data(), pulled.size(), 0, image.height, &got, nullptr), JBIG_OK);
    EXPECT_EQ(got, image.height);
    EXPECT_EQ(pulled, rows);
    jbig_decoder_destroy(d);

    // options points at this same storage, so the change counts for the next call. 32 x 24 is 768
    // pixels, above 100, which shows that the last field inside the shorter size is still read.
    old->max_pixels = 100;  // below 32 x 24
    EXPECT_EQ(jbig_decode_size(stream.data(), stream.size(), options, &image), JBIG_ERR_TOO_LARGE);
}

TEST(ApiOptionsSize, ACallerBuiltWithTheShorterEncodeParamsKeepsWorking) {
    const TestImage page = noiseImage(64, 48, 1, 6);
    AtPageEnd<EncodeParamsBeforeAllocator> old;
    jbig_encode_params current;
    jbig_encode_defaults(&current);
    std::memcpy(static_cast<void*>(old.get()), &current, sizeof(EncodeParamsBeforeAllocator));
    // The copy brought the size of the current struct with it. Left so, it would send the library
    // on to allocator in the protected page.
    old->size = sizeof(EncodeParamsBeforeAllocator);
    old->layers = 2;
    const auto* params = reinterpret_cast<const jbig_encode_params*>(old.get());

    int result = 0;
    const std::vector<uint8_t> stream = apiEncode(page, params, &result);
    ASSERT_EQ(result, JBIG_OK);
    ASSERT_GE(stream.size(), 20u);
    EXPECT_EQ(stream[1], 1);  // D: two layers, as the caller asked
    // The full struct with equal settings must give the same bytes, so the fields missing from the
    // old one took their default values.
    current.layers = 2;
    EXPECT_EQ(stream, apiEncode(page, &current));

    std::vector<uint8_t> again(stream.size());
    size_t written = 0;
    EXPECT_EQ(jbig_encode_to(page.pixels.data(), page.stride, page.width, page.height, 1, params, again.data(),
                             again.size(), &written),
              JBIG_OK);
    EXPECT_EQ(again, stream);

    std::vector<uint8_t> streamed;
    jbig_encoder* e = nullptr;
    // The callback has no captures, as a C function pointer requires, and reaches the vector
    // through user. Its output is compared only after finish, when the stream is complete.
    ASSERT_EQ(jbig_encoder_create(&e, page.width, page.height, 1, params,
                                  [](void* user, const void* bytes, size_t size) {
                                      auto* out = static_cast<std::vector<uint8_t>*>(user);
                                      out->insert(out->end(), static_cast<const uint8_t*>(bytes),
                                                  static_cast<const uint8_t*>(bytes) + size);
                                      return 0;
                                  },
                                  &streamed),
              JBIG_OK);
    EXPECT_EQ(jbig_encoder_push_rows(e, page.pixels.data(), page.stride, page.height), JBIG_OK);
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_OK);
    jbig_encoder_destroy(e);
    EXPECT_EQ(streamed, stream);
}

TEST(ApiOptionsSize, UnknownSizesAndIncompleteAllocatorsAreRefused) {
    const TestImage page = noiseImage(16, 16, 1, 7);
    const std::vector<uint8_t> stream = apiEncode(page, nullptr);
    ASSERT_FALSE(stream.empty());
    // Value-initialised, so free_fn stays null once malloc_fn is set: the half-filled allocator of
    // the last case.
    jbig_allocator noFree{};
    noFree.malloc_fn = [](void*, size_t size) { return std::malloc(size); };
    struct Case {
        const char* what;
        uint32_t decodeSize;
        uint32_t encodeSize;
        const jbig_allocator* allocator;
    };
    const Case cases[] = {
        {"size 0", 0, 0, nullptr},
        {"one byte short of the first layout", uint32_t(offsetof(jbig_decode_options, allocator) - 1),
         uint32_t(offsetof(jbig_encode_params, allocator) - 1), nullptr},
        {"larger than the library's struct", uint32_t(sizeof(jbig_decode_options) + 8),
         uint32_t(sizeof(jbig_encode_params) + 8), nullptr},
        {"an allocator without free_fn", uint32_t(sizeof(jbig_decode_options)), uint32_t(sizeof(jbig_encode_params)),
         &noFree},
    };
    // Each round starts from valid defaults and changes only size and allocator, so a refusal can
    // come from nothing else. The same case then goes through the decoding and the encoding calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jbig_decode_options o;
        jbig_decode_defaults(&o);
        o.size = c.decodeSize;
        o.allocator = c.allocator;
        jbig_image image{};
        // Large enough for the whole image, so that the decode is not refused for its buffer.
        std::vector<uint8_t> rows(page.stride * page.height);
        EXPECT_EQ(jbig_decode_size(stream.data(), stream.size(), &o, &image), JBIG_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(jbig_decode(stream.data(), stream.size(), &o, rows.data(), rows.size(), 0, nullptr),
                  JBIG_ERR_INVALID_ARGUMENT);
        jbig_decoder* d = nullptr;
        EXPECT_EQ(jbig_decoder_create(&d, &o, nullptr, nullptr), JBIG_ERR_INVALID_ARGUMENT);
        // A refused create leaves the handle null, so there is nothing to destroy; the encoder
        // below is held to the same rule.
        EXPECT_EQ(d, nullptr);

        jbig_encode_params p;
        jbig_encode_defaults(&p);
        p.size = c.encodeSize;
        p.allocator = c.allocator;
        void* out = nullptr;
        size_t size = 0;
        EXPECT_EQ(jbig_encode(page.pixels.data(), page.stride, 16, 16, 1, &p, &out, &size), JBIG_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(jbig_encode_to(page.pixels.data(), page.stride, 16, 16, 1, &p, rows.data(), rows.size(), &size),
                  JBIG_ERR_INVALID_ARGUMENT);
        jbig_encoder* e = nullptr;
        EXPECT_EQ(jbig_encoder_create(&e, 16, 16, 1, &p, [](void*, const void*, size_t) { return 0; }, nullptr),
                  JBIG_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(e, nullptr);
    }
}

}  // namespace
}  // namespace jbig::test
