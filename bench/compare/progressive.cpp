// Progressive files against single-layer files, through the file entry
// points (fltSave and fltLoad, the module's preset): encode and full-size
// decode of a 3-layer file against a 1-layer file of the same image, the
// decode of layer 0 of the 3-layer file against decoding a single-layer file
// of exactly those layer-0 pixels, and the bytes of 2- and 3-layer files.
// Times are the best of `runs` runs, the two files' runs interleaved so that
// a busy machine slows both alike.
#include "compare/progressive.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "jbig_filter.h"
#include "support/corpus.h"
#include "support/jbig_runs.h"

namespace jbig::bench {
namespace {

double seconds(auto&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `runs` runs of a and of b, interleaved, after one warm-up of each.
void bestOfInterleaved(int runs, auto&& a, auto&& b, double& bestA, double& bestB) {
    a();
    b();
    bestA = bestB = 1e30;
    for (int i = 0; i < runs; ++i) {
        bestA = std::min(bestA, seconds(a));
        bestB = std::min(bestB, seconds(b));
    }
}

struct Row {
    std::string name;
    std::string failure;
    uint64_t bytes1 = 0, bytes2 = 0, bytes3 = 0;
    double encode1 = 0, encode3 = 0, decode1 = 0, decode3 = 0;
    double layer0Of3 = 0, layer0Alone = 0;  // bi-level images only
};

// A page of 20000 x 20000 pixels, white but for a frame and six blocks of
// text-like glyphs (made of 10 x 13 cells, so many rows repeat the row above).
PnmImage mostlyWhitePage() {
    PnmImage im;
    im.width = im.height = 20000;
    im.bitsPerPixel = 1;
    im.stride = (im.width + 7) / 8;
    im.pixels.assign(size_t(im.stride) * im.height, 0);
    auto set = [&](uint32_t x, uint32_t y) { im.pixels[size_t(y) * im.stride + x / 8] |= uint8_t(0x80u >> (x % 8)); };
    for (uint32_t y = 1000; y < 19000; ++y)
        for (uint32_t x : {1000u, 1001u, 1002u, 18997u, 18998u, 18999u}) set(x, y);
    for (uint32_t x = 1000; x < 19000; ++x)
        for (uint32_t y : {1000u, 1001u, 1002u, 18997u, 18998u, 18999u}) set(x, y);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int block = 0; block < 6; ++block) {
        const uint32_t bx = 2000 + 2500 * uint32_t(block % 3) * 2, by = 2500 + 5000 * uint32_t(block / 3) * 2;
        for (uint32_t line = 0; line < 40; ++line)
            for (uint32_t glyph = 0; glyph < 60; ++glyph) {
                const uint32_t gx = bx + glyph * 60, gy = by + line * 90;
                const uint32_t shape = next();
                for (uint32_t y = 0; y < 50; ++y)
                    for (uint32_t x = 0; x < 40; ++x)
                        if (((shape >> ((y / 13) * 4 + x / 10)) & 1) && (x % 10 < 5 || y % 13 < 5)) set(gx + x, gy + y);
            }
    }
    return im;
}

// The same size of page, white but for a copy of a corpus page near its
// top left corner and another near its centre.
PnmImage pageOnWhite(const PnmImage& page) {
    PnmImage im;
    im.width = im.height = 20000;
    im.bitsPerPixel = 1;
    im.stride = (im.width + 7) / 8;
    im.pixels.assign(size_t(im.stride) * im.height, 0);
    for (const uint32_t at : {1000u, 9000u})
        for (uint32_t y = 0; y < page.height && at + y < im.height; ++y)
            for (uint32_t x = 0; x < page.width && at + x < im.width; ++x)
                if ((page.pixels[size_t(y) * page.stride + x / 8] >> (7 - x % 8)) & 1)
                    im.pixels[size_t(at + y) * im.stride + (at + x) / 8] |= uint8_t(0x80u >> ((at + x) % 8));
    return im;
}

Row measure(const std::string& name, const PnmImage& image, int runs, const TempDir& dir) {
    Row row;
    row.name = name;
    const std::string one = dir.file("one.jbg"), two = dir.file("two.jbg"), three = dir.file("three.jbg");
    int32_t r = saveFile(image, one, 1);
    if (r == fltSuccess) r = saveFile(image, two, 2);
    if (r == fltSuccess) r = saveFile(image, three, 3);
    if (r != fltSuccess) {
        row.failure = "fltSave returned " + std::to_string(r);
        return row;
    }
    if (fileLayers(three) != 3) {
        row.failure = "too small for 3 layers";
        return row;
    }
    row.bytes1 = fileSize(one);
    row.bytes2 = fileSize(two);
    row.bytes3 = fileSize(three);
    LoadedImage out1, out3;
    if (loadFile(one, image.bitsPerPixel, image.width, image.height, 0, out1) != fltSuccess ||
        loadFile(three, image.bitsPerPixel, image.width, image.height, 0, out3) != fltSuccess ||
        out1.rows != out3.rows || out3.rowsDelivered != image.height) {
        row.failure = "the 1- and 3-layer files do not decode alike";
        return row;
    }
    bestOfInterleaved(
        runs, [&] { saveFile(image, one, 1); }, [&] { saveFile(image, three, 3); }, row.encode1, row.encode3);
    bestOfInterleaved(
        runs, [&] { loadFile(one, image.bitsPerPixel, image.width, image.height, 0, out1); },
        [&] { loadFile(three, image.bitsPerPixel, image.width, image.height, 0, out3); }, row.decode1,
        row.decode3);
    if (!image.bilevel()) return row;

    // Layer 0 of the 3-layer file, and a single-layer file of those pixels.
    LoadedImage low, lowAgain;
    if (loadFile(three, 1, image.width, image.height, 2, low) != fltSuccess) {
        row.failure = "layer 0 does not load";
        return row;
    }
    PnmImage lowImage;
    lowImage.width = low.width;
    lowImage.height = low.height;
    lowImage.bitsPerPixel = 1;
    lowImage.stride = low.rowBytes;
    lowImage.pixels = low.rows;
    const std::string alone = dir.file("alone.jbg");
    if (saveFile(lowImage, alone, 1) != fltSuccess) {
        row.failure = "the layer-0 image does not save";
        return row;
    }
    bestOfInterleaved(
        runs, [&] { loadFile(three, 1, image.width, image.height, 2, low); },
        [&] { loadFile(alone, 1, lowImage.width, lowImage.height, 0, lowAgain); }, row.layer0Of3,
        row.layer0Alone);
    return row;
}

std::string msText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, s * 1e3 < 10 ? "%.3f" : "%.1f", s * 1e3);
    return buf;
}

std::string times(double a, double b) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", a / b);
    return buf;
}

}  // namespace

int runProgressive(int runs, const std::string& only) {
    std::vector<CorpusImage> corpus = loadCorpus();
    const TempDir dir;
    std::vector<Row> rows;
    for (const CorpusImage& item : corpus) {
        if (!only.empty() && item.name.find(only) == std::string::npos) continue;
        std::fprintf(stderr, "measuring %s\n", item.name.c_str());
        rows.push_back(measure(item.name, item.image, runs, dir));
    }
    const std::string big = "mostly white page 20000x20000 (made)";
    if (only.empty() || big.find(only) != std::string::npos) {
        std::fprintf(stderr, "measuring %s\n", big.c_str());
        rows.push_back(measure(big, mostlyWhitePage(), std::max(1, runs / 3), dir));
    }
    const std::string withPage = "mostly white page 20000x20000 (made, two A4 pages inside)";
    for (const CorpusImage& item : corpus)
        if (item.name.find("page-a4") != std::string::npos && (only.empty() || withPage.find(only) != std::string::npos)) {
            std::fprintf(stderr, "measuring %s\n", withPage.c_str());
            rows.push_back(measure(withPage, pageOnWhite(item.image), std::max(1, runs / 3), dir));
        }

    std::printf("Best of %d runs (the made page: %d), 1-layer and 3-layer runs interleaved; fltSave and "
                "fltLoad with files, format 270.\n\n",
                runs, std::max(1, runs / 3));
    std::printf("| image | 1 layer bytes | 2 layers | 3 layers | encode 1 ms | encode 3 ms | 3 : 1 | decode 1 ms "
                "| decode 3 ms | 3 : 1 | layer 0 of 3 ms | layer-0 pixels alone ms | of 3 : alone |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        if (!r.failure.empty()) {
            std::printf("| %s | %s |||||||||||\n", r.name.c_str(), r.failure.c_str());
            continue;
        }
        std::string low = "| - | - | -";
        if (r.layer0Alone > 0)
            low = "| " + msText(r.layer0Of3) + " | " + msText(r.layer0Alone) + " | " + times(r.layer0Of3, r.layer0Alone);
        std::printf("| %s | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %s | %s | %s | %s | %s | %s %s |\n",
                    r.name.c_str(), r.bytes1, r.bytes2, r.bytes3, msText(r.encode1).c_str(),
                    msText(r.encode3).c_str(), times(r.encode3, r.encode1).c_str(), msText(r.decode1).c_str(),
                    msText(r.decode3).c_str(), times(r.decode3, r.decode1).c_str(), low.c_str());
    }
    return 0;
}

}  // namespace jbig::bench
