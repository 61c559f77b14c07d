// Temporary files and their removal on a terminating signal.
#include "jbig/temp_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace jbig::tools {
namespace {

// Temporary files in use, for the signal handler: plain pointers to names
// owned by their TempFile, set and cleared atomically. The signal handler
// can read nothing else safely.
constexpr int kSlots = 1024;
std::atomic<const char*> gTemporaries[kSlots];

int registerTemporary(const char* name) {
    for (int i = 0; i < kSlots; ++i) {
        const char* expected = nullptr;
        if (gTemporaries[i].compare_exchange_strong(expected, name)) return i;
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot >= 0) gTemporaries[slot].store(nullptr);
}

extern "C" void onTerminatingSignal(int sig) {
    for (auto& t : gTemporaries)
        if (const char* name = t.load()) unlink(name);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

bool TempFile::create(const std::string& prefix, std::string& error) {
    remove();
    std::string pattern = prefix + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    close(fd);
    path_ = name.data();
    slot_ = registerTemporary(path_.c_str());
    return true;
}

void TempFile::release() {
    unregisterTemporary(slot_);
    slot_ = -1;
    path_.clear();
}

void TempFile::remove() {
    if (path_.empty()) return;
    unregisterTemporary(slot_);
    slot_ = -1;
    unlink(path_.c_str());
    path_.clear();
}

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

void removeTemporariesOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, onTerminatingSignal);
}

}  // namespace jbig::tools
