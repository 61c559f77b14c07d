// Entry-point throughput on every corpus image: fltSaveBuffer and
// fltLoadBuffer (single layer, in memory), fltSave and fltLoad with 1, 3 and
// 5 resolution layers through the in-bench host (files in a temporary
// directory), and fltLoad of a progressive file stopped at each lower layer
// against the whole file.
#include <benchmark/benchmark.h>

#include "bench_registry.h"
#include "prepared_image.h"
#include "support/host_counters.h"

namespace jbig::bench {

namespace {

// Skips the benchmark when an entry point failed; true when it succeeded.
bool succeeded(benchmark::State& state, const char* what, int32_t result) {
    // Callers must return when this gives false, since SkipWithError marks the benchmark but does
    // not leave the function.
    if (result == fltSuccess) return true;
    const std::string msg = std::string(what) + " returned " + std::to_string(result);
    state.SkipWithError(msg.c_str());
    return false;
}

// A negative peak stands for unknown and adds no counter, so a missing figure is not mistaken for
// zero. 2048 bytes show as 2.
void setPeak(benchmark::State& state, int64_t peak) {
    if (peak >= 0) state.counters["codec_peak_KiB"] = double(peak) / 1024.0;
}

// The directory is made on the first call, which comes during registration, and lives until the
// program exits, so the files written by one benchmark outlast it.
TempDir& benchDir() {
    static TempDir dir;
    return dir;
}

}  // namespace

// image is a reference, but a lambda with [=] copies the object it refers to, so each closure
// below that uses it carries its own PnmImage.
void registerCodecBenchmarks(const std::vector<CorpusImage>& corpus) {
    for (const auto& prepared : prepareCorpus(corpus)) {
        const std::string name = prepared->item->name;
        const PnmImage& image = prepared->item->image;
        const double mp = image.megapixels();

        benchmark::RegisterBenchmark(("codec/fltSaveBuffer/" + name).c_str(), [=](benchmark::State& state) {
            if (prepared->streamOrSkip(state) == nullptr) return;
            std::vector<uint8_t> output;
            uint32_t length = 0;
            int32_t r = 0;
            // One untimed encode gives the peak, the status and the first length. The metering
            // therefore stays out of the timed loop, and a failure is seen before timing starts.
            setPeak(state, codecPeakBytes([&] { r = saveBufferInto(image, prepared->padded, output, length); }));
            if (!succeeded(state, "fltSaveBuffer", r)) return;
            for (auto _ : state) benchmark::DoNotOptimize(saveBufferInto(image, prepared->padded, output, length));
            state.counters["MP_per_s"] = megapixelsPerSecond(mp);
            state.counters["bytes"] = double(length);
        })->Unit(benchmark::kMillisecond);

        benchmark::RegisterBenchmark(("codec/fltLoadBuffer/" + name).c_str(), [=](benchmark::State& state) {
            const std::vector<uint8_t>* stream = prepared->streamOrSkip(state);
            if (stream == nullptr) return;
            // The decoder's row size can differ from the stride of the image, so the buffer and
            // the comparison both use this value.
            const uint32_t rowBytes = deliveredRowBytes(image.bitsPerPixel, image.width);
            std::vector<uint8_t> rows(size_t(rowBytes) * image.height);
            int32_t r = 0;
            setPeak(state, codecPeakBytes([&] { r = loadBuffer(*stream, image.width, image.height, rows.data()); }));
            if (!succeeded(state, "fltLoadBuffer", r)) return;
            // The pixels are checked once, before timing; the timed decodes then overwrite the
            // same rows.
            if (!samePixels(image, rows.data(), rowBytes)) {
                state.SkipWithError("decoded rows differ from the image");
                return;
            }
            for (auto _ : state) benchmark::DoNotOptimize(loadBuffer(*stream, image.width, image.height, rows.data()));
            state.counters["MP_per_s"] = megapixelsPerSecond(mp);
        })->Unit(benchmark::kMillisecond);

        for (const int layers : {1, 3, 5}) {
            const std::string suffix = name + "/layers:" + std::to_string(layers);
            // The layer count is part of the file name, so files of one image with 1, 3 and 5
            // layers do not overwrite each other.
            const std::string file = benchDir().file(name + "." + std::to_string(layers) + ".jbg");

            benchmark::RegisterBenchmark(("codec/fltSave/" + suffix).c_str(), [=](benchmark::State& state) {
                int32_t r = 0;
                setPeak(state, codecPeakBytes([&] { r = saveFile(image, file, layers); }));
                if (!succeeded(state, "fltSave", r)) return;
                for (auto _ : state) benchmark::DoNotOptimize(saveFile(image, file, layers));
                state.counters["MP_per_s"] = megapixelsPerSecond(mp);
                state.counters["bytes"] = double(fileSize(file));
            })->Unit(benchmark::kMillisecond);

            // Halvings 0 decode the whole file; h > 0 stops at the layer h
            // halvings below the full size (layer-outermost order).
            for (int halvings = 0; halvings < layers; ++halvings) {
                // With 3 layers the labels run over halvings 0, 1 and 2, the last being a quarter
                // of the full width and height.
                const std::string label = suffix + "/halvings:" + std::to_string(halvings);
                benchmark::RegisterBenchmark(("codec/fltLoad/" + label).c_str(), [=](benchmark::State& state) {
                    // The file is written here again so that this benchmark also works when a
                    // filter leaves out the matching fltSave benchmark.
                    if (!succeeded(state, "fltSave", saveFile(image, file, layers))) return;
                    // The file can hold fewer layers than were asked for. Stopping after h
                    // halvings needs at least h + 1 layers, so 2 halvings need 3.
                    if (uint32_t(halvings) >= fileLayers(file)) {
                        state.SkipWithError("the image is too small for that many layers");
                        return;
                    }
                    LoadedImage out;
                    int32_t r = 0;
                    setPeak(state, codecPeakBytes([&] {
                        r = loadFile(file, image.bitsPerPixel, image.width, image.height, uint32_t(halvings), out);
                    }));
                    if (!succeeded(state, "fltLoad", r)) return;
                    // The row count is checked at each size against the height of the decoded
                    // layer. Pixels are compared just at full size, because the image offers
                    // nothing to compare a reduced layer with.
                    if (out.rowsDelivered != out.height ||
                        (halvings == 0 && !samePixels(image, out.rows.data(), out.rowBytes))) {
                        state.SkipWithError("fltLoad delivered other rows than the image's");
                        return;
                    }
                    for (auto _ : state)
                        benchmark::DoNotOptimize(loadFile(file, image.bitsPerPixel, image.width, image.height,
                                                          uint32_t(halvings), out));
                    // Rate in megapixels of the full image, so that stopping
                    // early shows as a higher rate.
                    state.counters["full_MP_per_s"] = megapixelsPerSecond(mp);
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace jbig::bench
