// Helpers shared by the jbig program's tests: files, test images of every
// pixel kind, running the program (temporary directories: support/temp_dir.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image.h"
#include "support/temp_dir.h"

using jbig::test::TempDir;

void writeText(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Names in dir (without . and ..).
std::vector<std::string> listDir(const std::string& dir);

// A deterministic pattern that uses every value of the depth; Indexed images
// get a palette of distinct colours.
jbig::tools::Image makeTestImage(jbig::tools::PixelKind kind, uint32_t bits, uint32_t w, uint32_t h);

struct RunResult {
    int status = -1;
    std::string out, err;
};
// Runs the jbig program with the given arguments (each quoted for the shell),
// standard input from stdinPath (else /dev/null).
RunResult runJbig(const std::vector<std::string>& args, const std::string& env = "",
                  const std::string& stdinPath = "");
