// The threads option measured: jbig_encode and jbig_decode at 1, 2, 4 and 8
// threads, the counts interleaved run by run (so that a busy machine weighs
// on all alike), median of the runs, the speed-up against one thread (of
// the medians, and of the fastest runs: on a busy machine the fastest run
// is the one that had its cores), and
// the process's CPU time per call (all threads: with N threads busy, CPU
// time near N x the wall time; far less says the threads waited for cores
// or for each other). Every run is checked for the bytes and pixels of one
// thread. Images: the corpus's 8-plane grey photo and a 4000 x 3000 photo
// made from it (bilinear enlargement plus a little grain, so that the planes
// carry a photo's noise), or PGM / PBM files named on the command line.
//
//   jbig_threads_bench [--runs N] [--threads 1,2,4,8] [--best] [--small] [--layers L] [FILE.pgm|FILE.pbm ...]
//
// --layers L codes L resolution layers (progressive: every layer's planes
// side by side, from stripe windows).
// --best measures the tuned encoder (jbig_encode_tuned_defaults) instead of
// the fixed preset, and adds the corpus's A4 page (one plane: its search
// runs the AT candidates and both templates side by side). --small leaves
// the 4000 x 3000 photo out. Run it on a share of the machine with
// `taskset -c 0-7`; the load average printed before and after says how busy
// the rest of the machine was.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jbig.h"

namespace {

struct Image {
    std::string name;
    uint32_t width = 0, height = 0, bits = 8;
    std::vector<uint8_t> pixels;  // packed rows, as jbig_encode takes them with stride 0
};

// P5 with maxval 255, or P4.
bool readPnm(const std::string& path, Image& g) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 255;
    in >> magic >> g.width >> g.height;
    if (magic == "P5") in >> maxval;
    in.get();
    if ((magic != "P5" && magic != "P4") || maxval != 255 || !in) return false;
    g.bits = magic == "P5" ? 8 : 1;
    g.pixels.resize(size_t((uint64_t(g.width) * g.bits + 7) / 8) * g.height);
    in.read(reinterpret_cast<char*>(g.pixels.data()), std::streamsize(g.pixels.size()));
    g.name = path.substr(path.find_last_of('/') + 1);
    return bool(in);
}

Image enlarged(const Image& src, uint32_t w, uint32_t h) {
    Image g;
    g.name = "photo-" + std::to_string(w) + "x" + std::to_string(h) + " (enlarged)";
    g.width = w;
    g.height = h;
    g.pixels.resize(size_t(w) * h);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y) {
        const double sy = double(y) * (src.height - 1) / (h - 1);
        const uint32_t y0 = uint32_t(sy), y1 = std::min(y0 + 1, src.height - 1);
        const double fy = sy - y0;
        for (uint32_t x = 0; x < w; ++x) {
            const double sx = double(x) * (src.width - 1) / (w - 1);
            const uint32_t x0 = uint32_t(sx), x1 = std::min(x0 + 1, src.width - 1);
            const double fx = sx - x0;
            auto at = [&](uint32_t xx, uint32_t yy) { return double(src.pixels[size_t(yy) * src.width + xx]); };
            double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
            seed = seed * 1664525u + 1013904223u;
            v += double(int((seed >> 24) % 7) - 3);  // grain
            g.pixels[size_t(y) * w + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
    return g;
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the whole process (every thread), user and system.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : "unknown";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    uint32_t layers = 1;
    bool best = false, small = false, enlargeFirst = false;
    std::vector<uint32_t> counts = {1, 2, 4, 8};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--best") {
            best = true;
        } else if (a == "--small") {
            small = true;
        } else if (a == "--layers" && i + 1 < argc) {
            layers = uint32_t(std::atoi(argv[++i]));
        } else if (a == "--threads" && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) counts.push_back(uint32_t(std::atoi(n.c_str())));
        } else {
            files.push_back(a);
        }
    }
    if (runs < 1 || counts.empty()) return 2;
    std::vector<Image> images;
    if (files.empty()) {
        // The corpus's images, named first on the list of files.
        files.push_back(std::string(JBIG_BENCH_CORPUS_DIR) + "/gray8-photo-1024x768.pgm");
        if (best) files.push_back(std::string(JBIG_BENCH_CORPUS_DIR) + "/page-a4-300dpi-2480x3508.pbm");
        enlargeFirst = !small;
    }
    for (const std::string& f : files) {
        Image g;
        if (!readPnm(f, g)) {
            std::fprintf(stderr, "cannot read %s (PGM of maxval 255 or PBM wanted)\n", f.c_str());
            return 1;
        }
        images.push_back(g);
        if (enlargeFirst && images.size() == 1) images.push_back(enlarged(g, 4000, 3000));
    }
    std::printf("%s, %u layer(s), %d runs, load average before: %s\n", best ? "tuned encoder (--best)" : "preset",
                layers, runs, loadAverage().c_str());
    std::printf("| image | threads | bytes | encode ms | speed-up (fastest runs) | encode CPU ms | decode ms | speed-up "
                "(fastest runs) | decode CPU ms |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Image& g : images) {
        const size_t n = counts.size();
        std::vector<std::vector<double>> enc(n), dec(n), encCpu(n), decCpu(n);
        std::vector<uint8_t> reference;
        std::vector<uint8_t> rows(g.pixels.size());
        for (int run = 0; run <= runs; ++run) {  // run 0 warms up
            for (size_t c = 0; c < n; ++c) {
                jbig_encode_params p;
                if (best) jbig_encode_tuned_defaults(&p);
                else jbig_encode_defaults(&p);
                p.threads = counts[c];
                p.layers = layers;
                void* out = nullptr;
                size_t size = 0;
                const double c0 = cpuSeconds(), t0 = seconds();
                if (jbig_encode(g.pixels.data(), 0, g.width, g.height, g.bits, &p, &out, &size) != JBIG_OK) return 1;
                const double t1 = seconds(), c1 = cpuSeconds();
                std::vector<uint8_t> stream(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
                jbig_free(out);
                if (reference.empty()) reference = stream;
                if (stream != reference) {
                    std::fprintf(stderr, "%s: %u threads wrote other bytes\n", g.name.c_str(), counts[c]);
                    return 1;
                }
                jbig_decode_options o;
                jbig_decode_defaults(&o);
                o.threads = counts[c];
                const double c2 = cpuSeconds(), t2 = seconds();
                if (jbig_decode(stream.data(), stream.size(), &o, rows.data(), rows.size(), 0, nullptr) != JBIG_OK) return 1;
                const double t3 = seconds(), c3 = cpuSeconds();
                if (rows != g.pixels) {
                    std::fprintf(stderr, "%s: %u threads decoded other pixels\n", g.name.c_str(), counts[c]);
                    return 1;
                }
                if (run > 0) {
                    enc[c].push_back(t1 - t0);
                    dec[c].push_back(t3 - t2);
                    encCpu[c].push_back(c1 - c0);
                    decCpu[c].push_back(c3 - c2);
                }
            }
        }
        const double e1 = median(enc[0]), d1 = median(dec[0]), fe1 = fastest(enc[0]), fd1 = fastest(dec[0]);
        for (size_t c = 0; c < n; ++c) {
            const double e = median(enc[c]), d = median(dec[c]);
            std::printf("| %s | %u | %zu | %.1f | %.2f (%.2f) | %.1f | %.1f | %.2f (%.2f) | %.1f |\n", g.name.c_str(),
                        counts[c], reference.size(), e * 1e3, e1 / e, fe1 / fastest(enc[c]), median(encCpu[c]) * 1e3,
                        d * 1e3, d1 / d, fd1 / fastest(dec[c]), median(decCpu[c]) * 1e3);
        }
        std::fflush(stdout);
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
