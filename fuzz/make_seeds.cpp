// Writes the seed inputs of the fuzz harnesses: jbig_fuzz_seeds <corpus dir>
// fills <corpus dir>/<harness>/ with small inputs, each the harness's
// parameter prefix followed by a stream: made by the module's own encoder
// (fltSaveBuffer, and fltSave for files with palette comments and layers) or
// by the test stream writer (options our encoder never writes). The seeds are
// committed; run this again when the encoder or an input layout changes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_host.h"
#include "fuzz_common.h"
#include "support/stream_writer.h"
#include "test_image.h"

namespace {

using namespace jbig::fuzz;
using Bytes = std::vector<uint8_t>;

// High byte first, the order ParamReader::u16 reads: 0x1234 becomes 12 34. Bits above the low 16
// are dropped, which put32 relies on for its second half.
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

    // Creates the harness directory when needed and replaces a seed left by an earlier run. A
    // stream error ends the whole program with exit code 1, so written counts only seeds that
    // passed the check.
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
    // Carries the capacity into fltSaveBuffer and the stream's length back out; the buffer is cut
    // to that length at the end.
    uint32_t length = uint32_t(out.size());
    int32_t rc = fltSaveBuffer(image.pixels.data(), info, out.data(), &length, 0, 0, 0, 0, 0);
    if (rc != fltSuccess) {
        std::fprintf(stderr, "fltSaveBuffer %ux%u P%u failed with %d\n", image.width, image.height,
                     image.planes, rc);
        // The empty result makes loadBufferSeeds pass over this image while the run goes on.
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

// Streams with the options our encoder never writes.
struct WriterSpec {
    const char* name;
    uint32_t width, height;
    uint8_t planes;
    jbig::test::StreamSpec spec;
};

// Built afresh for each caller: loadBufferSeeds and loadFileSeeds both walk this list, so an entry
// added here yields a seed of the same name for both harnesses.
std::vector<WriterSpec> writerSpecs() {
    using jbig::test::AtMove;
    using jbig::test::Entity;
    std::vector<WriterSpec> specs;
    // The stream spec starts from its defaults and tweak changes it in place, so each entry below
    // names only the fields in which it differs.
    auto add = [&specs](const char* name, uint32_t w, uint32_t h, uint8_t p, auto tweak) {
        WriterSpec ws{name, w, h, p, {}};
        tweak(ws.spec);
        specs.push_back(std::move(ws));
    };
    add("tpbon-stripes", 40, 30, 1, [](auto& s) { s.L0 = 8; s.OPTIONS = 0x08; });
    add("two-line-template", 40, 24, 1, [](auto& s) { s.L0 = 6; s.OPTIONS = 0x48; });
    // With D = 2 the 40 rows are halved twice to 10 in the lowest layer, and L0 counts rows there:
    // 5 per stripe make two stripes.
    add("layers3-ileave-smid", 48, 40, 1, [](auto& s) { s.D = 2; s.L0 = 5; s.ORDER = 3; s.OPTIONS = 0x1C; });
    add("layers3-order0-planes2", 32, 24, 2, [](auto& s) { s.D = 2; s.L0 = 3; s.OPTIONS = 0x1C; });
    add("layers2-ileave-dl1", 40, 32, 2, [](auto& s) { s.DL = 1; s.D = 2; s.L0 = 4; s.ORDER = 2; s.OPTIONS = 0x14; });
    add("seq-planes3", 24, 20, 3, [](auto& s) { s.L0 = 5; s.ORDER = 4; s.OPTIONS = 0x08; });
    add("sdrst-every-other", 32, 30, 1, [](auto& s) {
        s.L0 = 5;
        // 30 rows at 5 per stripe give stripes 0 to 5, of which this picks 1, 3 and 5.
        s.sdrst = [](const Entity& e) { return e.stripe % 2 == 1; };
    });
    add("atmove-mx16", 64, 20, 1, [](auto& s) {
        s.L0 = 10;
        s.MX = 16;
        s.atMoves.push_back(AtMove{Entity{0, 0, 0}, 2, 16});
        s.atMoves.push_back(AtMove{Entity{1, 0, 0}, 0, 3});
    });
    add("newlen-deferred-height", 32, 24, 1, [](auto& s) {
        s.L0 = 8;
        s.OPTIONS = 0x28;
        // The header leaves the height open, and the NEWLEN inserted below states it. Its 24 must
        // stay equal to the image height given to add, or the stream announces another number of
        // rows than it codes.
        s.headerYD = 0xFFFFFFFF;
        s.inserts.push_back({1, jbig::test::newLenSegment(24)});
    });
    add("comment-and-abort", 32, 24, 1, [](auto& s) {
        s.L0 = 8;
        // The comment's text ends in FF 02, the same two bytes as a stripe end. A reader has to
        // step over the comment by its length; one that searched for markers byte by byte would
        // find a stripe end that is not there.
        s.inserts.push_back({0, jbig::test::commentSegment({'s', 'e', 'e', 'd', 0xFF, 0x02})});
        s.inserts.push_back({2, jbig::test::abortSegment()});
    });
    add("planes8-tpbon", 16, 12, 8, [](auto& s) { s.L0 = 4; s.ORDER = 3; s.OPTIONS = 0x08; });
    return specs;
}

// The image arguments are fixed, so both harnesses get their seed from the same picture.
Bytes writerStream(const WriterSpec& ws) {
    return jbig::test::writeStream(ws.spec, jbig::test::structuredImage(ws.width, ws.height, ws.planes, 5));
}

// Takes width before height but writes height first, as the load_buffer harness reads them. The
// three values fill the 6 bytes of kLoadBufferPrefix; the harness uses block modulo 2048, and 0
// turns its block-wise run off.
Bytes loadBufferInput(uint32_t width, uint32_t height, uint16_t block, const Bytes& stream) {
    Bytes input;
    put16(input, height);
    put16(input, width);
    put16(input, block);
    input.insert(input.end(), stream.begin(), stream.end());
    return input;
}

// Writes 1 + 2 + 2 + 1 + 2 + 2 = 10 bytes, the length of kLoadFilePrefix. A previews value of -1
// is stored as 0xFF and read back as -1 through int8_t. The size wished from fltInfo is half the
// wanted width, 24 for 48, with a height of 0.
Bytes loadFileInput(uint8_t format, uint32_t width, uint32_t height, int8_t previews, const Bytes& file) {
    Bytes input;
    input.push_back(format);
    put16(input, width);
    put16(input, height);
    input.push_back(uint8_t(previews));
    put16(input, width / 2);
    put16(input, 0);
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

// Streams whose cost a decode must not let grow beyond what the caller
// asked for: a header and nothing but stripe ends, asked for at a small
// layer. The layer-outermost twin (ORDER 3) of each stops early on its own;
// under ORDER 0 the layers above the delivered one must be stepped over.
struct HostileSpec {
    const char* name;
    uint8_t D, P;
    uint32_t XD, YD, L0;
    uint8_t ORDER;
    uint32_t wantWidth, wantHeight;
};
// YD is 65534 because 0xFFFF counts as a height left open, which would also switch off the row
// comparison in fuzzLoad.
constexpr HostileSpec kHostile[] = {
    // 4 planes x 17 layers x 1 stripe: 156 bytes for a 65535 x 65534 image.
    {"hostile-d16-p4-order0-1x1", 16, 4, 65535, 65534, 1, 0, 1, 1},
    {"hostile-d16-p4-order3-1x1", 16, 4, 65535, 65534, 1, 3, 1, 1},
    // Small enough to allocate: the decisions of the layers above count.
    {"hostile-d4-order0-1x1", 4, 1, 8192, 8192, 512, 0, 1, 1},
};

// Builds the 20 header bytes in the layout viewHeader reads, then one bare stripe end for each
// plane, layer and stripe. L0 must not be 0, since the stripe count divides by it.
Bytes hostileStream(const HostileSpec& h) {
    Bytes stream = {0, h.D, h.P, 0};
    put32(stream, h.XD);
    put32(stream, h.YD);
    put32(stream, h.L0);
    stream.insert(stream.end(), {0, 0, h.ORDER, 0x18});  // MX, MY, ORDER, TPBON TPDON
    // Rows of the lowest layer, YD / 2^D rounded up: (65534 + 65535) >> 16 = 1. The 64-bit sum
    // cannot overflow for a large YD, and the branch for 32 or more keeps the shift within its
    // valid range.
    uint32_t layer0Rows = h.D >= 32 ? 1 : uint32_t((uint64_t(h.YD) + (1ull << h.D) - 1) >> h.D);
    // Planes x layers x stripes, the stripes rounded up. The first entry has 4 x 17 x 1 = 68, so
    // 20 + 136 = 156 bytes; the D = 4 entry has 512 lowest rows in one stripe, so 5 ends and 30
    // bytes.
    uint32_t entities = uint32_t(h.P) * (h.D + 1u) * ((layer0Rows + h.L0 - 1) / h.L0);
    for (uint32_t i = 0; i < entities; ++i) stream.insert(stream.end(), {0xFF, 0x02});
    return stream;
}

void hostileSeeds(SeedWriter& seeds) {
    for (const HostileSpec& h : kHostile) {
        const Bytes stream = hostileStream(h);
        seeds.write("load_buffer", h.name, loadBufferInput(h.wantWidth, h.wantHeight, 0, stream));
        seeds.write("load_file", h.name, loadFileInput(1, h.wantWidth, h.wantHeight, 0, stream));
    }
}

void loadBufferSeeds(SeedWriter& seeds) {
    // Varies the block size from seed to seed: 1, 4, 13, 40, 121 and so on. The cast wraps at 16
    // bits, as after 29524, where 88573 becomes 23037. If all images encode, none of the sizes is
    // a multiple of 2048, so each seed gets a block-wise run.
    uint16_t block = 1;
    for (const ImageSpec& spec : kImages) {
        Bytes stream = encodeToBuffer(TestImage::make(spec.width, spec.height, spec.planes, spec.style, 7));
        if (stream.empty()) continue;
        seeds.write("load_buffer", spec.name, loadBufferInput(spec.width, spec.height, block, stream));
        block = uint16_t(block * 3 + 1);
    }
    // Asking for the full image size selects the top layer, and blocks of 7 bytes split the data
    // after the header at many places.
    for (const WriterSpec& ws : writerSpecs())
        seeds.write("load_buffer", ws.name, loadBufferInput(ws.width, ws.height, 7, writerStream(ws)));
}

void loadFileSeeds(SeedWriter& seeds, const std::filesystem::path& scratch) {
    // Selector 1 is fmtJbigPlain, the one format for which fuzzLoad also compares its rows with
    // those of fltLoadBuffer.
    for (const WriterSpec& ws : writerSpecs())
        seeds.write("load_file", ws.name, loadFileInput(1, ws.width, ws.height, -1, writerStream(ws)));
    struct FileSpec {
        const char* name;
        uint32_t width, height, planes, style;
        int32_t format, layers;
    };
    static constexpr FileSpec kFiles[] = {
        {"save-bilevel-palette", 48, 40, 1, 2, fmtJbig, 0},
        {"save-planes4-palette", 24, 20, 4, 3, fmtJbig, 0},
        {"save-layers3-lsb", 64, 64, 1, 3, fmtJbigPlainLsb, 3},
        {"save-planes2-layers2", 40, 32, 2, 2, fmtJbigPlain, 2},
    };
    for (const FileSpec& f : kFiles) {
        // The save goes through a real file in the scratch directory, which is read back whole and
        // then removed. When it fails, the seed is left out and the others are still written.
        SaveHost host(TestImage::make(f.width, f.height, f.planes, f.style, 9));
        std::string path = (scratch / f.name).string();
        if (host.save(path, f.format, f.layers) != fltSuccess) {
            std::fprintf(stderr, "fltSave %s failed\n", f.name);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The inverse of formatFromSelector; both must keep the same order of formats, or a seed
        // is loaded under another format than it was saved in.
        uint8_t selector = f.format == fmtJbig ? 0 : f.format == fmtJbigPlain ? 1 : 2;
        seeds.write("load_file", f.name, loadFileInput(selector, f.width, f.height, 2, file));
        std::filesystem::remove(path);
    }
}

void roundtripSeeds(SeedWriter& seeds) {
    struct Spec {
        const char* name;
        uint32_t width, height, planeSelector, layers, format, style, seed, slack;
    };
    // planeSelector is an index into kPlaneCounts, not a count: 3 stands for 4 planes and 10 for
    // 24, as the names show.
    static constexpr Spec kSpecs[] = {
        {"bilevel-runs", 64, 48, 0, 0, 0, 2, 1, 200}, {"bilevel-layers", 96, 80, 0, 3, 1, 3, 2, 97},
        {"planes4-dots", 30, 20, 3, 2, 2, 1, 3, 40},  {"planes8-noise", 16, 12, 7, 0, 0, 0, 4, 191},
        {"planes24-runs", 10, 9, 10, 1, 1, 2, 5, 10}, {"tiny-7x40", 7, 40, 0, 0, 0, 2, 6, 96},
        {"planes3-repeat", 40, 33, 2, 4, 1, 3, 7, 3},
    };
    for (const Spec& s : kSpecs) {
        // The pushes follow the field order of the roundtrip prefix and add up to the 13 bytes of
        // kRoundtripPrefix. No stream follows, since the harness makes its image from these
        // values.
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
    // One writer serves all four calls, so the total printed at the end covers every harness;
    // images that failed to encode are missing from it.
    SeedWriter seeds{argv[1]};
    loadBufferSeeds(seeds);
    loadFileSeeds(seeds, std::filesystem::temp_directory_path());
    roundtripSeeds(seeds);
    hostileSeeds(seeds);
    std::printf("wrote %zu seeds under %s\n", seeds.written, argv[1]);
    return 0;
}
