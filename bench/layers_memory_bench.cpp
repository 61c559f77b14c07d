// Peak memory of progressive decodes and encodes, measured as the peak RSS
// (ru_maxrss from wait4) of a fresh child process: this program run again
// with a --child-* mode. A child's ru_maxrss starts from the RSS of the
// process that spawned it, so the parent only spawns and waits: the page is
// made and encoded in a child of its own (--child-prepare). Each decoding
// child also reports its own high-water mark after exec (VmHWM).
//
//   jbig_layers_memory [--size N] [--layers L] [--program PATH] [--dir DIR] [--threads N]
//
// It makes a text-like N x N page (default 10000: lines of glyph-sized marks
// between margins and white gaps), encodes it through jbig_encode with one
// and with L layers (default 6), and measures in children:
//   - the streaming decoder (jbig_decoder_create, rows to a callback that
//     only checks them, the file read in 64 KiB pieces) of each file, at the
//     full size and at the layer below it;
//   - the streaming encoder (jbig_encoder_create, the page's rows pushed
//     64 KiB at a time) with L layers and with one;
//   - the streaming decoder of the L-layer page coded with SDRST at every
//     stripe end, on 1 thread and on N (default 8: each layer's runs side by
//     side);
//   - the same child that reads nothing (the process's fixed part);
//   - with --program (default: the jbig program of this build, when there
//     is one) `jbig decode` of each file to a PBM file, and `jbig encode
//     --layers L` of the page.
// Every decode is checked against the page (a digest of its rows).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jbig.h"

extern char** environ;

namespace {

constexpr size_t kPiece = 64 * 1024;

// FNV-1a over the rows, row by row.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    uint64_t rows = 0;
    void add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
        ++rows;
    }
};

int digestRow(void* user, uint32_t, const uint8_t* pixels, size_t rowBytes) {
    static_cast<Digest*>(user)->add(pixels, rowBytes);
    return 0;
}

// A text-like page: 40-row text lines of glyph columns between margins, every
// ninth line white, white bands at the top and bottom.
std::vector<uint8_t> makePage(uint32_t size) {
    const size_t bpl = (size + 7) / 8;
    std::vector<uint8_t> page(bpl * size, 0);
    uint32_t seed = 13;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    uint8_t glyphs[64][28];
    for (auto& g : glyphs)
        for (uint8_t& b : g) b = uint8_t(next() & next());
    const size_t margin = bpl / 10;
    for (uint32_t y = 0; y < size; ++y) {
        const uint32_t line = y / 40, inLine = y % 40;
        if (line % 9 == 8 || y < size / 12 || y >= size - size / 12 || inLine < 6 || inLine >= 34) continue;
        uint8_t* row = page.data() + size_t(y) * bpl;
        for (size_t x = margin; x < bpl - margin; x += (x % 23) ? 2 : 4) row[x] = glyphs[(x * 7 + 3) % 64][inLine - 6];
    }
    return page;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The process's own peak RSS since exec, in KiB (VmHWM), or -1.
long highWaterKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

// Child: decodes FILE at `layer` (JBIG_LAYER_FULL or a number) with the
// streaming decoder on `threads` threads and prints the rows' digest.
int childDecode(const char* path, const char* layer, uint32_t threads) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return 2;
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    if (std::strcmp(layer, "full") != 0) options.layer = uint32_t(std::strtoul(layer, nullptr, 10));
    options.max_pixels = 0;
    options.threads = threads;
    Digest digest;
    jbig_decoder* d = nullptr;
    if (jbig_decoder_create(&d, &options, digestRow, &digest) != JBIG_OK) return 3;
    std::vector<uint8_t> piece(kPiece);
    int r = JBIG_OK;
    size_t n;
    while (r == JBIG_OK && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0)
        r = jbig_decoder_push(d, piece.data(), n, nullptr);
    std::fclose(f);
    if (r == JBIG_DONE) r = jbig_decoder_finish(d);
    jbig_decoder_destroy(d);
    if (r != JBIG_OK) return 4;
    std::printf("%016llx %llu %ld\n", static_cast<unsigned long long>(digest.h),
                static_cast<unsigned long long>(digest.rows), highWaterKiB());
    return 0;
}

int discardBytes(void* user, const void*, size_t size) {
    *static_cast<uint64_t*>(user) += size;
    return 0;
}

// Child: streams the rows of a PBM file (one plane) into the streaming
// encoder with `layers` layers, 64 KiB of rows at a time, the stream counted
// and dropped; prints its size and the process's high-water mark.
int childEncode(const char* path, uint32_t layers) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return 2;
    unsigned w = 0, h = 0;
    if (std::fscanf(f, "P4 %u %u", &w, &h) != 2 || std::fgetc(f) == EOF) return 3;
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.layers = layers;
    uint64_t size = 0;
    jbig_encoder* e = nullptr;
    if (jbig_encoder_create(&e, w, h, 1, &params, discardBytes, &size) != JBIG_OK) return 4;
    const size_t bpl = (w + 7) / 8, rows = kPiece / bpl > 0 ? kPiece / bpl : 1;
    std::vector<uint8_t> piece(rows * bpl);
    int r = JBIG_OK;
    for (uint32_t y = 0; r == JBIG_OK && y < h;) {
        const uint32_t n = uint32_t(h - y < rows ? h - y : rows);
        if (std::fread(piece.data(), bpl, n, f) != n) return 5;
        r = jbig_encoder_push_rows(e, piece.data(), bpl, n);
        y += n;
    }
    std::fclose(f);
    if (r == JBIG_OK) r = jbig_encoder_finish(e);
    jbig_encoder_destroy(e);
    if (r != JBIG_OK) return 6;
    std::printf("%llu %ld\n", static_cast<unsigned long long>(size), highWaterKiB());
    return 0;
}

struct Measured {
    bool ok = false;
    long maxRssKiB = 0;
    long hwmKiB = -1;  // the child's own report, where it gives one
    std::string out;
};

// Runs argv in a child (stdout captured) and takes its peak RSS.
Measured runChild(const std::vector<std::string>& args) {
    Measured m;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return m;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return m;
    }
    char buf[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buf, sizeof buf)) > 0) m.out.append(buf, size_t(got));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.maxRssKiB = usage.ru_maxrss;
    return m;
}

std::string selfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return buf;
}

// Digest of rows of `bytes` bytes each taken from a packed page.
std::string expectedDigest(const std::vector<uint8_t>& rows, size_t rowBytes) {
    Digest d;
    for (size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) d.add(rows.data() + at, rowBytes);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%016llx %llu\n", static_cast<unsigned long long>(d.h),
                  static_cast<unsigned long long>(d.rows));
    return buf;
}

// The rows a one-call decode gives at `layer`, for the digest of a layer below the top.
std::vector<uint8_t> decodeLayer(const std::vector<uint8_t>& stream, uint32_t layer, size_t* rowBytes) {
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.layer = layer;
    options.max_pixels = 0;
    jbig_image image;
    std::vector<uint8_t> out;
    if (jbig_decode_size(stream.data(), stream.size(), &options, &image) != JBIG_OK) return out;
    out.resize(image.row_bytes * image.height);
    if (jbig_decode(stream.data(), stream.size(), &options, out.data(), out.size(), 0, &image) != JBIG_OK) out.clear();
    *rowBytes = image.row_bytes;
    return out;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& page, uint32_t size, uint32_t layers, uint32_t reset = 0) {
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.layers = layers;
    params.stripe_reset = reset;
    void* out = nullptr;
    size_t n = 0;
    std::vector<uint8_t> stream;
    if (jbig_encode(page.data(), (size + 7) / 8, size, size, 1, &params, &out, &n) == JBIG_OK)
        stream.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
    jbig_free(out);
    return stream;
}

void row(const char* what, const Measured& m, const char* note) {
    const std::string hwm = m.hwmKiB >= 0 ? std::to_string(m.hwmKiB) : "-";
    std::printf("| %s | %s | %ld | %s | %s |\n", what, m.ok ? "yes" : "FAILED", m.maxRssKiB, hwm.c_str(), note);
}

// Child: makes the page, encodes it with 1 and `layers` layers, writes the
// page and both files, and prints the digests of the rows at the full size
// and at the layer below the top, and the layered file's parameters.
int childPrepare(uint32_t size, uint32_t layers, const std::string& base) {
    const std::vector<uint8_t> page = makePage(size);
    const std::vector<uint8_t> single = encode(page, size, 1), layered = encode(page, size, layers);
    const std::vector<uint8_t> runs = encode(page, size, layers, 1);
    if (single.empty() || layered.empty() || runs.empty()) return 3;
    const std::string header = "P4\n" + std::to_string(size) + " " + std::to_string(size) + "\n";
    std::vector<uint8_t> pbm(header.begin(), header.end());
    pbm.insert(pbm.end(), page.begin(), page.end());
    if (!writeFile(base + "-1.jbg", single.data(), single.size()) ||
        !writeFile(base + "-L.jbg", layered.data(), layered.size()) ||
        !writeFile(base + "-R.jbg", runs.data(), runs.size()) ||
        !writeFile(base + ".pbm", pbm.data(), pbm.size()))
        return 4;
    jbig_info info;
    if (jbig_probe(layered.data(), layered.size(), &info) != JBIG_OK) return 5;
    size_t belowBytes = 0;
    const std::vector<uint8_t> below = decodeLayer(layered, info.highest_layer - 1, &belowBytes);
    std::printf("%u %u %u %zu %zu\n", info.highest_layer, info.stripe_rows, info.order, single.size(), layered.size());
    std::printf("%s", expectedDigest(page, (size + 7) / 8).c_str());
    std::printf("%s", expectedDigest(below, belowBytes).c_str());
    return 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child-decode") == 0)
        return childDecode(argv[2], argv[3], uint32_t(std::strtoul(argv[4], nullptr, 10)));
    if (argc == 4 && std::strcmp(argv[1], "--child-encode") == 0)
        return childEncode(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)));
    if (argc == 5 && std::strcmp(argv[1], "--child-prepare") == 0)
        return childPrepare(uint32_t(std::strtoul(argv[2], nullptr, 10)), uint32_t(std::strtoul(argv[3], nullptr, 10)),
                            argv[4]);
    if (argc == 2 && std::strcmp(argv[1], "--child-idle") == 0) {
        std::printf("%s 0 %ld\n", jbig_version(), highWaterKiB());
        return 0;
    }
    uint32_t size = 10000, layers = 6, threads = 8;
    std::string dir = "/tmp";
#ifdef JBIG_PROGRAM_PATH
    std::string program = JBIG_PROGRAM_PATH;
#else
    std::string program;
#endif
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size")
            size = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--layers")
            layers = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--program")
            program = argv[i + 1];
        else if (a == "--dir")
            dir = argv[i + 1];
        else if (a == "--threads")
            threads = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: %s [--size N] [--layers L] [--program PATH] [--dir DIR] [--threads N]\n", argv[0]);
            return 2;
        }
    }
    if ((argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: %s [--size N] [--layers L] [--program PATH] [--dir DIR] [--threads N]\n", argv[0]);
        return 2;
    }
    const std::string self = selfPath();
    const std::string base = dir + "/jbig_layers_memory_" + std::to_string(getpid());
    const std::string singlePath = base + "-1.jbg", layeredPath = base + "-L.jbg", runsPath = base + "-R.jbg";
    const std::string pagePath = base + ".pbm", outPath = base + "-out.pbm";
    const Measured prepared = runChild({self, "--child-prepare", std::to_string(size), std::to_string(layers), base});
    const std::vector<std::string> facts = lines(prepared.out);
    unsigned top = 0, l0 = 0, order = 0;
    size_t singleBytes = 0, layeredBytes = 0;
    if (!prepared.ok || facts.size() < 3 ||
        std::sscanf(facts[0].c_str(), "%u %u %u %zu %zu", &top, &l0, &order, &singleBytes, &layeredBytes) != 5) {
        std::fprintf(stderr, "making or encoding the page failed (in %s)\n", dir.c_str());
        return 1;
    }
    const std::string wantFull = facts[1], wantBelow = facts[2];

    std::printf("%u x %u page, %zu bytes as 1 layer, %zu bytes as %u layers (L0 %u, ORDER 0x%x)\n\n", size, size,
                singleBytes, layeredBytes, top + 1, l0, order);
    std::printf("| process | rows right | peak RSS KiB (ru_maxrss) | VmHWM KiB | note |\n|---|---|---:|---:|---|\n");
    auto decodeChild = [&](const std::string& path, const std::string& layer, const std::string& want,
                           uint32_t on = 1) {
        Measured m = runChild({self, "--child-decode", path, layer, std::to_string(on)});
        const std::vector<std::string> out = lines(m.out);
        m.ok = m.ok && !out.empty() && out[0].rfind(want + " ", 0) == 0;
        if (!out.empty()) m.hwmKiB = std::strtol(out[0].substr(out[0].find_last_of(' ') + 1).c_str(), nullptr, 10);
        return m;
    };
    Measured idle = runChild({self, "--child-idle"});
    if (!idle.out.empty())
        idle.hwmKiB = std::strtol(idle.out.substr(idle.out.find_last_of(' ') + 1).c_str(), nullptr, 10);
    row("child, nothing decoded", idle, "the process's fixed part");
    const Measured full = decodeChild(layeredPath, "full", wantFull);
    const std::string layeredName = std::to_string(top + 1) + "-layer decode, full size";
    row(layeredName.c_str(), full, full.maxRssKiB < 8 * 1024 ? "goal < 8 MiB: met" : "goal < 8 MiB: missed");
    const std::string belowName = std::to_string(top + 1) + "-layer decode, layer " + std::to_string(top - 1);
    row(belowName.c_str(), decodeChild(layeredPath, std::to_string(top - 1), wantBelow), "");
    row("1-layer decode", decodeChild(singlePath, "full", wantFull), "");
    // The layers' stripes ending with SDRST: each layer's runs side by side.
    for (const uint32_t on : {1u, threads}) {
        const std::string what = std::to_string(top + 1) + "-layer decode, SDRST in every layer, " +
                                 std::to_string(on) + (on == 1 ? " thread" : " threads");
        row(what.c_str(), decodeChild(runsPath, "full", wantFull, on), "");
    }
    for (const uint32_t n : {layers, 1u}) {
        Measured enc = runChild({self, "--child-encode", pagePath, std::to_string(n)});
        const std::vector<std::string> out = lines(enc.out);
        const size_t want = n == 1 ? singleBytes : layeredBytes;
        enc.ok = enc.ok && !out.empty() && std::strtoull(out[0].c_str(), nullptr, 10) == want;
        if (!out.empty()) enc.hwmKiB = std::strtol(out[0].substr(out[0].find_last_of(' ') + 1).c_str(), nullptr, 10);
        const std::string what = std::to_string(n) + "-layer streaming encode of the page";
        row(what.c_str(), enc, "rows right: the stream's size is the one-call encode's");
    }
    if (!program.empty() && access(program.c_str(), X_OK) == 0) {
        auto samePage = [&]() {
            FILE* a = std::fopen(outPath.c_str(), "rb");
            FILE* b = std::fopen(pagePath.c_str(), "rb");
            bool same = a != nullptr && b != nullptr;
            while (same) {
                const int x = std::fgetc(a), y = std::fgetc(b);
                if (x != y) same = false;
                if (x == EOF || y == EOF) break;
            }
            if (a) std::fclose(a);
            if (b) std::fclose(b);
            return same;
        };
        Measured pd = runChild({program, "decode", "-f", layeredPath, outPath});
        pd.ok = pd.ok && samePage();
        const std::string what = "`jbig decode` of the " + std::to_string(top + 1) + "-layer file to PBM";
        row(what.c_str(), pd, "");
        Measured ps = runChild({program, "decode", "-f", singlePath, outPath});
        ps.ok = ps.ok && samePage();
        row("`jbig decode` of the 1-layer file to PBM", ps, "");
        const Measured pe = runChild({program, "encode", "-f", "--layers", std::to_string(layers), pagePath, outPath});
        const std::string enc = "`jbig encode --layers " + std::to_string(layers) + "` of the page";
        row(enc.c_str(), pe, "");
    }
    std::remove(singlePath.c_str());
    std::remove(layeredPath.c_str());
    std::remove(runsPath.c_str());
    std::remove(pagePath.c_str());
    std::remove(outPath.c_str());
    return full.ok ? 0 : 1;
}
