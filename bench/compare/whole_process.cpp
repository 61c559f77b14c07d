// Whole-process figures: the jbig program and the G4 peer program run as
// child processes of the jbig_measure launcher, which reports the child's
// wall time and ru_maxrss (a launcher of its own, because a spawned child's
// peak RSS starts from the size of the process that spawned it).
#include "compare/whole_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

// Times programs by spawning them under a launcher and parsing the last line it writes to stderr.
// measureWholeProcess repeats four commands through measured, keeps the best time and largest
// memory figure of each, then compares the decoded files with the original. Paths are fixed at
// build time.
extern char** environ;

namespace jbig::bench {

namespace {

#if defined(JBIG_PROGRAM_PATH) && defined(JBIG_G4_PEER_PATH) && defined(JBIG_MEASURE_PATH)
constexpr bool kHavePrograms = true;
const char* const kProgram = JBIG_PROGRAM_PATH;
const char* const kPeer = JBIG_G4_PEER_PATH;
const char* const kMeasure = JBIG_MEASURE_PATH;
#else
constexpr bool kHavePrograms = false;
const char* const kProgram = "";
const char* const kPeer = "";
const char* const kMeasure = "";
#endif

struct Measured {
    bool ok = false;
    double seconds = 0;
    long rssKib = 0;
};

// Runs `args` under the launcher and reads its report line from a pipe.
Measured measured(std::vector<std::string> args) {
    args.insert(args.begin(), kMeasure);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The launcher's stderr goes into the pipe; stdout is left as inherited.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, kMeasure, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or the read loop would never see the end of the pipe.
    close(fds[1]);
    std::string report;
    char buf[256];
    // Reading to the end before waitpid keeps a child that fills the pipe from blocking forever.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
    close(fds[0]);
    // Checked only now so that a failed spawn also closes both pipe ends; there is no child to
    // wait for.
    if (rc != 0) return {};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    Measured m;
    int code = -1;
    // The search starts before a final newline: in "noise\n0.5 1024 0\n" it starts at index 15,
    // finds the newline at 5 and leaves "0.5 1024 0".
    const size_t last = report.find_last_of('\n', report.size() > 1 ? report.size() - 2 : 0);
    const std::string line = last == std::string::npos ? report : report.substr(last + 1);
    if (std::sscanf(line.c_str(), "%lf %ld %d", &m.seconds, &m.rssKib, &code) != 3 || code != 0) return {};
    m.ok = true;
    return m;
}

std::string fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

bool wholeProcessAvailable() { return kHavePrograms && access(kProgram, X_OK) == 0; }

const char* jbigProgramPath() { return kProgram; }
const char* g4PeerPath() { return kPeer; }

// Both outputs are written even on failure, then as zeros.
bool measureCommand(const std::vector<std::string>& args, double* seconds, long* rssKib) {
    const Measured m = measured(args);
    *seconds = m.seconds;
    *rssKib = m.rssKib;
    return m.ok;
}

ProcessFigures measureWholeProcess(const std::string& imagePath, const std::string& dir, int runs) {
    ProcessFigures f;
    const std::string jbg = dir + "/whole.jbg", tif = dir + "/whole.tif";
    const std::string outJ = dir + "/whole.j.pbm", outG = dir + "/whole.g.pbm";
    const std::vector<std::string> cmds[4] = {
        {kProgram, "encode", "-q", imagePath, jbg},
        {kPeer, "encode", imagePath, tif},
        {kProgram, "decode", "-q", jbg, outJ},
        {kPeer, "decode", tif, outG},
    };
    const char* names[4] = {"jbig encode", "jbig_g4_peer encode", "jbig decode", "jbig_g4_peer decode"};
    // The huge start value lets the first run win the minimum. After an early failure some entries
    // keep it, so read failure before the times.
    std::fill(std::begin(f.seconds), std::end(f.seconds), 1e30);
    for (int r = 0; r < runs; ++r)
        for (int k = 0; k < 4; ++k) {
            // Each round encodes before it decodes, since the decodes read the files just written.
            const Measured m = measured(cmds[k]);
            if (!m.ok) {
                f.failure = std::string(names[k]) + " failed";
                return f;
            }
            f.seconds[k] = std::min(f.seconds[k], m.seconds);
            f.rssKib[k] = std::max(f.rssKib[k], m.rssKib);
        }
    // Compares the files left by the last round byte for byte, headers included.
    const std::string original = fileBytes(imagePath);
    if (fileBytes(outJ) != original || fileBytes(outG) != original) f.failure = "a decode differs from the image";
    return f;
}

}  // namespace jbig::bench
