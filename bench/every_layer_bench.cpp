// The library's every-layer decoder against a plain decode of the full image
// of the same 3-layer stream (jbig_decoder_create_layers, jbig_decode), for
// every corpus image: one decoding hands out all layers for little more.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_registry.h"
#include "jbig.h"

namespace jbig::bench {

namespace {

// What a viewer does with each row: copies it into the layer's image.
struct LayerImages {
    // Indexed by the layer number the decoder passes; copyRow does not check it, so the vector
    // must be sized beforehand.
    std::vector<std::vector<uint8_t>> layers;
};

int copyRow(void* user, uint32_t layer, uint32_t row, const uint8_t* pixels, size_t rowBytes) {
    auto* images = static_cast<LayerImages*>(user);
    std::vector<uint8_t>& image = images->layers[layer];
    // Grows the image as rows arrive and never shrinks it: with 10-byte rows, row 0 needs 10 bytes
    // and row 9 needs 100.
    if (image.size() < size_t(row + 1) * rowBytes) image.resize(size_t(row + 1) * rowBytes);
    std::memcpy(image.data() + size_t(row) * rowBytes, pixels, rowBytes);
    return 0;
}

}  // namespace

// Encodes each image once, outside any timing, and registers two benchmarks that decode the same
// 3-layer stream. An image that does not encode gets neither.
void registerEveryLayerBenchmarks(const std::vector<CorpusImage>& corpus) {
    for (const CorpusImage& item : corpus) {
        const PnmImage& image = item.image;
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.layers = 3;
        void* out = nullptr;
        size_t size = 0;
        if (jbig_encode(image.pixels.data(), image.stride, image.width, image.height, image.bitsPerPixel, &params,
                        &out, &size) != JBIG_OK)
            continue;
        // The lambdas run after this function has returned, so they share ownership of a copy, and
        // the encoder's buffer can be freed at once.
        auto stream = std::make_shared<std::vector<uint8_t>>(static_cast<uint8_t*>(out),
                                                             static_cast<uint8_t*>(out) + size);
        jbig_free(out);
        const double mp = image.megapixels();

        benchmark::RegisterBenchmark(("layers/decode_full/" + item.name).c_str(), [=](benchmark::State& state) {
            jbig_image delivered{};
            // Asking for the size first lets the pixel buffer be allocated outside the timed loop.
            if (jbig_decode_size(stream->data(), stream->size(), nullptr, &delivered) != JBIG_OK) {
                state.SkipWithError("jbig_decode_size failed");
                return;
            }
            std::vector<uint8_t> pixels(delivered.row_bytes * delivered.height);
            for (auto _ : state)
                benchmark::DoNotOptimize(jbig_decode(stream->data(), stream->size(), nullptr, pixels.data(),
                                                     pixels.size(), 0, nullptr));
            // The rate scales with the iterations: 4 megapixels decoded 10 times in 2 seconds
            // gives 20 per second.
            state.counters["MP_per_s"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate);
        })->Unit(benchmark::kMillisecond);

        benchmark::RegisterBenchmark(("layers/every_layer/" + item.name).c_str(), [=](benchmark::State& state) {
            LayerImages images;
            // Has to match params.layers above. The images outlive the iterations, so after the
            // first one copyRow finds its buffers already large enough.
            images.layers.resize(3);
            for (auto _ : state) {
                jbig_decoder* d = nullptr;
                jbig_decoder_create_layers(&d, nullptr, copyRow, &images);
                const int r = jbig_decoder_push(d, stream->data(), stream->size(), nullptr);
                // Destroyed before the result is checked, so the error path releases the decoder
                // too; creation and destruction count in the time.
                jbig_decoder_destroy(d);
                if (r != JBIG_DONE) {
                    state.SkipWithError("the every-layer decoding failed");
                    return;
                }
            }
            state.counters["MP_per_s"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate);
        })->Unit(benchmark::kMillisecond);
    }
}

}  // namespace jbig::bench
