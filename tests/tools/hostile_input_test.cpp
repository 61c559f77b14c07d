// The jbig program on hostile and unusual streams: the pixel limit, the
// layer the module reports, heights lowered by NEWLEN, out of memory as an
// error, and no output left behind by SIGKILL, SIGPIPE or SIGXFSZ; on the
// encode side, image files whose headers claim more than the file holds
// (tests/tools/hostile, made by make_fixtures.py there), every page of a
// long file, and JBIG TIFF strips that are no JBIG stream.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imageio/image_format.h"
#include "jbig.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr uint8_t kEsc = 0xFF, kSdnorm = 0x02, kNewlen = 0x05;
constexpr uint8_t kVlength = 0x20;

void putBe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(uint8_t(v >> (24 - 8 * i)));
}

// A 20-byte header followed by `data`.
std::string header(uint8_t d, uint8_t p, uint32_t xd, uint32_t yd, uint32_t l0, uint8_t order = 0,
                   uint8_t options = 0) {
    std::string h(20, '\0');
    h[1] = char(d);
    h[2] = char(p);
    putBe32(h, 4, xd);
    putBe32(h, 8, yd);
    putBe32(h, 12, l0);
    h[18] = char(order);
    h[19] = char(options);
    return h;
}

// Stripes made of nothing but their SDNORM: a few bytes that announce a
// whole image.
std::string sdnorms(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {char(kEsc), char(kSdnorm)};
    return s;
}

std::string newlen(uint32_t height) {
    std::string s = {char(kEsc), char(kNewlen), 0, 0, 0, 0};
    putBe32(s, 2, height);
    return s;
}

// A single-layer stream of img through the library, L0 rows per stripe.
std::string encodeStream(const Image& img, uint32_t l0) {
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.stripe_rows = l0;
    std::string stream;
    auto sink = [](void* user, const void* bytes, size_t size) -> int {
        static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), size);
        return 0;
    };
    jbig_encoder* e = nullptr;
    EXPECT_EQ(jbig_encoder_create(&e, img.width, img.height, img.bits, &params, sink, &stream), JBIG_OK);
    EXPECT_EQ(jbig_encoder_push_rows(e, img.pixels.data(), img.stride(), img.height), JBIG_OK);
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_OK);
    jbig_encoder_destroy(e);
    return stream;
}

// Offsets just past each SDNORM of a single-plane stream's stripe data.
std::vector<size_t> stripeEnds(const std::string& s) {
    std::vector<size_t> ends;
    for (size_t i = 20; i + 1 < s.size(); ++i)
        if (uint8_t(s[i]) == kEsc) {
            if (s[i + 1] == char(kSdnorm)) ends.push_back(i + 2);
            ++i;  // the byte after an escape is never a new escape
        }
    return ends;
}

// How a run ended: the exit status, or 128 + the signal.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1; }

struct Limits {
    rlim_t addressSpace = 0;  // bytes, 0 = unchanged
    rlim_t fileSize = 0;      // bytes, 0 = unchanged
};

// Starts the program with the limits set in the child; stdout and stderr
// go to the files named.
pid_t startJbig(const std::vector<std::string>& args, const Limits& limits, const std::string& out,
                const std::string& err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);  // a signal's core dump is no output of ours
    if (limits.addressSpace != 0) {
        rlimit as{limits.addressSpace, limits.addressSpace};
        setrlimit(RLIMIT_AS, &as);
    }
    if (limits.fileSize != 0) {
        rlimit fs{limits.fileSize, limits.fileSize};
        setrlimit(RLIMIT_FSIZE, &fs);
    }
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::vector<char*> argv;
    std::string tool = JBIG_TOOL_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
}

class JbigHostileInput : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    std::string outDir() const { return out.path(); }
    RunResult runLimited(const std::vector<std::string>& args, const Limits& limits) {
        pid_t pid = startJbig(args, limits, at("stdout"), at("stderr"));
        int raw = 0;
        waitpid(pid, &raw, 0);
        return RunResult{statusOf(raw), readFile(at("stdout")), readFile(at("stderr"))};
    }
    TempDir dir;  // inputs and captured output
    TempDir out;  // outputs only: must stay empty when a run fails
};

Image whiteImage(uint32_t w, uint32_t h) {
    Image img;
    img.kind = PixelKind::BiLevel;
    img.bits = 1;
    img.width = w;
    img.height = h;
    img.allocate();
    return img;
}

}  // namespace

// Headers of a few bytes that ask for gigapixels are refused before anything
// is allocated, saying the size and the limit; --max-pixels moves the limit.
TEST_F(JbigHostileInput, PixelLimitRefusesHugeHeadersBeforeAnyAllocation) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* size;  // as the message says it
    } cases[] = {
        {"sdnorm", header(0, 1, 65535, 65534, 65534) + sdnorms(1), "65535 x 65534 = 4294770690 pixels"},
        {"wide", header(0, 1, 0xFFFFFFFFu, 1, 1) + sdnorms(1), "4294967295 x 1 = 4294967295 pixels"},
        {"layered", header(16, 1, 65535, 65534, 1) + sdnorms(17), "65535 x 65534 = 4294770690 pixels"},
        {"planes", header(0, 4, 65535, 65534, 65534) + sdnorms(4),
         "65535 x 65534 pixels x 4 planes = 17179082760 plane pixels"},
        // Under the limit in pixels, over it in the planes decoded: the work.
        {"plane bomb", header(0, 32, 8192, 8192, 8192) + sdnorms(32),
         "8192 x 8192 pixels x 32 planes = 2147483648 plane pixels"},
        {"layered planes", header(2, 8, 16384, 16384, 4096, 3) + sdnorms(8 * 1),
         "16384 x 16384 pixels x 8 planes = 2147483648 plane pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(at(std::string(c.name) + ".jbg"), c.bytes);
        RunResult d = runJbig({"decode", at(std::string(c.name) + ".jbg"), outDir() + "/x.pgm"});
        EXPECT_EQ(d.status, 1) << d.err;
        EXPECT_NE(d.err.find(std::string("the image is ") + c.size + ", above the limit of 1073741824 (--max-pixels)"),
                  std::string::npos)
            << d.err;
        EXPECT_TRUE(listDir(outDir()).empty());
    }
    for (const char* name : {"layered", "layered planes"}) {
        RunResult l = runJbig({"layers", at(std::string(name) + ".jbg"), outDir() + "/x.png"});
        EXPECT_EQ(l.status, 1);
        EXPECT_NE(l.err.find("above the limit of 1073741824"), std::string::npos) << l.err;
    }

    // The limit is on the layer delivered: exactly at it passes, one below fails.
    Image img = whiteImage(64, 30);
    writeText(at("small.jbg"), encodeStream(img, 8));
    EXPECT_EQ(runJbig({"decode", "--max-pixels", "1920", at("small.jbg"), outDir() + "/ok.pbm"}).status, 0);
    RunResult below = runJbig({"decode", "--max-pixels", "1919", at("small.jbg"), outDir() + "/no.pbm"});
    EXPECT_EQ(below.status, 1);
    EXPECT_NE(below.err.find("64 x 30 = 1920 pixels, above the limit of 1919"), std::string::npos) << below.err;
    EXPECT_FALSE(fileExists(outDir() + "/no.pbm"));
    // A lower layer of a large file fits a limit its full image does not.
    writeText(at("d16.jbg"), header(16, 1, 65535, 65534, 1, 3) + sdnorms(17));
    RunResult low = runJbig({"decode", "--max-pixels", "16", "--layer", "2", at("d16.jbg"), outDir() + "/low.pbm"});
    EXPECT_EQ(low.status, 0) << low.err;
    EXPECT_EQ(readFile(outDir() + "/low.pbm").substr(0, 7), "P4\n4 4\n");
    RunResult high = runJbig({"decode", "--max-pixels", "16", "--layer", "3", at("d16.jbg"), outDir() + "/high.pbm"});
    EXPECT_EQ(high.status, 1);
    EXPECT_NE(high.err.find("8 x 8 = 64 pixels, above the limit of 16"), std::string::npos) << high.err;

    RunResult usage = runJbig({"info", "--max-pixels", "10", at("small.jbg")});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--max-pixels goes with decode, layers and encode"), std::string::npos) << usage.err;
    EXPECT_EQ(runJbig({"decode", "--max-pixels", "lots", at("small.jbg"), outDir() + "/y.pbm"}).status, 2);
    EXPECT_NE(runJbig({"decode", "--help"}).out.find("--max-pixels N"), std::string::npos);
}

// --layer K and --size give the layer the module reports for them, so the
// rows delivered are the rows expected (a D = 16 file once failed with "1 of
// 2 rows arrived").
TEST_F(JbigHostileInput, LayersAreTheOnesTheModuleReports) {
    writeText(at("d16.jbg"), header(16, 1, 65535, 65534, 1, 3) + sdnorms(17));
    struct Case {
        std::vector<std::string> choice;
        const char* pbmHeader;
    } cases[] = {
        {{"--layer", "1"}, "P4\n2 2\n"},
        {{"--layer", "2"}, "P4\n4 4\n"},    {{"--layer", "8"}, "P4\n256 256\n"},
        {{"--size", "2x2"}, "P4\n2 2\n"},   {{"--size", "256x256"}, "P4\n256 256\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.choice.begin(), c.choice.end());
        args.push_back(at("d16.jbg"));
        args.push_back(outDir() + "/l.pbm");
        RunResult d = runJbig(args);
        SCOPED_TRACE(c.choice[0] + " " + c.choice[1]);
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(readFile(outDir() + "/l.pbm").substr(0, std::strlen(c.pbmHeader)), c.pbmHeader);
    }
    // No wanted size makes the module deliver the 1 x 1 layer 0 of a 65535
    // wide file (its rule stops at 15 halvings): said, not decoded as another.
    RunResult zero = runJbig({"decode", "--layer", "0", at("d16.jbg"), outDir() + "/zero.pbm"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_NE(zero.err.find("the module delivers 2 x 2 for the size of layer 0 (1 x 1)"), std::string::npos)
        << zero.err;
    EXPECT_FALSE(fileExists(outDir() + "/zero.pbm"));
}

// A height lowered by NEWLEN is the height: before the last stripe, on a
// stripe boundary, and as the first segment after the header. The header
// states a fixed 100 rows with VLENGTH; the image has 30 (or 32).
TEST_F(JbigHostileInput, NewlenHeightsDecodeToTheRowsDelivered) {
    struct Case {
        const char* name;
        uint32_t rows;
        int where;  // NEWLEN after this many stripes (0: right after the header)
    } cases[] = {
        {"before the last stripe", 30, 3},  // stripes of 8: the 4th holds rows 24 to 29
        {"on a stripe boundary", 32, 4},    // after the SDNORM of the stripe ending at row 32
        {"first after the header", 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = makeTestImage(PixelKind::BiLevel, 1, 64, c.rows);
        ASSERT_TRUE(writeImage(at("in.pbm"), ImageFormat::Pbm, img).ok);
        std::string s = encodeStream(img, 8);
        std::vector<size_t> ends = stripeEnds(s);
        ASSERT_EQ(ends.size(), (c.rows + 7) / 8);
        putBe32(s, 8, 100);
        s[19] = char(uint8_t(s[19]) | kVlength);
        size_t insertAt = c.where == 0 ? 20 : ends[size_t(c.where) - 1];
        s.insert(insertAt, newlen(c.rows));
        writeText(at("newlen.jbg"), s);
        RunResult d = runJbig({"decode", at("newlen.jbg"), outDir() + "/out.pbm"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(readFile(outDir() + "/out.pbm"), readFile(at("in.pbm")));
        RunResult i = runJbig({"info", "--json", at("newlen.jbg")});
        EXPECT_NE(i.out.find("\"height\": " + std::to_string(c.rows) + ","), std::string::npos) << i.out;
    }
}

// A stream with an open height (VLENGTH) cut off after its NEWLEN: the
// height the NEWLEN states is the image's, and rows short of it are a cut
// stream (it once exited 0 with the rows that came as the image).
TEST_F(JbigHostileInput, NewlenThenCutOffFails) {
    Image img = makeTestImage(PixelKind::BiLevel, 1, 64, 30);
    std::string s = encodeStream(img, 8);
    std::vector<size_t> ends = stripeEnds(s);
    putBe32(s, 8, 500);
    s[19] = char(uint8_t(s[19]) | kVlength);
    writeText(at("cut.jbg"), s.substr(0, ends[0]) + newlen(30));
    RunResult d = runJbig({"decode", at("cut.jbg"), outDir() + "/out.pbm"});
    EXPECT_EQ(d.status, 1) << d.err;
    EXPECT_NE(d.err.find("8 of 30 rows arrived (--partial keeps them)"), std::string::npos) << d.err;
    EXPECT_TRUE(listDir(outDir()).empty());
    RunResult p = runJbig({"decode", "--partial", at("cut.jbg"), outDir() + "/part.pbm"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(readFile(outDir() + "/part.pbm").substr(0, 9), "P4\n64 30\n");
}

// With no pixel limit and little address space, images that cannot be
// allocated end the file with a message naming what could not be allocated:
// exit 1, never an abort, nothing written.
TEST_F(JbigHostileInput, OutOfMemoryIsAnErrorNotACrash) {
    if (kSanitized) GTEST_SKIP() << "sanitizer builds cannot run under an address-space limit";
    struct Case {
        const char* name;
        std::string bytes;
        const char* said;
    } cases[] = {
        // Two layers: the module's stripe of the full image (537 MB).
        {"progressive", header(1, 1, 65535, 65534, 32767) + sdnorms(2), "65535 x 65534 image"},
        // Two unmarked planes in one stripe of every row: the module's
        // stripe window (their coding is measured on the first rows only).
        {"planes", header(0, 2, 65535, 65534, 65534) + sdnorms(2), "65535 x 65534 image"},
        // A side the module does not take: the library decodes it.
        {"wide", header(0, 1, 0xFFFFFFFFu, 1, 1) + sdnorms(1), "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(at("in.jbg"), c.bytes);
        RunResult d = runLimited({"decode", "--max-pixels", "0", at("in.jbg"), outDir() + "/x.pgm"},
                                 Limits{256u << 20, 0});
        EXPECT_EQ(d.status, 1) << d.err;
        EXPECT_NE(d.err.find("out of memory"), std::string::npos) << d.err;
        EXPECT_NE(d.err.find(c.said), std::string::npos) << d.err;
        EXPECT_TRUE(listDir(outDir()).empty());
    }
}

// SIGKILL in the middle of writing a large output leaves no file in the
// output folder: the output has no name until it is complete.
TEST_F(JbigHostileInput, KillDuringALargeDecodeLeavesNothing) {
    writeText(at("white.jbg"), encodeStream(whiteImage(20000, 20000), 128));
    pid_t pid = startJbig({"decode", at("white.jbg"), outDir() + "/white.pbm"}, Limits{}, at("stdout"), at("stderr"));
    // Killed once it has written a few megabytes of its 50 MB.
    const std::string io = "/proc/" + std::to_string(pid) + "/io";
    bool writing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        std::ifstream f(io);
        std::string key;
        unsigned long long value = 0;
        while (f >> key >> value)
            if (key == "wchar:" && value > (4u << 20)) writing = true;
        if (!f.is_open()) break;  // the process is gone
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(writing) << "the decode never got to writing";
    ASSERT_TRUE(WIFSIGNALED(raw)) << "the decode ended before it was killed: " << readFile(at("stderr"));
    EXPECT_TRUE(listDir(outDir()).empty()) << listDir(outDir())[0];
}

// A reader that goes away (SIGPIPE) and a file-size limit (SIGXFSZ) end the
// program with a failing status and leave no file behind, in the output
// folder or in the temporary folder.
TEST_F(JbigHostileInput, SigpipeAndSigxfszLeaveNothing) {
    Image img = makeTestImage(PixelKind::BiLevel, 1, 2000, 2000);
    writeText(at("big.jbg"), encodeStream(img, 128));
    TempDir tmp;
    std::string cmd = "{ TMPDIR='" + tmp.path() + "' '" JBIG_TOOL_PATH "' decode --to pbm '" + at("big.jbg") +
                      "' - 2>/dev/null; echo $? >'" + at("status") + "'; } | head -c 10 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int status = std::stoi(readFile(at("status")));
    EXPECT_NE(status, 0);
    EXPECT_TRUE(listDir(tmp.path()).empty());

    RunResult x = runLimited({"decode", at("big.jbg"), outDir() + "/big.pbm"}, Limits{0, 100000});
    EXPECT_NE(x.status, 0);
    EXPECT_TRUE(listDir(outDir()).empty());
}

namespace {

std::string hostileImage(const std::string& name) { return std::string(JBIG_HOSTILE_IMAGES_DIR) + "/" + name; }

bool emptyDir(const std::string& path) {
    std::vector<std::string> names = listDir(path);
    return names.empty();
}

}  // namespace

// Headers of a few dozen bytes that claim rows past 2^32 bytes or gigabytes
// of pixels: refused by the plane-pixel limit, or (with no limit) because
// the file cannot hold the data, before the image is allocated, within
// 512 MB of address space. The rows of a wrapped size once overflowed a
// 2-byte buffer.
TEST_F(JbigHostileInput, EncodeReadersRefuseWhatTheFileCannotHold) {
    struct Case {
        const char* file;
        const char* limited;    // message with the default limit
        const char* unlimited;  // message with --max-pixels 0
    };
    const Case cases[] = {
        {"ppm-row-wraps.ppm", "plane pixels, above the limit of 1073741824 (--max-pixels)",
         "needs at least 4294967298 bytes of it, 2 are left"},
        {"ppm-plain-row-wraps.ppm", "34359738384 plane pixels", "needs at least 4294967298 bytes"},
        {"pgm-row-wraps.pgm", "2147483649 x 2 pixels of 16 bits", "needs at least 8589934596 bytes"},
        {"pam-row-wraps.pam", "1073741825 x 1 pixels of 32 bits", "needs at least 4294967300 bytes"},
        {"pbm-header-only.pbm", "the file ends before the image data does", "134217728 bytes of it, 0 are left"},
        {"pgm-header-only.pgm", "7200000000 plane pixels", "900000000 bytes of it, 0 are left"},
        {"pam-width-twice.pam", "PAM header: WIDTH is given twice", "PAM header: WIDTH is given twice"},
        {"png-header-only.png", "PNG: the file ends before the image data does", "PNG: the file ends"},
        {"png-interlaced-header-only.png", "PNG: the file ends before the image data does", "PNG: the file ends"},
        {"tiff-huge-tile.tif", "TIFF: the image is 32768 x 32768 pixels of 8 bits", nullptr},
        {"tiff-many-strips.tif", "StripOffsets", "StripOffsets"},
    };
    Limits limits;
    if (!kSanitized) limits.addressSpace = rlim_t(512) << 20;
    for (const Case& c : cases) {
        for (bool unlimited : {false, true}) {
            const char* message = unlimited ? c.unlimited : c.limited;
            if (message == nullptr) continue;
            std::vector<std::string> args = {"encode", hostileImage(c.file), outDir() + "/x.jbg"};
            if (unlimited) args.insert(args.begin() + 1, {"--max-pixels", "0"});
            RunResult r = runLimited(args, limits);
            EXPECT_EQ(r.status, 1) << c.file << (unlimited ? " (no limit)" : "") << ": " << r.err;
            EXPECT_NE(r.err.find(message), std::string::npos) << c.file << ": " << r.err;
            EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << c.file << ": " << r.err;
            EXPECT_TRUE(emptyDir(outDir())) << c.file;
        }
    }
    // The limit counts bit planes: an 8-bit image of 64 pixels is 512 plane pixels.
    writeText(at("grey.pgm"), "P5\n8 8\n255\n" + std::string(64, '\x80'));
    RunResult over = runJbig({"encode", "--max-pixels", "511", at("grey.pgm"), outDir() + "/g.jbg"});
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("8 x 8 pixels of 8 bits, 512 plane pixels, above the limit of 511"), std::string::npos)
        << over.err;
    EXPECT_EQ(runJbig({"encode", "--max-pixels", "512", at("grey.pgm"), outDir() + "/g.jbg"}).status, 0);
}

// A header that claims more rows than a pipe brings: the rows that came are
// all that was held when the data ends.
TEST_F(JbigHostileInput, EncodeFromAPipeFailsWhenTheRowsEnd) {
    const std::string fifo = at("in.pbm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        const char head[] = "P4\n65000 65000\n";
        ssize_t ignored = write(fd, head, sizeof head - 1);
        (void)ignored;
        _exit(0);
    }
    Limits limits;
    if (!kSanitized) limits.addressSpace = rlim_t(512) << 20;
    RunResult r = runLimited({"encode", "--max-pixels", "0", "--layers", "2", fifo, outDir() + "/x.jbg"}, limits);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the file ends before the image data does"), std::string::npos) << r.err;
    EXPECT_TRUE(emptyDir(outDir()));
}

// --all-pages walks a long file once, page after page, from a regular file
// and from a pipe; each page's pixels are its own.
TEST_F(JbigHostileInput, AllPagesReachEachPageFromTheLast) {
    std::string pages;
    constexpr int kPages = 300;
    for (int i = 0; i < kPages; ++i) pages += "P5\n4 2\n255\n" + std::string(8, char(i % 256));
    writeText(at("many.pgm"), pages);
    RunResult r = runJbig({"encode", "--all-pages", "-o", outDir() + "/pages", at("many.pgm")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(outDir() + "/pages").size(), size_t(kPages));
    for (int page : {1, 2, 150, kPages}) {
        const std::string jbg = outDir() + "/pages/many-" + std::to_string(page) + ".jbg";
        RunResult d = runJbig({"decode", "-f", jbg, at("back.pgm")});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(readFile(at("back.pgm")), "P5\n4 2\n255\n" + std::string(8, char((page - 1) % 256))) << page;
    }
    // A pipe: no page count up front, the walk stops at the end of the data.
    const std::string fifo = at("pipe.pgm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        const std::string three = pages.substr(0, 3 * (11 + 8));
        ssize_t ignored = write(fd, three.data(), three.size());
        (void)ignored;
        _exit(0);
    }
    RunResult p = runJbig({"encode", "--all-pages", "-o", outDir() + "/piped", fifo});
    waitpid(writer, nullptr, 0);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(listDir(outDir() + "/piped").size(), 3u);
}

// The strip of a JBIG TIFF page is kept as a .jbg only when it is a JBIG
// stream with every stripe; tags that disagree with it are warned about.
TEST_F(JbigHostileInput, JbigTiffStripIsCheckedBeforeItIsKept) {
    RunResult text = runJbig({"encode", hostileImage("jbig-tiff-not-jbig.tif"), outDir() + "/t.jbg"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("no JBIG stream"), std::string::npos) << text.err;
    RunResult cut = runJbig({"encode", hostileImage("jbig-tiff-header-only.tif"), outDir() + "/c.jbg"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("cut off after 20 bytes"), std::string::npos) << cut.err;
    EXPECT_TRUE(emptyDir(outDir()));
    RunResult tags = runJbig({"encode", hostileImage("jbig-tiff-tags-disagree.tif"), outDir() + "/d.jbg"});
    EXPECT_EQ(tags.status, 0) << tags.err;
    EXPECT_NE(tags.err.find("the TIFF's tags say 64 x 64, 1 bit(s) a pixel; its JBIG stream is 8 x 8, 1 plane"),
              std::string::npos)
        << tags.err;
    EXPECT_EQ(readFile(outDir() + "/d.jbg").size(), 22u);
}

// Decoded rows go to a pipe as they are decoded: no temporary file is made
// on the way (a TMPDIR that does not exist changes nothing), and the bytes
// are those of a decode into a file. TIFF, which seeks while it is written,
// is still spooled there.
TEST_F(JbigHostileInput, DecodeToAPipeIsNotSpooled) {
    Image img = makeTestImage(PixelKind::BiLevel, 1, 300, 200);
    ASSERT_TRUE(writeImage(at("in.pbm"), ImageFormat::Pbm, img).ok);
    ASSERT_EQ(runJbig({"encode", at("in.pbm"), at("in.jbg")}).status, 0);
    for (const char* to : {"pbm", "png", "tiff"}) {
        SCOPED_TRACE(to);
        const std::string command = "(TMPDIR=/nonexistent '" + std::string(JBIG_TOOL_PATH) + "' decode --to " + to +
                                    " '" + at("in.jbg") + "' - 2>'" + at("err") + "'; echo $? >'" + at("status") +
                                    "') | cat >'" + at("piped") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string status = readFile(at("status"));
        if (std::string(to) == "tiff") {
            EXPECT_EQ(status, "1\n") << readFile(at("err"));
            EXPECT_NE(readFile(at("err")).find("temporary file"), std::string::npos) << readFile(at("err"));
            continue;
        }
        EXPECT_EQ(status, "0\n") << readFile(at("err"));
        ASSERT_EQ(runJbig({"decode", "-f", "--to", to, at("in.jbg"), at(std::string("file.") + to)}).status, 0);
        EXPECT_EQ(readFile(at("piped")), readFile(at(std::string("file.") + to)));
    }
}
