// Writes the seed inputs of the fuzz harnesses: jbig_fuzz_seeds <corpus dir>
// fills <corpus dir>/<harness>/ with small inputs, each the harness's
// parameter prefix followed by a stream made by the module's own encoder.
// The seeds are committed; run this again when the encoder or the input
// layout changes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "test_image.h"

namespace {

using namespace jbig::fuzz;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(Bytes& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v);
}

struct SeedWriter {
    std::filesystem::path root;
    size_t written = 0;

    void write(const char* harness, const std::string& name, const Bytes& bytes) {
        std::filesystem::path dir = root / harness;
        std::filesystem::create_directories(dir);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", harness, name.c_str());
            std::exit(1);
        }
        written += 1;
    }
};

// A stream of `image` made by fltSaveBuffer; empty when the save fails.
Bytes encodeToBuffer(const TestImage& image) {
    uint8_t info[40];
    image.bitmapInfo(info, false);
    Bytes out(image.generousCapacity());
    uint32_t length = uint32_t(out.size());
    int32_t rc = fltSaveBuffer(image.pixels.data(), info, out.data(), &length, 0, 0, 0, 0, 0);
    if (rc != fltSuccess) {
        std::fprintf(stderr, "fltSaveBuffer %ux%u P%u failed with %d\n", image.width, image.height,
                     image.planes, rc);
        return {};
    }
    out.resize(length);
    return out;
}

struct ImageSpec {
    const char* name;
    uint32_t width, height, planes, style;
};

// Small images of every style and of several depths; a few hundred bytes each.
constexpr ImageSpec kImages[] = {
    {"bilevel-runs-48x40", 48, 40, 1, 2},   {"bilevel-repeat-64x36", 64, 36, 1, 3},
    {"bilevel-dots-33x20", 33, 20, 1, 1},   {"bilevel-noise-16x9", 16, 9, 1, 0},
    {"bilevel-blank-100x120", 100, 120, 1, 4}, {"planes2-runs-24x16", 24, 16, 2, 2},
    {"planes3-repeat-17x12", 17, 12, 3, 3}, {"planes4-runs-20x14", 20, 14, 4, 2},
    {"planes8-repeat-12x10", 12, 10, 8, 3}, {"planes12-dots-9x8", 9, 8, 12, 1},
    {"planes16-runs-8x8", 8, 8, 16, 2},
};

void loadBufferSeeds(SeedWriter& seeds) {
    for (const ImageSpec& spec : kImages) {
        Bytes stream = encodeToBuffer(TestImage::make(spec.width, spec.height, spec.planes, spec.style, 7));
        if (stream.empty()) continue;
        Bytes input;
        put16(input, spec.height);
        put16(input, spec.width);
        put16(input, 0);
        input.insert(input.end(), stream.begin(), stream.end());
        seeds.write("load_buffer", spec.name, input);
    }
}

void loadFileSeeds(SeedWriter& seeds) {
    for (const ImageSpec& spec : kImages) {
        Bytes stream = encodeToBuffer(TestImage::make(spec.width, spec.height, spec.planes, spec.style, 11));
        if (stream.empty()) continue;
        for (uint8_t format = 0; format < 3; format += 2) {
            Bytes input;
            input.push_back(format);
            put16(input, spec.width);
            put16(input, spec.height);
            input.push_back(0);
            put16(input, 0);
            put16(input, 0);
            input.insert(input.end(), stream.begin(), stream.end());
            seeds.write("load_file", std::string(spec.name) + (format == 0 ? "-115" : "-271"), input);
        }
    }
}

void roundtripSeeds(SeedWriter& seeds) {
    struct Spec {
        const char* name;
        uint32_t width, height, planeSelector, layers, format, style, seed, slack;
    };
    static constexpr Spec kSpecs[] = {
        {"bilevel-runs", 64, 48, 0, 0, 0, 2, 1, 200}, {"bilevel-layers", 96, 80, 0, 3, 1, 3, 2, 97},
        {"planes4-dots", 30, 20, 3, 2, 2, 1, 3, 40},  {"planes8-noise", 16, 12, 7, 0, 0, 0, 4, 191},
        {"planes24-runs", 10, 9, 10, 1, 1, 2, 5, 10}, {"tiny-7x40", 7, 40, 0, 0, 0, 2, 6, 96},
        {"planes3-repeat", 40, 33, 2, 4, 1, 3, 7, 3},
    };
    for (const Spec& s : kSpecs) {
        Bytes input;
        put16(input, s.width);
        put16(input, s.height);
        input.push_back(uint8_t(s.planeSelector));
        input.push_back(uint8_t(s.layers));
        input.push_back(uint8_t(s.format));
        input.push_back(uint8_t(s.style));
        put32(input, s.seed);
        input.push_back(uint8_t(s.slack));
        seeds.write("roundtrip", s.name, input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    SeedWriter seeds{argv[1]};
    loadBufferSeeds(seeds);
    loadFileSeeds(seeds);
    roundtripSeeds(seeds);
    std::printf("wrote %zu seeds under %s\n", seeds.written, argv[1]);
    return 0;
}
