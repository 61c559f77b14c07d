// Streams that decode in parallel (jbig_encode_params.parallel, `jbig encode
// --parallel`) measured against their goals:
//   1. bytes against the default preset on every corpus image (goal: at most
//      1.02 x on the pages);
//   2. jbig_decode of the A4 page's and the fax page's parallel streams at 1,
//      2, 4 and 8 threads, the counts interleaved run by run, medians, every
//      run checked for the page's pixels (goal: at least 4 x at 8 threads);
//      jbig_encode of them likewise (every run checked for the bytes of one
//      thread), and the default preset's encode beside it (what choosing the
//      stripe height from the page costs); the same decode of the stream of
//      equal runs of at most 512 rows (the rule pages had before their height
//      came from their rows), alternated with it; the runs' balance: each run of
//      stripes coded alone and decoded on one thread, its share of the page
//      and the speed-up 8 threads could reach taking the runs in order;
//      jbig_decode of the A4 page coded in 3 layers with SDRST in every layer
//      (each layer's runs side by side) likewise; progressive files written
//      with --parallel --layers 3: bytes against --layers 3 and the A4 page's
//      encode at the thread counts;
//   3. whole-process `jbig decode -T 8` (and -T 1) of that file against the
//      G4 peer program's decode of the page (goal: at most 0.8 x), best of N
//      runs interleaved, through the jbig_measure launcher.
//
//   jbig_parallel_bench [--runs N] [--process-runs N] [--threads 1,2,4,8]
//
// Run it on a share of the machine (`taskset -c 0-7`); the load average
// printed before and after says how busy the rest of the machine was.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compare/whole_process.h"
#include "jbig.h"
#include "support/corpus.h"
#include "support/temp_dir.h"

namespace {

using jbig::bench::CorpusImage;
using jbig::bench::PnmImage;

constexpr const char* kPage = "page-a4-300dpi-2480x3508.pbm";
constexpr const char* kFaxPage = "page-letter-fax-1728x2156.pbm";

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : "unknown";
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<uint8_t> encodeRows(const PnmImage& im, uint32_t firstRow, uint32_t rows, bool parallel,
                                uint32_t threads, uint32_t stripeRows = JBIG_STRIPE_ROWS_AUTO) {
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    p.parallel = parallel ? 1 : 0;
    p.threads = threads;
    p.stripe_rows = stripeRows;
    p.stripe_reset = stripeRows != JBIG_STRIPE_ROWS_AUTO ? 1 : 0;
    void* out = nullptr;
    size_t size = 0;
    if (jbig_encode(im.pixels.data() + size_t(firstRow) * im.stride, im.stride, im.width, rows, im.bitsPerPixel, &p,
                    &out, &size) != JBIG_OK)
        return {};
    std::vector<uint8_t> v(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    jbig_free(out);
    return v;
}

std::vector<uint8_t> encode(const PnmImage& im, bool parallel, uint32_t threads, uint32_t layers = 1) {
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    p.parallel = parallel ? 1 : 0;
    p.threads = threads;
    p.layers = layers;
    void* out = nullptr;
    size_t size = 0;
    if (jbig_encode(im.pixels.data(), im.stride, im.width, im.height, im.bitsPerPixel, &p, &out, &size) != JBIG_OK)
        return {};
    std::vector<uint8_t> v(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    jbig_free(out);
    return v;
}

bool decodeInto(const std::vector<uint8_t>& stream, uint32_t threads, std::vector<uint8_t>& rows) {
    jbig_decode_options o;
    jbig_decode_defaults(&o);
    o.threads = threads;
    return jbig_decode(stream.data(), stream.size(), &o, rows.data(), rows.size(), 0, nullptr) == JBIG_OK;
}

// Seconds of one decode of `stream` at `threads` into `rows` (cleared
// first), or a negative value when it fails or its rows are not `expected`.
double timeDecode(const std::vector<uint8_t>& stream, uint32_t threads, std::vector<uint8_t>& rows,
                  const std::vector<uint8_t>& expected) {
    std::fill(rows.begin(), rows.end(), 0);
    const double t0 = now();
    const bool ok = decodeInto(stream, threads, rows);
    const double t1 = now();
    return ok && rows == expected ? t1 - t0 : -1.0;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}


// The runs of a parallel stream's stripes, each coded alone as the stream
// codes it (a run starts afresh after SDRST) and decoded on one thread:
// their times, the best of `runs` decodes.
std::vector<double> runTimes(const PnmImage& im, uint32_t L0, int runs) {
    std::vector<double> times;
    jbig_image info{};
    for (uint32_t top = 0; top < im.height; top += L0) {
        const uint32_t rows = std::min(L0, im.height - top);
        const std::vector<uint8_t> alone = encodeRows(im, top, rows, false, 1, 0xFFFFFFFFu);
        if (alone.empty() || jbig_decode_size(alone.data(), alone.size(), nullptr, &info) != JBIG_OK) return {};
        std::vector<uint8_t> out(info.row_bytes * info.height);
        double best = 1e30;
        for (int r = 0; r < runs; ++r) {
            const double t0 = now();
            if (!decodeInto(alone, 1, out)) return {};
            best = std::min(best, now() - t0);
        }
        times.push_back(best);
    }
    return times;
}

// Decode and encode of one page's parallel stream at the thread counts; the
// stream (empty on a failure) and the decode speed-up at 8 threads.
std::vector<uint8_t> measurePage(const CorpusImage& page, int runs, const std::vector<uint32_t>& counts,
                                 double* decodeAt8) {
    const PnmImage& im = page.image;
    const std::vector<uint8_t> stream = encode(im, true, 1);
    jbig_image info{};
    if (stream.empty() || jbig_decode_size(stream.data(), stream.size(), nullptr, &info) != JBIG_OK) return {};
    std::vector<uint8_t> rows(info.row_bytes * info.height);
    std::vector<std::vector<double>> dec(counts.size()), enc(counts.size());
    std::vector<double> plainEnc;
    for (int r = 0; r < runs + 1; ++r) {
        for (size_t k = 0; k < counts.size(); ++k) {
            const double seconds = timeDecode(stream, counts[k], rows, im.pixels);
            if (seconds < 0) {
                std::fprintf(stderr, "%s: decode at %u threads gave other pixels\n", page.name.c_str(), counts[k]);
                return {};
            }
            const double e0 = now();
            const bool same = encode(im, true, counts[k]) == stream;
            const double e1 = now();
            if (!same) {
                std::fprintf(stderr, "%s: encode at %u threads gave other bytes\n", page.name.c_str(), counts[k]);
                return {};
            }
            if (r > 0) {  // the first round warms up
                dec[k].push_back(seconds);
                enc[k].push_back(e1 - e0);
            }
        }
        const double p0 = now();
        encode(im, false, 1);
        if (r > 0) plainEnc.push_back(now() - p0);
    }
    const uint32_t L0 = (uint32_t(stream[12]) << 24) | (uint32_t(stream[13]) << 16) | (uint32_t(stream[14]) << 8) |
                        stream[15];
    std::printf("%s with --parallel (%zu bytes, L0 = %u), jbig_decode / jbig_encode, median of %d:\n\n",
                page.name.c_str(), stream.size(), L0, runs);
    std::printf("| threads | decode ms | speed-up | encode ms | speed-up |\n|---:|---:|---:|---:|---:|\n");
    const double d1 = median(dec[0]), e1 = median(enc[0]);
    for (size_t k = 0; k < counts.size(); ++k) {
        const double d = median(dec[k]), e = median(enc[k]);
        if (counts[k] == 8) *decodeAt8 = d1 / d;
        std::printf("| %u | %.2f | %.2f | %.2f | %.2f |\n", counts[k], d * 1e3, d1 / d, e * 1e3, e1 / e);
    }
    std::printf("\nthe default preset's encode on one thread: %.2f ms (--parallel on one thread: %.2f x it)\n",
                median(plainEnc) * 1e3, e1 / median(plainEnc));
    // Against the earlier rule's stream (equal runs of at most 512 rows,
    // SDRST at every stripe end), the two decoded alternately at 1 and 8
    // threads by the same library.
    const uint32_t equalRuns = (im.height + 511) / 512, equalL0 = (im.height + equalRuns - 1) / equalRuns;
    const std::vector<uint8_t> equal = encodeRows(im, 0, im.height, false, 1, equalL0);
    if (!equal.empty() && equalL0 != L0) {
        std::vector<double> t[4];
        for (int r = 0; r < 2 * runs + 1; ++r) {
            const std::vector<uint8_t>* streams[2] = {&equal, &stream};
            for (int k = 0; k < 4; ++k) {
                const double t0 = now();
                if (!decodeInto(*streams[k / 2], k % 2 == 0 ? 1 : 8, rows)) return {};
                t[k].push_back(now() - t0);
            }
        }
        std::printf("alternated with the stream of equal runs of at most 512 rows (L0 = %u, %zu bytes), median of %d: "
                    "equal runs %.2f -> %.2f ms at 8 threads (%.2f x), the page's runs %.2f -> %.2f ms (%.2f x)\n",
                    equalL0, equal.size(), 2 * runs + 1, median(t[0]) * 1e3, median(t[1]) * 1e3,
                    median(t[0]) / median(t[1]), median(t[2]) * 1e3, median(t[3]) * 1e3, median(t[2]) / median(t[3]));
    }
    // The runs' balance: eight threads taking the runs in order, each
    // starting on the next free thread, can reach at most total / makespan.
    const std::vector<double> times = runTimes(im, L0, runs);
    if (!times.empty()) {
        double total = 0, largest = 0;
        std::vector<double> free(8, 0);
        for (double t : times) {
            total += t;
            largest = std::max(largest, t);
            *std::min_element(free.begin(), free.end()) += t;
        }
        const double makespan = *std::max_element(free.begin(), free.end());
        std::printf("its %zu runs decoded alone on one thread: %.2f ms in all, the largest %.1f %% of it; 8 threads "
                    "taking them in order reach at most %.2f x\n\n",
                    times.size(), total * 1e3, 100 * largest / total, total / makespan);
    }
    return stream;
}
// A progressive stream of the page whose layers' stripes all end with SDRST
// (3 layers, 8 stripes a layer): jbig_decode at the thread counts, the
// counts interleaved run by run, medians, every run checked for the page's
// pixels. Each layer's runs decode side by side once the layer below is
// complete. False when a decode failed or gave other pixels.
bool measureProgressive(const PnmImage& im, int runs, const std::vector<uint32_t>& counts) {
    constexpr uint32_t kLayers = 3, kStripesPerLayer = 8;
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    p.layers = kLayers;
    p.stripe_reset = 1;
    const uint32_t lowHeight = (im.height + (1u << (kLayers - 1)) - 1) >> (kLayers - 1);
    p.stripe_rows = (lowHeight + kStripesPerLayer - 1) / kStripesPerLayer;
    void* out = nullptr;
    size_t size = 0;
    if (jbig_encode(im.pixels.data(), im.stride, im.width, im.height, im.bitsPerPixel, &p, &out, &size) != JBIG_OK) {
        std::fprintf(stderr, "progressive encode failed\n");
        return false;
    }
    const std::vector<uint8_t> stream(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    jbig_free(out);
    std::vector<uint8_t> rows(im.pixels.size());
    std::vector<std::vector<double>> dec(counts.size());
    for (int r = 0; r < runs + 1; ++r) {
        for (size_t k = 0; k < counts.size(); ++k) {
            const double seconds = timeDecode(stream, counts[k], rows, im.pixels);
            if (seconds < 0) {
                std::fprintf(stderr, "progressive decode at %u threads gave other pixels\n", counts[k]);
                return false;
            }
            if (r > 0) dec[k].push_back(seconds);  // the first round warms up
        }
    }
    std::printf("\n%s, %u layers, SDRST in every layer (L0 = %u, %u stripes a layer, %zu bytes), jbig_decode, "
                "median of %d:\n\n",
                kPage, kLayers, p.stripe_rows, kStripesPerLayer, stream.size(), runs);
    std::printf("| threads | decode ms | speed-up |\n|---:|---:|---:|\n");
    const double d1 = median(dec[0]);
    for (size_t k = 0; k < counts.size(); ++k)
        std::printf("| %u | %.2f | %.2f |\n", counts[k], median(dec[k]) * 1e3, d1 / median(dec[k]));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15, processRuns = 15;
    std::vector<uint32_t> counts = {1, 2, 4, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--process-runs" && i + 1 < argc) {
            processRuns = std::atoi(argv[++i]);
        } else if (a == "--threads" && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) counts.push_back(uint32_t(std::atoi(n.c_str())));
        } else {
            std::fprintf(stderr, "usage: jbig_parallel_bench [--runs N] [--process-runs N] [--threads 1,2,4,8]\n");
            return 2;
        }
    }
    if (runs < 1 || processRuns < 1 || counts.empty()) return 2;
    const std::vector<CorpusImage> corpus = jbig::bench::loadCorpus();
    const CorpusImage* page = nullptr;
    for (const CorpusImage& c : corpus)
        if (c.name == kPage) page = &c;
    if (page == nullptr) {
        std::fprintf(stderr, "no %s in %s\n", kPage, jbig::bench::corpusDirectory().c_str());
        return 1;
    }
    std::printf("load average before: %s\n\n", loadAverage().c_str());

    // 1. Bytes.
    std::printf("| image | default preset bytes | parallel bytes | ratio | runs of stripes |\n|---|---:|---:|---:|---:|\n");
    double worstPage = 0;
    for (const CorpusImage& c : corpus) {
        const std::vector<uint8_t> plain = encode(c.image, false, 1), par = encode(c.image, true, 1);
        if (plain.empty() || par.empty()) {
            std::fprintf(stderr, "%s: encode failed\n", c.name.c_str());
            return 1;
        }
        const uint32_t L0 = (uint32_t(par[12]) << 24) | (uint32_t(par[13]) << 16) | (uint32_t(par[14]) << 8) | par[15];
        const double ratio = double(par.size()) / double(plain.size());
        if (c.documentPage) worstPage = std::max(worstPage, ratio);
        std::printf("| %s | %zu | %zu | %.4f | %u |\n", c.name.c_str(), plain.size(), par.size(), ratio,
                    (c.image.height + L0 - 1) / L0);
    }
    std::printf("\nbytes of the pages: at most %.4f x the default preset (goal <= 1.02 x): %s\n\n", worstPage,
                worstPage <= 1.02 ? "met" : "NOT met");

    // 2. Decode and encode of the pages, thread counts interleaved.
    double decodeAt8 = 0;
    std::vector<uint8_t> stream;
    for (const char* pageName : {kPage, kFaxPage}) {
        const CorpusImage* at = nullptr;
        for (const CorpusImage& c : corpus)
            if (c.name == pageName) at = &c;
        if (at == nullptr) continue;
        double at8 = 0;
        const std::vector<uint8_t> coded = measurePage(*at, runs, counts, &at8);
        if (coded.empty()) return 1;
        if (at == page) {
            stream = coded;
            decodeAt8 = at8;
        }
    }
    if (decodeAt8 > 0)
        std::printf("\ndecode of the A4 page at 8 threads: %.2f x one thread (goal >= 4 x): %s\n", decodeAt8,
                    decodeAt8 >= 4 ? "met" : "NOT met");

    // The A4 page, progressive.
    if (!measureProgressive(page->image, runs, counts)) return 1;

    // 2b. Progressive files (--parallel --layers 3): bytes against --layers 3
    // on every corpus image, and the A4 page's encode with each layer's runs
    // of stripes coded side by side, every run checked for one thread's bytes.
    std::printf("\n| image | --layers 3 bytes | --parallel --layers 3 bytes | ratio |\n|---|---:|---:|---:|\n");
    for (const CorpusImage& c : corpus) {
        const std::vector<uint8_t> plain = encode(c.image, false, 1, 3), par = encode(c.image, true, 1, 3);
        if (plain.empty() || par.empty()) return 1;
        std::printf("| %s | %zu | %zu | %.4f |\n", c.name.c_str(), plain.size(), par.size(),
                    double(par.size()) / double(plain.size()));
    }
    {
        const std::vector<uint8_t> layered = encode(page->image, true, 1, 3);
        std::vector<std::vector<double>> times(counts.size());
        for (int r = 0; r < runs + 1; ++r) {
            for (size_t k = 0; k < counts.size(); ++k) {
                const double t0 = now();
                const bool same = encode(page->image, true, counts[k], 3) == layered;
                const double t1 = now();
                if (!same) {
                    std::fprintf(stderr, "3-layer encode at %u threads gave other bytes\n", counts[k]);
                    return 1;
                }
                if (r > 0) times[k].push_back(t1 - t0);
            }
        }
        std::printf("\n%s with --parallel --layers 3 (%zu bytes), jbig_encode, median of %d:\n\n", kPage,
                    layered.size(), runs);
        std::printf("| threads | encode ms | speed-up |\n|---:|---:|---:|\n");
        for (size_t k = 0; k < counts.size(); ++k)
            std::printf("| %u | %.2f | %.2f |\n", counts[k], median(times[k]) * 1e3, median(times[0]) / median(times[k]));
    }

    // 3. Whole process against the G4 peer.
    if (!jbig::bench::wholeProcessAvailable()) {
        std::printf("\n(no jbig program in this build: whole-process figures left out)\n");
    } else {
        jbig::test::TempDir dir(jbig::test::TempDir::Base::Memory);
        const std::string pbm = jbig::bench::corpusDirectory() + "/" + kPage;
        const std::string jbg = dir.file("page.jbg"), tif = dir.file("page.tif");
        const std::string outJ = dir.file("j.pbm"), outG = dir.file("g.pbm");
        double s = 0;
        long rss = 0;
        if (!writeFile(jbg, stream) ||
            !jbig::bench::measureCommand({jbig::bench::g4PeerPath(), "encode", pbm, tif}, &s, &rss)) {
            std::fprintf(stderr, "cannot write the files to decode\n");
            return 1;
        }
        const std::vector<std::vector<std::string>> cmds = {
            {jbig::bench::jbigProgramPath(), "decode", "-q", "-f", "-T", "8", jbg, outJ},
            {jbig::bench::jbigProgramPath(), "decode", "-q", "-f", "-T", "1", jbg, outJ},
            {jbig::bench::g4PeerPath(), "decode", tif, outG},
        };
        const char* names[3] = {"jbig decode -T 8 (parallel file)", "jbig decode -T 1 (parallel file)",
                                "jbig_g4_peer decode (G4 TIFF)"};
        std::vector<double> best(cmds.size(), 1e30);
        std::vector<long> peak(cmds.size(), 0);
        for (int r = 0; r < processRuns; ++r)
            for (size_t k = 0; k < cmds.size(); ++k) {
                if (!jbig::bench::measureCommand(cmds[k], &s, &rss)) {
                    std::fprintf(stderr, "%s failed\n", names[k]);
                    return 1;
                }
                best[k] = std::min(best[k], s);
                peak[k] = std::max(peak[k], rss);
            }
        const std::vector<uint8_t> original = readFile(pbm);
        if (readFile(outJ) != original || readFile(outG) != original) {
            std::fprintf(stderr, "a whole-process decode differs from the page\n");
            return 1;
        }
        std::printf("\nwhole process, best of %d:\n\n| command | ms | / G4 | peak RSS KiB |\n|---|---:|---:|---:|\n",
                    processRuns);
        for (size_t k = 0; k < cmds.size(); ++k)
            std::printf("| %s | %.2f | %.2f | %ld |\n", names[k], best[k] * 1e3, best[k] / best[2], peak[k]);
        const double ratio = best[0] / best[2];
        std::printf("\njbig decode -T 8 of the parallel file: %.2f x the G4 program (goal <= 0.8 x): %s\n", ratio,
                    ratio <= 0.8 ? "met" : "NOT met");
    }
    std::printf("\nload average after: %s\n", loadAverage().c_str());
    return 0;
}
