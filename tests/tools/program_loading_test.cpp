// What a jbig process loads: the C library and the tuned encoder are in the
// program itself, and the host kernel layer is one shared copy that the
// program and the module it opens both use (a second copy would give the
// module memory and files of its own host). Read from the dynamic loader's
// own account of the process (LD_DEBUG, on stderr).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"

// Sanitizer builds bring their own runtimes into every library.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JBIG_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JBIG_TEST_SANITIZED 1
#endif
#endif
#ifndef JBIG_TEST_SANITIZED
#define JBIG_TEST_SANITIZED 0
#endif

namespace {

// The loader's lines of one kind ("file=NAME [0];  needed by ..." or
// "binding file A [0] to B [0]: normal symbol `S'"), one per entry.
std::vector<std::string> loaderLines(const std::string& err, const std::string& marker) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.find(marker) != std::string::npos) lines.push_back(line);
    return lines;
}

// The objects the loader mapped (its "file=" lines name each once, when it
// is loaded), those whose name holds part.
size_t objectsLoaded(const std::string& err, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : loaderLines(err, "file="))
        if (line.find(part) != std::string::npos && line.find("generating link map") != std::string::npos) ++n;
    return n;
}

TEST(JbigProgramLoading, OneHostLayerSharedWithTheModuleAndNoOtherLibraryOfOurs) {
    TempDir dir;
    const std::string pbm = dir.path() + "/in.pbm", jbg = dir.path() + "/in.jbg", tuned = dir.path() + "/tuned.jbg";
    std::string bytes = "P4\n16 16\n";
    for (int y = 0; y < 16; ++y) bytes += std::string{char(0xF0 >> (y % 4)), char(y * 17)};
    writeText(pbm, bytes);
    // The module's paths (encode, info, decode) and the tuned encoder.
    const std::vector<std::vector<std::string>> commands = {
        {"encode", pbm, jbg}, {"info", jbg}, {"decode", jbg, dir.path() + "/out.pbm"}, {"encode", "--best", pbm, tuned}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        RunResult r = runJbig(args, "LD_DEBUG=files,bindings");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(objectsLoaded(r.err, "libjbighost.so"), 1u) << r.err;
        EXPECT_EQ(objectsLoaded(r.err, "libjbigcodec.so"), 0u);
        EXPECT_EQ(objectsLoaded(r.err, "libjbigtuned.so"), 0u);
        if (args[1] == "--best") continue;
        EXPECT_EQ(objectsLoaded(r.err, "libjbigfilter.so"), 1u);
#if !JBIG_TEST_SANITIZED
        // The module needs no C++ runtime library (its entry points are C),
        // so the program, which carries its own, loads none for it.
        for (const std::string& line : loaderLines(r.err, "needed by "))
            EXPECT_FALSE(line.find("libstdc++") != std::string::npos && line.find("libjbigfilter.so") != std::string::npos)
                << line;
#endif
        // Every host service the module calls binds to that one copy.
        size_t toHost = 0;
        for (const std::string& line : loaderLines(r.err, "binding file ")) {
            if (line.find("libjbigfilter.so") == std::string::npos || line.find("`host") == std::string::npos) continue;
            const size_t to = line.find(" to ");
            ASSERT_NE(to, std::string::npos) << line;
            EXPECT_NE(line.find("libjbighost.so", to), std::string::npos) << line;
            ++toHost;
        }
        EXPECT_GT(toHost, 0u) << "the module bound no host service";
    }
}

}  // namespace
