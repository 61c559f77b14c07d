// Test helpers of the jbig program's tests.
#include "tool_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "imageio/image_format.h"

using namespace jbig::tools;

// Helpers that start the jbig program and prepare or inspect the files around it. runJbig builds a
// shell command, sends both output streams to files in a temporary folder of its own and returns
// them through readFile together with the exit status. The file helpers report no errors, so a
// failed write shows up only in what a test checks later.
void writeText(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file; fileExists tells
// the two apart.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Names come in the order readdir gives them, unsorted, and a folder that cannot be opened gives
// an empty list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

Image makeTestImage(PixelKind kind, uint32_t bits, uint32_t w, uint32_t h) {
    Image img;
    img.kind = kind;
    img.bits = bits;
    img.width = w;
    img.height = h;
    img.allocate();
    // The fixed seed makes the same arguments give the same pixels on every call.
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            if (bits > 16) {
                uint8_t* p = img.row(y) + size_t(x) * (bits / 8);
                for (uint32_t c = 0; c < bits / 8; ++c) p[c] = uint8_t((seed >> (8 * c + 3)) ^ (x * 7 + y * 3));
            } else {
                // Smooth areas with noise, and every value somewhere.
                uint32_t top = (1u << bits) - 1;
                uint32_t v = ((x + y * w) % (top + 1));
                // About one sample in three is replaced; the mask keeps the new value within bits,
                // as the modulo does for the others.
                if ((seed >> 16) % 3 == 0) v = ((x / 4 + y / 3) * 5) & top;
                putSample(img.row(y), x, bits, v);
            }
        }
    }
    if (kind == PixelKind::Indexed) {
        for (uint32_t i = 0; i < (1u << bits); ++i)
            img.palette.push_back({uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t(i * 91 + 3)});
    }
    return img;
}

RunResult runJbig(const std::vector<std::string>& args, const std::string& env, const std::string& stdinPath) {
    TempDir dir;
    std::string cmd = env.empty() ? "" : env + " ";
    cmd += "'" JBIG_TOOL_PATH "'";
    for (const std::string& a : args) {
        std::string q;
        // A single quote cannot stand inside a single-quoted word, so it closes the word, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " '" + q + "'";
    }
    cmd += " >'" + dir.path() + "/out' 2>'" + dir.path() + "/err' <'" + (stdinPath.empty() ? "/dev/null" : stdinPath) + "'";
    RunResult r;
    int s = std::system(cmd.c_str());
    // -1 matches no exit code, so an abnormal end cannot pass for an expected status.
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = readFile(dir.path() + "/out");
    r.err = readFile(dir.path() + "/err");
    return r;
}
