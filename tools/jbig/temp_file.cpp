// Temporary files, unnamed where the system allows, and the removal of named
// ones on a terminating signal.
#include "jbig/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// Names tried for the link of an unnamed file before its rename.
constexpr int kLinkAttempts = 100;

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

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in folder, reachable through /proc/self/fd; -1 where the
// file system or kernel has no O_TMPFILE (EOPNOTSUPP, EISDIR, EINVAL) or
// /proc is not there.
int createUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int probe = open(descriptorPath(fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        close(fd);
        return -1;
    }
    close(probe);
    return fd;
#else
    (void)folder;
    return -1;
#endif
}

// A name beside target that nothing uses: TARGET.tmpXXXXXX.
std::string candidateName(const std::string& target, unsigned attempt) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr uint64_t kMixPid = 0x9E3779B97F4A7C15u, kMixAttempt = 0xBF58476D1CE4E5B9u;
    const uint64_t pid = static_cast<uint64_t>(getpid());
    uint64_t seed = pid * kMixPid ^ uint64_t(attempt) * kMixAttempt ^ uint64_t(reinterpret_cast<uintptr_t>(&target));
    std::string name = target + ".tmp";
    for (int i = 0; i < 6; ++i) {
        seed ^= seed >> 31;
        seed *= 0x94D049BB133111EBull;
        name += kChars[seed % (sizeof kChars - 1)];
    }
    return name;
}

}  // namespace

bool TempFile::create(const std::string& prefix, std::string& error, bool allowUnnamed) {
    remove();
    if (allowUnnamed) {
        int fd = createUnnamed(folderOf(prefix));
        if (fd >= 0) {
            descriptor_ = fd;
            path_ = descriptorPath(fd);
            return true;
        }
    }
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

bool TempFile::setMode(unsigned mode) {
    return unnamed() ? fchmod(descriptor_, mode_t(mode)) == 0 : chmod(path_.c_str(), mode_t(mode)) == 0;
}

bool TempFile::setOwner(unsigned uid, unsigned gid) {
    return unnamed() ? fchown(descriptor_, uid_t(uid), gid_t(gid)) == 0
                     : chown(path_.c_str(), uid_t(uid), gid_t(gid)) == 0;
}

bool TempFile::moveTo(const std::string& target, std::string& error) {
    if (path_.empty()) {
        error = "nothing was written";
        return false;
    }
    if (!unnamed()) {
        if (std::rename(path_.c_str(), target.c_str()) != 0) {
            error = std::strerror(errno);
            return false;
        }
        release();
        return true;
    }
    // A new target gets its name in one step; an existing one is replaced by
    // a rename from a name beside it, given for that instant only.
    if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        remove();
        return true;
    }
    if (errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
        std::string name = candidateName(target, unsigned(attempt));
        int slot = registerTemporary(name.c_str());
        if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            unregisterTemporary(slot);
            if (errno == EEXIST) continue;
            error = std::strerror(errno);
            return false;
        }
        const bool renamed = std::rename(name.c_str(), target.c_str()) == 0;
        const int why = errno;
        if (!renamed) unlink(name.c_str());
        unregisterTemporary(slot);
        if (!renamed) {
            error = std::strerror(why);
            return false;
        }
        remove();
        return true;
    }
    error = "no free temporary name beside the target";
    return false;
}

void TempFile::release() {
    if (unnamed()) close(descriptor_);
    descriptor_ = -1;
    unregisterTemporary(slot_);
    slot_ = -1;
    path_.clear();
}

void TempFile::remove() {
    if (path_.empty()) return;
    if (unnamed()) {
        close(descriptor_);
        descriptor_ = -1;
    } else {
        unregisterTemporary(slot_);
        slot_ = -1;
        unlink(path_.c_str());
    }
    path_.clear();
}

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

void removeTemporariesOnSignals() {
    // A signal the caller ignores (nohup, a shell's trap '' PIPE) stays
    // ignored: a write then fails with an error that the command reports.
    for (int sig : kTerminatingSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        std::signal(sig, onTerminatingSignal);
    }
}

}  // namespace jbig::tools
