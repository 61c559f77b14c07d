// The two compiled copies of the stripe loops side by side: every corpus
// image encoded and decoded in memory (the module's coding choices, one
// layer and three) by the baseline copy and by the x86-64-v3 copy, in
// alternating runs of one process, medians of each. Checks on the way that
// both copies write the same bytes and deliver the same rows. Times are the
// thread's processor time, so that a busy machine slows neither copy by
// making it wait for a core.
//
//   jbig_stripe_loops_bench [--runs N] [--layers-only 1|3]
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/stripe_loops_runs.h"

namespace {

using namespace jbig;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The calling thread's processor time: on a shared machine wall time also
// counts the time the thread waited for a core; processor time does not.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename Fn>
double seconds(Fn&& fn) {
    const double start = threadSeconds();
    fn();
    return threadSeconds() - start;
}

double loadAverage() {
    double one = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = -1;
        std::fclose(f);
    }
    return one;
}

struct Pair {
    std::vector<double> base, v3;
};

// Times fn(copy) `runs` times for each copy, the two alternating (and which
// goes first alternating too), after one untimed run of each.
template <typename Fn>
Pair timeBoth(int runs, Fn&& fn) {
    Pair t;
    fn(StripeLoops::baseline);
    fn(StripeLoops::x86_64_v3);
    for (int i = 0; i < runs; ++i) {
        const bool baseFirst = (i & 1) == 0;
        const StripeLoops first = baseFirst ? StripeLoops::baseline : StripeLoops::x86_64_v3;
        const StripeLoops second = baseFirst ? StripeLoops::x86_64_v3 : StripeLoops::baseline;
        const double a = seconds([&] { fn(first); });
        const double b = seconds([&] { fn(second); });
        t.base.push_back(baseFirst ? a : b);
        t.v3.push_back(baseFirst ? b : a);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    int onlyLayers = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--layers-only") == 0 && i + 1 < argc) onlyLayers = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--layers-only 1|3]\n", argv[0]);
            return 2;
        }
    }
    if (runs < 1) runs = 1;
    if (!stripeLoopsRunHere(StripeLoops::x86_64_v3)) {
        std::printf("this build or processor has no x86-64-v3 copy of the stripe loops: nothing to compare\n");
        return 0;
    }
    const std::vector<bench::CorpusImage> corpus = bench::loadCorpus();
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus images in %s\n", bench::corpusDirectory().c_str());
        return 1;
    }
    std::printf("stripe loops: baseline against x86-64-v3, %d alternating runs each, medians of thread processor time; load average %.1f\n\n",
                runs, loadAverage());
    std::printf("| image | layers | encode ms baseline | x86-64-v3 | v3 / baseline | decode ms baseline | x86-64-v3 | "
                "v3 / baseline |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
    const CodingParams cp = modulePreset();
    double logEncode = 0, logDecode = 0;
    int pages = 0;
    bool same = true;
    for (const bench::CorpusImage& c : corpus) {
        const test::PlaneImage im =
            test::planesOf(c.image.pixels.data(), c.image.width, c.image.height, c.image.bitsPerPixel, c.image.stride);
        for (uint32_t layers : {1u, 3u}) {
            if (onlyLayers != 0 && uint32_t(onlyLayers) != layers) continue;
            std::vector<uint8_t> streams[2], rows[2];
            auto encode = [&](StripeLoops l) {
                if (test::encodeWithLoops(im, layers, cp, encoderLoops(l), &streams[int(l)]) != 1) std::abort();
            };
            auto decode = [&](StripeLoops l) {
                if (test::decodeWithLoops(streams[0], decoderLoops(l), &rows[int(l)]) != 1) std::abort();
            };
            const Pair enc = timeBoth(runs, encode);
            const Pair dec = timeBoth(runs, decode);
            if (streams[0] != streams[1] || rows[0] != rows[1]) {
                std::printf("%s, %u layers: the two copies disagree\n", c.name.c_str(), layers);
                same = false;
            }
            const double eb = median(enc.base), ev = median(enc.v3), db = median(dec.base), dv = median(dec.v3);
            std::printf("| %s | %u | %.2f | %.2f | %.3f | %.2f | %.2f | %.3f |\n", c.name.c_str(), layers, eb * 1e3,
                        ev * 1e3, ev / eb, db * 1e3, dv * 1e3, dv / db);
            if (c.documentPage && layers == 1) {
                logEncode += std::log(ev / eb);
                logDecode += std::log(dv / db);
                ++pages;
            }
        }
    }
    if (pages > 0)
        std::printf("\nsingle-layer pages (%d): x86-64-v3 / baseline, geometric mean: encode %.3f, decode %.3f "
                    "(goal at most 0.94 each)\n",
                    pages, std::exp(logEncode / pages), std::exp(logDecode / pages));
    std::printf("load average at the end %.1f\n", loadAverage());
    return same ? 0 : 1;
}
