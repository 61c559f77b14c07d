// Files and streams written by fltSave and fltSaveBuffer load back through
// fltLoad and fltLoadBuffer to exactly the rows saved: every plane count,
// every layer setting the size allows, reduced wanted sizes, odd sizes, many
// stripes, and the three format codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encoder/resolution_reduction.h"
#include "encoder/split_planes.h"
#include "format/bih.h"
#include "format/layers.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"
#include "support/save_host.h"

namespace jbig {
namespace {

using test::Bytes;
using test::SaveHost;

// The image the file should hold: the host's rows reduced `halvings` times,
// plane by plane.
Bytes expectedRows(const SaveHost& host, uint32_t halvings) {
    const Bytes packed = test::packedRows(host);
    if (halvings == 0) return packed;
    const HostPixelStore& s = host.store;
    const uint32_t P = s.bitsPerPixel;
    uint32_t w = s.width, h = s.height;
    const uint32_t bpl0 = (w + 7) / 8;
    std::vector<Bytes> planes(P, Bytes(size_t(bpl0) * h));
    std::vector<uint8_t*> ptrs;
    for (auto& p : planes) ptrs.push_back(p.data());
    splitPlanes(P, packed.data(), P * bpl0, ptrs.data(), bpl0, h);
    for (uint32_t n = 0; n < halvings; ++n) {
        const uint32_t lw = ceilShift(w, 1), lh = ceilShift(h, 1);
        for (auto& p : planes) {
            Bytes low(size_t((lw + 7) / 8) * lh);
            EXPECT_EQ(reducePlane(p.data(), low.data(), w, h), fltSuccess);
            p = std::move(low);
        }
        w = lw;
        h = lh;
    }
    // Merge plainly: plane P - 1 carries the most significant bit.
    const uint32_t bpl = (w + 7) / 8;
    Bytes out(size_t(P) * bpl * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < P; ++k) {
                const uint32_t bit = (planes[P - 1 - k][size_t(y) * bpl + x / 8] >> (7 - x % 8)) & 1u;
                const uint64_t pos = uint64_t(y) * P * bpl * 8 + uint64_t(x) * P + k;
                if (bit) out[pos >> 3] |= uint8_t(0x80u >> (pos & 7));
            }
    return out;
}

uint8_t reverseByte(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    return r;
}

struct SaveCase {
    uint32_t w, h, P;
    int32_t format;
    int32_t layers;
    bool reduce;  // ask for a stored size of about a third of the bitmap
    bool rowCache;
};

std::string describe(const SaveCase& c) {
    return std::to_string(c.w) + "x" + std::to_string(c.h) + " P" + std::to_string(c.P) + " fmt" +
           std::to_string(c.format) + " L" + std::to_string(c.layers) + (c.reduce ? " reduced" : "") +
           (c.rowCache ? " cache" : "");
}

void roundTrip(const SaveCase& c, const test::TempDir& dir) {
    SCOPED_TRACE(describe(c));
    SaveHost host;
    test::initSaveHost(host, c.w, c.h, c.P);
    test::fillPattern(host, c.w * 31 + c.h + c.P);
    const std::string path = dir.file("rt.jbg");
    uint32_t wanted[2] = {c.reduce ? c.w / 3 : c.w, c.reduce ? c.h / 3 : c.h};
    // Format 271 hosts hold rows with the bit order of every byte reversed:
    // turn the pattern into such rows; what loads back (fltLoad reverses
    // again) is then the reversed form of the plain rows.
    const bool lsbFirst = c.format == fmtJbigPlainLsb;
    SaveHost plain;
    test::initSaveHost(plain, c.w, c.h, c.P);
    if (!lsbFirst) test::dirtyPadding(host);
    std::copy(host.image.begin(), host.image.end(), plain.image.begin());
    if (lsbFirst)
        for (uint8_t& b : host.image) b = reverseByte(b);
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), c.format, c.layers, wanted);
    if (c.rowCache) host.optionsToSet = FLT_OPTION_ROW_CACHE;
    ASSERT_EQ(fltSave(&rq), fltSuccess);
    const Bytes file = test::readFile(path);
    ASSERT_GE(file.size(), kBihSize);
    const Bih bih = parseBih(file.data());
    ASSERT_EQ(validateBih(file.data()), fltSuccess);
    // The header describes layer D: the bitmap dropped H - D halvings.
    uint32_t dropped = 0;
    while (dropped < 31 && ceilShift(c.w, dropped) != bih.XD) ++dropped;
    ASSERT_EQ(ceilShift(c.h, dropped), bih.YD);
    if (!c.reduce) {
        EXPECT_EQ(dropped, 0u);
    }
    ASSERT_EQ(bih.D + 1, uint32_t(rq.layerSetting > 0 ? rq.layerSetting : 1));
    // After the save: format 270 at 3 bits converts the bitmap to the 8 colours first.
    Bytes expected = expectedRows(lsbFirst ? plain : host, dropped);
    if (lsbFirst)
        for (uint8_t& b : expected) b = reverseByte(b);

    Bytes loaded;
    ASSERT_EQ(test::loadRows(path, c.format, bih.XD, bih.YD, bih.P, &loaded), fltSuccess);
    ASSERT_EQ(loaded.size(), expected.size());
    EXPECT_TRUE(loaded == expected);

    // The memory decoder sees the same stream (it skips the palette comment).
    // Format 271 reverses row bytes, which only fltLoad undoes.
    if (!lsbFirst) {
        Bytes out(expected.size() + 16, 0xEE);
        ASSERT_EQ(fltLoadBuffer(file.data(), uint32_t(file.size()), out.data(), 0, bih.XD, int32_t(bih.YD), 0, 0, 0),
                  fltSuccess);
        EXPECT_TRUE(Bytes(out.begin(), out.begin() + expected.size()) == expected);
    }
}

TEST(SaveRoundTrip, EveryPlaneCountFormatAndLayerSetting) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const uint32_t planes[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32};
    const int32_t formats[] = {fmtJbig, fmtJbigPlain, fmtJbigPlainLsb};
    struct Size { uint32_t w, h; } sizes[] = {{8, 8}, {13, 11}, {37, 70}};
    for (uint32_t P : planes)
        for (int32_t format : formats)
            for (Size s : sizes)
                for (int32_t layers = 0; layers <= 3; ++layers) {
                    roundTrip({s.w, s.h, P, format, layers, false, false}, dir);
                    if (layers > 0) roundTrip({s.w, s.h, P, format, layers, true, false}, dir);
                    if (HasFatalFailure()) return;
                }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(SaveRoundTrip, LargerImagesManyStripesAndDeepLayers) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const SaveCase cases[] = {
        {203, 517, 1, fmtJbig, 0, false, false},   // 14 stripes of 14 rows
        {203, 517, 1, fmtJbig, 0, false, true},
        {203, 517, 1, fmtJbig, 5, false, false},   // D = 4, H = 4, L0 = 3
        {203, 517, 1, fmtJbig, 5, false, true},
        {203, 517, 1, fmtJbig, 3, true, true},     // extra halvings
        {333, 301, 3, fmtJbig, 4, false, false},
        {333, 301, 8, fmtJbigPlain, 2, true, false},
        {129, 1200, 1, fmtJbigPlainLsb, 0, false, true},  // L0 32, 38 stripes
        {1000, 64, 2, fmtJbig, 4, false, false},
        {1000, 64, 16, fmtJbig, 1, false, false},
    };
    for (const SaveCase& c : cases) {
        roundTrip(c, dir);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(SaveRoundTrip, WantedSizeBelowTheSmallestImageGivesTheSmallestImage) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    SaveHost host;
    test::initSaveHost(host, 100, 90, 1);
    test::fillPattern(host, 7);
    const std::string path = dir.file("small.jbg");
    uint32_t wanted[2] = {0, 0};
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 2, wanted);
    ASSERT_EQ(fltSave(&rq), fltSuccess);
    const Bytes file = test::readFile(path);
    const Bih bih = parseBih(file.data());
    // D = 1; layer 0 is the smallest image with both sides at least 8: 100 x 90
    // halved 3 times (13 x 12), so the header holds layer 1 at 25 x 23.
    EXPECT_EQ(bih.D, 1);
    EXPECT_EQ(bih.XD, 25u);
    EXPECT_EQ(bih.YD, 23u);
    Bytes loaded;
    ASSERT_EQ(test::loadRows(path, fmtJbig, bih.XD, bih.YD, bih.P, &loaded), fltSuccess);
    EXPECT_TRUE(loaded == expectedRows(host, 2));
}

TEST(SaveRoundTrip, ConcurrentSavesAreIndependent) {
    test::TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (uint32_t t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                SaveHost host;
                test::initSaveHost(host, 90 + t * 7, 80 + round * 5, t % 2 ? 3 : 1);
                test::fillPattern(host, t * 10 + uint32_t(round));
                const std::string path = dir.file("t" + std::to_string(t) + ".jbg");
                SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, round, nullptr);
                if (round % 2) host.optionsToSet = FLT_OPTION_ROW_CACHE;
                if (fltSave(&rq) != fltSuccess) { ++failures; continue; }
                Bytes loaded;
                const HostPixelStore& s = host.store;
                if (test::loadRows(path, fmtJbig, s.width, s.height, s.bitsPerPixel, &loaded) != fltSuccess ||
                    loaded != test::packedRows(host))
                    ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// fltSaveBuffer streams decode through fltLoadBuffer to the caller's rows.
TEST(SaveRoundTrip, MemoryStreams) {
    test::HostControlsGuard guard;
    const uint32_t planes[] = {1, 2, 3, 5, 8, 12, 16, 24, 32};
    struct Size { uint32_t w, h; } sizes[] = {{8, 8}, {10, 9}, {61, 140}, {300, 41}};
    for (uint32_t P : planes)
        for (Size s : sizes) {
            SCOPED_TRACE(std::to_string(P) + " planes " + std::to_string(s.w) + "x" + std::to_string(s.h));
            SaveHost host;
            test::initSaveHost(host, s.w, s.h, P);
            test::fillPattern(host, P + s.w);
            test::dirtyPadding(host);
            uint8_t info[40] = {};
            const int32_t negative = -int32_t(s.h);
            std::memcpy(info + 4, &s.w, 4);
            std::memcpy(info + 8, &negative, 4);
            info[14] = uint8_t(P);
            Bytes out(size_t(s.w) * s.h * P / 4 + 4096);
            uint32_t length = uint32_t(out.size());
            ASSERT_EQ(fltSaveBuffer(host.image.data(), info, out.data(), &length, 0, 0, 0, 0, 0), fltSuccess);
            int32_t h;
            std::memcpy(&h, info + 8, 4);
            EXPECT_EQ(h, int32_t(s.h));
            const Bytes expected = test::packedRows(host);
            Bytes rows(expected.size(), 0xEE);
            ASSERT_EQ(fltLoadBuffer(out.data(), length, rows.data(), 0, s.w, int32_t(s.h), 0, 0, 0), fltSuccess);
            EXPECT_TRUE(rows == expected);
        }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

}  // namespace
}  // namespace jbig
