// Temporary output files and their atomic rename.
#include "jbig/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace jbig::tools {
namespace {

// Temporary files in use, for the signal handler: plain pointers to names
// owned by their OutputFile, set and cleared atomically.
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

mode_t creationMode() {
    // umask can only be read by setting it; serialise that between threads.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

bool copyToStdout(const std::string& path, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::string("cannot reopen the temporary file: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buf(1 << 16);
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        if (std::fwrite(buf.data(), 1, n, stdout) != n) ok = false;
    std::fclose(f);
    if (std::fflush(stdout) != 0) ok = false;
    if (!ok) error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return ok;
}

}  // namespace

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool OutputFile::create(std::string& error) {
    std::string pattern;
    if (target_ == "-") {
        const char* dir = std::getenv("TMPDIR");
        pattern = std::string(dir && *dir ? dir : "/tmp") + "/jbig-stdout.tmpXXXXXX";
    } else {
        pattern = target_ + ".tmpXXXXXX";
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create " + (target_ == "-" ? std::string("a temporary file") : target_) + ": " +
                std::strerror(errno);
        return false;
    }
    close(fd);
    temp_ = name.data();
    slot_ = registerTemporary(temp_.c_str());
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (temp_.empty()) {
        error = "nothing was written";
        return false;
    }
    if (target_ == "-") {
        bool ok = copyToStdout(temp_, error);
        discard();
        committed_ = ok;
        return ok;
    }
    chmod(temp_.c_str(), creationMode());
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename the finished file to " + target_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    unregisterTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    committed_ = true;
    return true;
}

void OutputFile::discard() {
    if (!temp_.empty()) {
        unregisterTemporary(slot_);
        slot_ = -1;
        unlink(temp_.c_str());
        temp_.clear();
    }
}

void removeTemporariesOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, onTerminatingSignal);
}

}  // namespace jbig::tools
