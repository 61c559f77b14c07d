// Hostile headers and damaged streams: the largest sizes the header test
// accepts, every ORDER and OPTIONS bit, deferred heights with and without
// NEWLEN, the adaptive template at its reach, truncated and bit-flipped
// streams of real images. Each must decode, fail with its code, or stop
// cleanly inside the host's memory budget, and give every block back.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "robustness_fixtures.h"
#include "support/stream_writer.h"

namespace jbig::robustness {
namespace {

using test::appendBe32;
using test::appendMarker;
using test::makeHeader;

// An output area for the memory decoder sized for the delivered layer,
// however large: address space reserved, pages taken only where rows land.
class MappedArea {
public:
    explicit MappedArea(uint64_t bytes) : size_(bytes == 0 ? 1 : bytes) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~MappedArea() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    MappedArea(const MappedArea&) = delete;
    MappedArea& operator=(const MappedArea&) = delete;
    uint8_t* data() const { return base_; }

private:
    uint64_t size_;
    uint8_t* base_;
};

constexpr uint64_t kMaxArea = 1ull << 40;

bool oneOf(int32_t rc, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed)
        if (rc == a) return true;
    return false;
}

bool documentedLoadBufferResult(int32_t rc) {
    return oneOf(rc, {fltSuccess, fltStatusMoreData, fltStatusAborted, fltErrNoMemory, fltErrBadFormat,
                      fltErrInvalidParameter, fltErrUnsupported, fltErrBadStream});
}

bool documentedLoadResult(int32_t rc) {
    return oneOf(rc, {fltSuccess, 0, fltErrNoMemory, fltErrRead, fltErrBadFormat, fltErrInvalidParameter,
                      fltErrUnsupported, fltErrBadStream});
}

// fltLoadBuffer under the memory budget, into a mapped area; -1000 when the
// delivered layer would not even fit into the address space.
int32_t loadBufferHostile(const Bytes& stream, uint32_t wantedWidth, int32_t wantedHeight) {
    uint64_t area = 1;
    if (stream.size() >= 20) {
        uint32_t absHeight = wantedHeight < 0 ? 0u - uint32_t(wantedHeight) : uint32_t(wantedHeight);
        fuzz::LayerGeometry g = fuzz::deliveredLayer(fuzz::viewHeader(stream.data()), wantedWidth, absHeight);
        if (g.rowBytes > kMaxArea / (uint64_t(g.height) + 1)) return -1000;
        area = g.rowBytes * g.height;
    }
    MappedArea output(area);
    if (output.data() == nullptr) return -1000;
    return withBudget([&] {
        return fltLoadBuffer(stream.data(), uint32_t(stream.size()), output.data(), 0, wantedWidth,
                             wantedHeight, 0, 0, 0);
    });
}

int32_t loadFileHostile(const std::string& path, int32_t format, uint32_t wantWidth, uint32_t wantHeight) {
    return withBudget([&] { return loadFromFile(path, format, wantWidth, wantHeight, -1).rc; });
}

// A few stripes of coded bytes behind the header: data, SDNORM, data, SDRST,
// and a stripe left open.
Bytes someStripes() {
    Bytes body;
    for (int stripe = 0; stripe < 3; ++stripe) {
        for (int i = 0; i < 12; ++i) body.push_back(uint8_t(0x35 * (i + 1) + stripe));
        if (stripe < 2) appendMarker(body, stripe == 0 ? 0x02 : 0x03);
    }
    return body;
}

Bih bih(uint8_t dl, uint8_t d, uint8_t p, uint32_t xd, uint32_t yd, uint32_t l0, uint8_t mx, uint8_t order,
        uint8_t options) {
    return Bih{dl, d, p, xd, yd, l0, mx, 0, order, options};
}

class RobustnessHostile : public ::testing::Test {
protected:
    // Runs a stream through fltLoadBuffer (full size and a small wish) and,
    // as a file, through fltLoad in every format; returns the full-size
    // memory result.
    int32_t runEverywhere(const Bytes& stream, const std::string& name) {
        // A height of 0xFFFF or 0xFFFFFFFF is looked up in the stream first, as
        // on the file path: 0 when the stream gives no usable answer.
        const bool open = stream.size() >= 20 && jbig::heightIsDeferred(jbig::readBe32(stream.data() + 8));
        int32_t full = loadBufferHostile(stream, 0xFFFF, 0x7FFFFFFF);
        EXPECT_TRUE(full == -1000 || documentedLoadBufferResult(full) || (open && full == 0)) << name << ": " << full;
        int32_t small = loadBufferHostile(stream, 16, -16);
        EXPECT_TRUE(small == -1000 || documentedLoadBufferResult(small) || (open && small == 0))
            << name << ": " << small;
        std::string path = dir.file("hostile.jbg");
        EXPECT_TRUE(test::writeFile(path, stream));
        for (int32_t format : {fmtJbig, fmtJbigPlain, fmtJbigPlainLsb}) {
            int32_t rc = loadFileHostile(path, format, 0xFFFFFFFFu, 0xFFFFFFFFu);
            EXPECT_TRUE(documentedLoadResult(rc)) << name << " format " << format << ": " << rc;
        }
        EXPECT_TRUE(documentedLoadResult(loadFileHostile(path, fmtJbig, 20, 20))) << name;
        return full;
    }

    test::TempDir dir;
    test::HostControlsGuard guard;
};

TEST_F(RobustnessHostile, LargestAcceptedSizesStayInsideTheMemoryBudget) {
    struct Case {
        const char* name;
        Bih header;
    };
    const Case cases[] = {
        {"65535 square, one stripe of 65535 rows", bih(0, 0, 1, 65535, 65535, 65535, 0, 0, 0)},
        {"65535 square, stripes of one row", bih(0, 0, 1, 65535, 65535, 1, 0, 0, 0)},
        {"65535 square, 32 planes, plane inside stripe", bih(0, 0, 32, 65535, 65535, 1, 0, 3, 0)},
        {"65535 square, 32 planes, plane outermost", bih(0, 0, 32, 65535, 65535, 1, 0, 0, 0)},
        {"65535 square, progressive 8 layers", bih(0, 7, 1, 65535, 65535, 2, 0, 3, 0x1C)},
        {"65535 square, 32 planes, 4 layers", bih(0, 3, 32, 65535, 65535, 256, 0, 2, 0x1C)},
        {"width 0xFFFFFFFF", bih(0, 0, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0)},
        {"L0 0xFFFFFFFF, YD 0xFF00", bih(0, 0, 1, 64, 0xFF00, 0xFFFFFFFFu, 0, 0, 0)},
        {"L0 1, D 0, 65535 stripes", bih(0, 0, 1, 8, 65535, 1, 0, 0, 0x08)},
        {"D 31", bih(0, 31, 1, 65535, 65535, 1, 0, 3, 0x1C)},
        {"D 255", bih(0, 255, 1, 65535, 65535, 1, 0, 3, 0x1C)},
        {"DL 250, D 255", bih(250, 255, 1, 65535, 65535, 1, 0, 3, 0x1C)},
        {"1 x 1", bih(0, 0, 1, 1, 1, 1, 0, 0, 0)},
        {"1 x 1, 3 layers", bih(0, 2, 1, 1, 1, 1, 0, 3, 0x1C)},
    };
    for (const Case& c : cases) {
        Bytes stream = makeHeader(c.header);
        Bytes body = someStripes();
        stream.insert(stream.end(), body.begin(), body.end());
        runEverywhere(stream, c.name);
    }
    // The one-stripe 65535 x 65534 image needs a 512 MiB stripe buffer (a
    // height of 65535 would be 0xFFFF, looked up in the stream first).
    Bih tall = cases[0].header;
    tall.YD = 65534;
    Bytes big = makeHeader(tall);
    big.push_back(0);
    EXPECT_EQ(loadBufferHostile(big, 0xFFFF, 0xFFFF), fltErrNoMemory);
}

TEST_F(RobustnessHostile, DeferredHeightWithAndWithoutNewLen) {
    for (uint32_t yd : {0xFFFFFFFFu, 0xFFFFu}) {
        for (uint32_t l0 : {1u, 8u, 0xFFFFFFFFu}) {
            for (uint8_t d : {0, 2}) {
                for (bool newlen : {false, true}) {
                    Bih b = bih(0, d, 1, 64, yd, l0, 0, 3, uint8_t(0x20 | 0x08 | (d ? 0x1C : 0)));
                    Bytes stream = makeHeader(b);
                    Bytes body = someStripes();
                    if (newlen) test::appendNewLen(body, 40);
                    stream.insert(stream.end(), body.begin(), body.end());
                    appendMarker(stream, 0x02);
                    char name[96];
                    std::snprintf(name, sizeof name, "YD %08X L0 %08X D %u %s", yd, l0, d,
                                  newlen ? "NEWLEN 40" : "no NEWLEN");
                    runEverywhere(stream, name);
                    if (!newlen) continue;
                    // The NEWLEN height is the image's: fltInfo reports 40 rows
                    // at full size, and no load delivers a row at or past it.
                    std::string path = dir.file("newlen.jbg");
                    ASSERT_TRUE(test::writeFile(path, stream));
                    {
                        test::HostFile file(path);
                        FileInfo info{};
                        InfoRequest request{file.handle(), &info, 0, 0};
                        EXPECT_EQ(fltInfo(&request), fltSuccess) << name;
                        EXPECT_EQ(info.height, 40u) << name;
                    }
                    FileDecode f = withBudget([&] { return loadFromFile(path, fmtJbig, 0xFFFFFFFFu, 0xFFFFFFFFu, -1); });
                    if (!f.rows.empty()) {
                        EXPECT_LT(f.rows.rbegin()->first, 40u) << name;
                    }
                }
            }
        }
    }
}

TEST_F(RobustnessHostile, EveryOrderAndOptionsBit) {
    for (uint32_t order = 0; order < 16; ++order) {
        for (uint32_t options : {0x00u, 0x01u, 0x02u, 0x04u, 0x06u, 0x07u, 0x08u, 0x10u, 0x20u, 0x40u, 0x7Fu}) {
            for (uint8_t d : {0, 2}) {
                Bih b = bih(0, d, 3, 40, 36, 3, 16, uint8_t(order), uint8_t(options));
                Bytes stream = makeHeader(b);
                Bytes body = someStripes();
                stream.insert(stream.end(), body.begin(), body.end());
                char name[64];
                std::snprintf(name, sizeof name, "ORDER %02X OPTIONS %02X D %u", order, options, d);
                int32_t rc = runEverywhere(stream, name);
                // The header test refuses the loop orders that do not exist,
                // the upper four bits, and HITOLO or SEQ in a layered stream.
                if ((order & 7) == 1 || (order & 7) == 7 || (d != 0 && (order & 0x0C) != 0)) {
                    EXPECT_EQ(rc, fltErrBadFormat) << name;
                }
            }
        }
    }
}

// A real stream whose adaptive template pixel moves to the farthest place the
// header allows (TX = MX = 127) decodes exactly; the same stream with TX one
// beyond MX, or with a 65th move in one stripe, is refused.
TEST_F(RobustnessHostile, AdaptiveTemplateAtItsReach) {
    for (uint8_t d : {0, 1}) {
        test::PixelImage image = test::structuredImage(300, 40, 1, 77);
        test::StreamSpec spec;
        spec.D = d;
        spec.L0 = 4;
        spec.MX = 127;
        spec.ORDER = 3;
        spec.OPTIONS = d ? 0x1C : 0x08;
        spec.atMoves.push_back(test::AtMove{test::Entity{0, d, 0}, 1, 127});
        test::StreamInfo info;
        Bytes stream = test::writeStream(spec, image, &info);
        BufferDecode decoded = withBudget([&] { return loadFromBuffer(stream, 300, 40); });
        EXPECT_EQ(decoded.rc, fltSuccess) << "D " << int(d);
        Bytes want = test::deliveredRows(image);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), decoded.output.begin())) << "D " << int(d);
        EXPECT_EQ(runEverywhere(stream, "ATMOVE TX 127"), fltSuccess);

        // The ATMOVE is the first segment of the stripe it belongs to.
        size_t at = 0;
        for (size_t e = 0; e < info.entities.size(); ++e)
            if (info.entities[e].layer == d && info.entities[e].stripe == 0) at = info.entityOffsets[e];
        ASSERT_EQ(stream[at], 0xFF);
        ASSERT_EQ(stream[at + 1], 0x06);
        for (uint8_t tx : {uint8_t(128), uint8_t(255)}) {
            Bytes beyond = stream;
            beyond[at + 6] = tx;
            EXPECT_EQ(runEverywhere(beyond, "ATMOVE beyond MX"), fltErrBadStream) << "TX " << int(tx);
        }
    }
    // 65 moves in one stripe are one too many.
    Bytes stream = makeHeader(bih(0, 0, 1, 64, 16, 16, 8, 0, 0));
    for (int i = 0; i < 65; ++i) {
        Bytes atmove = {0xFF, 0x06, 0, 0, 0, uint8_t(i), 4, 0};
        stream.insert(stream.end(), atmove.begin(), atmove.end());
    }
    EXPECT_EQ(runEverywhere(stream, "65 ATMOVE"), fltErrBadStream);
}

TEST_F(RobustnessHostile, WantedHeightOfEverySign) {
    Bytes stream = saveToBuffer(TestImage::make(64, 40, 1, 2, 9));
    ASSERT_FALSE(stream.empty());
    for (int32_t wanted : {0, 1, -1, 40, -40, INT32_MAX, INT32_MIN}) {
        int32_t rc = loadBufferHostile(stream, 64, wanted);
        EXPECT_EQ(rc, fltSuccess) << "wanted height " << wanted;
    }
}

TEST_F(RobustnessHostile, HugeCommentsAndPaletteComments) {
    // A COMMENT that claims 4 GiB: skipped to the end of the data.
    Bytes stream = makeHeader(bih(0, 0, 1, 64, 16, 16, 0, 0, 0));
    Bytes comment = {0xFF, 0x07};
    appendBe32(comment, 0xFFFFFFFFu);
    stream.insert(stream.end(), comment.begin(), comment.end());
    Bytes body = someStripes();
    stream.insert(stream.end(), body.begin(), body.end());
    runEverywhere(stream, "COMMENT of 4 GiB");

    // Palette comments whose length is below 4 (65535 entries claimed) or
    // claims more entries than the kernel's palette holds.
    for (uint32_t length : {0u, 1u, 3u, 4u, 12u, 4u * 1000 + 4, 0x0001FFFFu}) {
        Bytes file = makeHeader(bih(0, 0, 1, 64, 16, 16, 0, 0, 0));
        Bytes head = {0xFF, 0x07};
        appendBe32(head, length);
        head.push_back(0);
        head.push_back('J');
        head.push_back('B');
        head.push_back('G');
        file.insert(file.end(), head.begin(), head.end());
        file.insert(file.end(), 4000, 0x80);
        std::string path = dir.file("palette.jbg");
        ASSERT_TRUE(test::writeFile(path, file));
        FileDecode d = withBudget([&] { return loadFromFile(path, fmtJbig); });
        EXPECT_TRUE(documentedLoadResult(d.rc)) << "palette comment length " << length << ": " << d.rc;
        EXPECT_LE(d.paletteCount, 256u) << "palette comment length " << length;
    }
}

// Every prefix of real streams: the memory decoder reports that data is
// missing (or, once the last stripe is in, success), and every row in the
// output is either complete and right or untouched.
TEST_F(RobustnessHostile, TruncatedStreamsStopCleanly) {
    for (uint32_t planes : {1u, 4u}) {
        TestImage image = TestImage::make(48, 40, planes, 2, 21);
        Bytes stream = saveToBuffer(image);
        ASSERT_FALSE(stream.empty());
        BufferDecode clean = loadFromBuffer(stream, 48, 40);
        ASSERT_EQ(clean.rc, fltSuccess);
        for (size_t n = 0; n <= stream.size(); ++n) {
            Bytes cut(stream.begin(), stream.begin() + ptrdiff_t(n));
            BufferDecode d = withBudget([&] { return loadFromBuffer(cut, 48, 40); });
            if (n <= 20) {
                EXPECT_EQ(d.rc, fltErrInvalidParameter) << "cut at " << n;
                continue;
            }
            EXPECT_TRUE(d.rc == fltStatusMoreData || d.rc == fltSuccess) << "cut at " << n << ": " << d.rc;
            if (n == stream.size()) {
                EXPECT_EQ(d.rc, fltSuccess);
            }
            for (uint32_t y = 0; y < d.rows; ++y)
                EXPECT_TRUE(d.rowUntouched(y) || std::equal(d.row(y), d.row(y) + d.rowBytes, clean.row(y)))
                    << "cut at " << n << " row " << y;
        }
    }
}

TEST_F(RobustnessHostile, TruncatedFilesLoadTheCompleteRows) {
    for (int32_t layers : {0, 3}) {
        SaveHost host(TestImage::make(80, 64, 2, 3, 5));
        std::string path = dir.file("whole.jbg");
        ASSERT_EQ(host.save(path, fmtJbig, layers), fltSuccess);
        Bytes file = test::readFile(path);
        FileDecode clean = loadFromFile(path, fmtJbig);
        ASSERT_EQ(clean.rc, fltSuccess);
        std::string cutPath = dir.file("cut.jbg");
        for (size_t n = 0; n < file.size(); n += (n < 64 ? 1 : 7)) {
            ASSERT_TRUE(test::writeFile(cutPath, Bytes(file.begin(), file.begin() + ptrdiff_t(n))));
            FileDecode d = withBudget([&] { return loadFromFile(cutPath, fmtJbig); });
            EXPECT_TRUE(d.rc == fltSuccess || d.rc == fltErrRead || (n < 20 && d.rc == fltErrBadFormat))
                << "layers " << layers << " cut at " << n << ": " << d.rc;
            for (const auto& [y, row] : d.rows) EXPECT_EQ(row, clean.rows.at(y)) << "cut at " << n << " row " << y;
        }
    }
}

// One bit flipped anywhere, header included: any documented result, inside
// the budget, nothing left allocated.
TEST_F(RobustnessHostile, BitFlippedStreamsFailOrDecode) {
    for (uint32_t planes : {1u, 3u}) {
        Bytes stream = saveToBuffer(TestImage::make(40, 24, planes, 3, 13));
        ASSERT_FALSE(stream.empty());
        for (size_t i = 0; i < stream.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes flipped = stream;
                flipped[i] ^= uint8_t(1 << bit);
                // A flipped width or height can ask for a huge blank image.
                if (!fuzz::decodeWorkFits(fuzz::viewHeader(flipped.data()), flipped.size() - 20)) continue;
                int32_t rc = loadBufferHostile(flipped, 40, 24);
                EXPECT_TRUE(rc == -1000 || documentedLoadBufferResult(rc)) << "byte " << i << " bit " << bit;
            }
        }
    }
    SaveHost host(TestImage::make(64, 48, 1, 2, 17));
    std::string path = dir.file("flip.jbg");
    ASSERT_EQ(host.save(path, fmtJbig, 3), fltSuccess);
    Bytes file = test::readFile(path);
    for (size_t i = 0; i < file.size(); ++i) {
        for (size_t bit : {i % 8, (i + 3) % 8}) {
            Bytes flipped = file;
            flipped[i] ^= uint8_t(1 << bit);
            if (!fuzz::decodeWorkFits(fuzz::viewHeader(flipped.data()), flipped.size() - 20)) continue;
            ASSERT_TRUE(test::writeFile(path, flipped));
            int32_t rc = loadFileHostile(path, fmtJbig, 0xFFFFFFFFu, 0xFFFFFFFFu);
            EXPECT_TRUE(documentedLoadResult(rc)) << "byte " << i << " bit " << bit << ": " << rc;
        }
    }
}

}  // namespace
}  // namespace jbig::robustness
