// Round trips of the sample corpus: every page saved by fltSave (single and
// progressive, with the row cache) and by fltSaveBuffer loads back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "format/bih.h"
#include "jbig_filter.h"
#include "support/corpus_images.h"
#include "support/host_fixtures.h"
#include "support/save_host.h"

namespace jbig {
namespace {

using test::Bytes;
using test::SaveHost;

// A binary PBM (P4, 1 bit) or PGM (P5, 8 bits) into the host's store.
bool readNetpbm(const std::string& path, SaveHost& host) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0, maxValue = 1;
    // Extraction with >> skips any run of blanks and line ends between the fields. A P4 header
    // ends after the height, so only P5 has a maximum value to read; for P4 maxValue stays 1 and
    // passes the limit check below.
    f >> magic >> w >> h;
    if (magic == "P5") f >> maxValue;
    if (!f || (magic != "P4" && magic != "P5") || maxValue > 255) return false;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to equal a blank or a line end.
    f.get();
    const uint32_t P = magic == "P4" ? 1 : 8;
    test::initSaveHost(host, w, h, P);
    // Bytes a file row takes, rounded up: 1 bit at 10 pixels gives (10 + 7) / 8 = 2. Rows in the
    // store start storeStride bytes apart, so they are read one by one.
    const size_t rowBytes = (size_t(P) * w + 7) / 8;
    for (uint32_t y = 0; y < h; ++y)
        if (!f.read(reinterpret_cast<char*>(host.image.data() + size_t(y) * test::storeStride(host)),
                    std::streamsize(rowBytes)))
            return false;
    return true;
}


TEST(SaveCorpus, EveryPageLoadsBackUnchanged) {
    const std::vector<std::string> names = test::corpusImages();
    // Fatal, because with an empty list the loop below would check nothing and still pass.
    ASSERT_EQ(names.size(), 6u) << "the test corpus is missing from " << JBIG_CORPUS_DIR;
    test::TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        SaveHost host;
        ASSERT_TRUE(readNetpbm(std::string(JBIG_CORPUS_DIR) + "/" + name, host));
        const HostPixelStore& s = host.store;
        const Bytes expected = test::packedRows(host);
        // The row cache goes with the layered save only, so the pass with 0 layers covers fetching
        // without it.
        for (int32_t layers : {0, 4}) {
            const std::string path = dir.file("c.jbg");
            SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, layers, nullptr);
            host.optionsToSet = layers ? FLT_OPTION_ROW_CACHE : 0;
            ASSERT_EQ(fltSave(&rq), fltSuccess) << layers;
            Bytes loaded;
            ASSERT_EQ(test::loadRows(path, fmtJbig, s.width, s.height, s.bitsPerPixel, &loaded), fltSuccess);
            EXPECT_TRUE(loaded == expected) << "layers " << layers;
        }
        // Width at offset 4, height at 8 and bit count at 14, where a BITMAPINFOHEADER keeps them.
        uint8_t info[40] = {};
        std::memcpy(info + 4, &s.width, 4);
        std::memcpy(info + 8, &s.height, 4);
        info[14] = uint8_t(s.bitsPerPixel);
        Bytes out(host.image.size() * 2 + 4096);
        // In: the room in the output buffer. Out: the length of the stream, which the load below
        // takes as its input size.
        uint32_t length = uint32_t(out.size());
        ASSERT_EQ(fltSaveBuffer(host.image.data(), info, out.data(), &length, 0, 0, 0, 0, 0), fltSuccess);
        Bytes rows(expected.size());
        ASSERT_EQ(fltLoadBuffer(out.data(), length, rows.data(), 0, s.width, int32_t(s.height), 0, 0, 0), fltSuccess);
        EXPECT_TRUE(rows == expected);
    }
}

}  // namespace
}  // namespace jbig
