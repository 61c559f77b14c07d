// Writes the seeds of fuzz_stream_decoder into <corpus>/stream_decoder/: the
// streams of load_buffer's seeds (run jbig_fuzz_seeds first) behind this
// harness's prefix, and streams of the C library's own encoder.
//   jbig_fuzz_api_seeds fuzz/corpus
#include <filesystem>
#include <fstream>
#include <string>

#include "api_test_support.h"

namespace {

using namespace jbig::test;
namespace fs = std::filesystem;

// Set once by main before the first put, which builds each file path from it.
std::string directory;

// The two leading bytes are the harness's prefix and the stream follows unchanged. A file of the
// same name is replaced.
void put(const std::string& name, uint8_t seed, uint8_t choice, const std::vector<uint8_t>& stream) {
    std::ofstream f(directory + "/" + name, std::ios::binary);
    f.put(char(seed));
    f.put(char(choice));
    f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
}

// Output callback of the encoder: user is the vector whose address went to jbig_encoder_create, so
// that vector must outlive the encoder.
int append(void* user, const void* bytes, size_t size) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    v->insert(v->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jbig_fuzz_api_seeds CORPUS_DIR\n");
        return 2;
    }
    const std::string corpus = argv[1];
    directory = corpus + "/stream_decoder";
    fs::create_directories(directory);
    constexpr size_t kLoadBufferPrefix = 6;
    for (const auto& e : fs::directory_iterator(corpus + "/load_buffer")) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), {});
        if (d.size() <= kLoadBufferPrefix) continue;
        put("module-" + e.path().filename().string(), uint8_t(d.size()), 0,
            std::vector<uint8_t>(d.begin() + kLoadBufferPrefix, d.end()));
    }
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    {
        const TestImage im = noiseImage(40, 21, 1, 3);
        p.stripe_rows = 8;
        std::vector<uint8_t> s;
        jbig_encoder* e = nullptr;
        jbig_encoder_create(&e, 40, JBIG_HEIGHT_UNKNOWN, 1, &p, append, &s);
        jbig_encoder_push_rows(e, im.pixels.data(), im.stride, 21);
        jbig_encoder_finish(e);
        jbig_encoder_destroy(e);
        put("open-height-40x21", 5, 0, s);
    }
    jbig_encode_defaults(&p);
    p.plane_coding = JBIG_PLANES_GRAY;
    put("gray-meta-3planes", 9, 0x00, apiEncode(noiseImage(12, 9, 3, 4), &p));
    jbig_encode_defaults(&p);
    put("plain-palette-3planes", 11, 0x40, apiEncode(noiseImage(12, 9, 3, 5), &p));
    p.layers = 3;
    p.stripe_rows = 4;
    put("layers3-text", 13, 0x11, apiEncode(textLikePage(120, 64, 2), &p));
    put("layers3-fit", 14, 0x20, apiEncode(textLikePage(120, 64, 2), &p));
    jbig_encode_defaults(&p);
    p.at_offset = 40;
    p.max_tx = 127;
    p.stripe_rows = 3;
    put("fixed-tx40", 17, 0, apiEncode(noiseImage(64, 10, 1, 6), &p));
    jbig_encode_defaults(&p);
    put("one-by-one", 19, 0, apiEncode(noiseImage(1, 1, 1, 7), &p));
    put("planes32", 23, 0x80, apiEncode(noiseImage(5, 3, 32, 8), &p));
    // Streams that decode in parallel: every stripe ends with SDRST, so the
    // decodes with threads split them into runs of stripes (the seed byte
    // picks 2 + seed % 7 threads). One plane, planes (with threads beyond
    // one per plane for their runs, and fewer), layers, an open height whose
    // NEWLEN hands the runs over to one decoder.
    jbig_encode_defaults(&p);
    p.parallel = 1;
    p.stripe_rows = 6;
    put("parallel-one-plane", 1, 0, apiEncode(textLikePage(96, 40, 3), &p));
    p.stripe_rows = 8;
    put("parallel-one-plane-threads8", 6, 0, apiEncode(textLikePage(200, 120, 4), &p));
    p.stripe_rows = 4;
    put("parallel-planes2-threads8", 6, 0, apiEncode(noiseImage(16, 24, 2, 9), &p));
    put("parallel-planes3-threads4", 2, 0x80, apiEncode(noiseImage(12, 20, 3, 10), &p));
    p.layers = 3;
    p.stripe_rows = 2;
    put("parallel-layers3", 3, 0, apiEncode(textLikePage(64, 64, 5), &p));
    put("parallel-layers3-layer1", 5, 0x11, apiEncode(textLikePage(64, 64, 6), &p));
    put("parallel-layers2-planes2", 6, 0, apiEncode(noiseImage(32, 32, 2, 11), &p));
    jbig_encode_defaults(&p);
    p.parallel = 1;
    p.stripe_rows = 5;
    {
        const TestImage im = textLikePage(48, 33, 7);
        std::vector<uint8_t> s;
        jbig_encoder* e = nullptr;
        jbig_encoder_create(&e, 48, JBIG_HEIGHT_UNKNOWN, 1, &p, append, &s);
        jbig_encoder_push_rows(e, im.pixels.data(), im.stride, 33);
        jbig_encoder_finish(e);
        jbig_encoder_destroy(e);
        put("parallel-open-height-newlen", 4, 0, s);
    }
    return 0;
}
