// Safe outputs: see output_file.h.
#include "jbig/output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace jbig::tools {
namespace {

constexpr int kMaxLinks = 40;  // symlinks followed before giving up (as the kernel does)

mode_t creationMode() {
    // umask can only be read by setting it; serialise that between threads.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char* entryKind(mode_t mode) {
    return S_ISLNK(mode) ? "a symbolic link" : S_ISSOCK(mode) ? "a socket" : S_ISFIFO(mode) ? "a FIFO" : "a file";
}

// What the kernel's protected_symlinks and protected_fifos rules guard: in a
// sticky world-writable folder (/tmp), a symbolic link, socket or FIFO that
// belongs neither to the folder's owner nor to us was planted by another
// user, and following, connecting to or writing into it would hand our
// output to them or let them choose where it goes. "" when path is none of
// these, else why it is refused.
std::string plantedEntry(const std::string& path) {
    struct stat entry {}, folder {};
    if (lstat(path.c_str(), &entry) != 0) return "";
    if (!S_ISLNK(entry.st_mode) && !S_ISSOCK(entry.st_mode) && !S_ISFIFO(entry.st_mode)) return "";
    const std::string dir = parentOf(path);
    if (stat(dir.c_str(), &folder) != 0) return "";
    if (!(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH)) return "";
    if (entry.st_uid == folder.st_uid || entry.st_uid == geteuid()) return "";
    return path + " is " + entryKind(entry.st_mode) + " of user " + std::to_string(entry.st_uid) + " in " + dir +
           ", a sticky world-writable folder: refused (another user's " + entryKind(entry.st_mode) +
           " there is not followed, connected to or written into)";
}

// Follows the symlinks at the end of path (a dangling link gives the name it
// points to, which is then created); false when they loop, or with refused
// set when a link was planted in a shared folder (plantedEntry).
bool followLinks(const std::string& path, std::string& resolved, std::string& refused) {
    resolved = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        refused = plantedEntry(resolved);
        if (!refused.empty()) return false;
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(resolved.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return false;
        std::string link(buf.data(), size_t(n));
        resolved = link[0] == '/' ? link : parentOf(resolved) + "/" + link;
    }
    return false;
}

bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Copies the spooled file to fd; false with errno set on a failed write.
bool copyTo(const std::string& from, int fd, std::string& error, const std::string& what) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::string("cannot reopen the temporary file: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read the temporary file: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!writeAll(fd, buf.data(), size_t(n))) {
            error = "cannot write to " + what + ": " + std::strerror(errno);
            ok = false;
            break;
        }
    }
    close(in);
    return ok;
}

// The descriptor number when path names one of this process's descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, directly or through links), else
// -1. Such a name is written through the descriptor: it may be a socket
// (which cannot be opened by name) or a file opened for appending (which
// must not be replaced).
int ownDescriptorOf(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
            size_t len = std::strlen(prefix);
            if (at.compare(0, len, prefix) == 0) {
                const char* digits = at.c_str() + len;
                char* end = nullptr;
                long fd = std::strtol(digits, &end, 10);
                if (end != digits && *end == '\0' && fd >= 0 && fd < (1 << 20)) return int(fd);
            }
        }
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        if (!plantedEntry(at).empty()) return -1;  // refused when the links are followed
        std::vector<char> buf(4096);
        ssize_t n = readlink(at.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return -1;
        std::string link(buf.data(), size_t(n));
        at = link[0] == '/' ? link : parentOf(at) + "/" + link;
    }
    return -1;
}

// A Unix-domain socket cannot be opened by name: the output connects to it
// (a stream socket, else a sequenced-packet one). -1 with errno set.
int connectToSocket(const std::string& path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        const int error = errno;
        close(fd);
        errno = error;
        if (error != EPROTOTYPE) return -1;
    }
    return -1;
}

// Opens a target that is written through: a device or FIFO by name, a
// socket by connecting to it.
int openThrough(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return connectToSocket(path);
    return open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool isSameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool makeDirectories(const std::string& dir, std::string& error) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = dir + " is not a directory";
        return false;
    }
    std::string parent = parentOf(dir);
    if (parent != dir && parent != "." && parent != "/" && !makeDirectories(parent, error)) return false;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot create the folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::create(std::string& error) {
    through_ = target_ == "-";
    existed_ = false;
    descriptor_ = target_ == "-" ? STDOUT_FILENO : ownDescriptorOf(target_);
    if (descriptor_ >= 0) through_ = true;
    if (!through_) {
        std::string refused;
        if (!followLinks(target_, resolved_, refused)) {
            error = !refused.empty() ? refused : "cannot create " + target_ + ": too many levels of symbolic links";
            return false;
        }
        refused = plantedEntry(resolved_);  // a socket or FIFO at the end
        if (!refused.empty()) {
            error = refused;
            return false;
        }
        struct stat st {};
        if (stat(resolved_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                error = "cannot write " + target_ + ": it is a directory";
                return false;
            }
            if (S_ISREG(st.st_mode)) {
                existed_ = true;
                mode_ = unsigned(st.st_mode & 07777);
                uid_ = unsigned(st.st_uid);
                gid_ = unsigned(st.st_gid);
            } else {
                through_ = true;  // device, FIFO, socket: written through, never replaced
            }
        } else if (makeParents_) {
            if (!makeDirectories(parentOf(resolved_), error)) return false;
        }
    }
    prefix_ = through_ ? temporaryDirectory() + "/jbig-output" : resolved_;
    std::string why;
    if (!temp_.create(prefix_, why, allowUnnamed_)) {
        error = "cannot create " + (through_ ? std::string("a temporary file in ") + temporaryDirectory() : target_) +
                ": " + why;
        return false;
    }
    return true;
}

bool OutputFile::openDirect(int& fd, std::string& error) {
    fd = -1;
    const bool isStdout = target_ == "-";
    int own = isStdout ? STDOUT_FILENO : ownDescriptorOf(target_);
    struct stat st {};
    if (own >= 0) {
        if (fstat(own, &st) != 0 || S_ISREG(st.st_mode)) return true;
        fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) error = "cannot write to " + (isStdout ? std::string("standard output") : target_) + ": " +
                            std::strerror(errno);
        return fd >= 0;
    }
    std::string refused;
    if (!followLinks(target_, resolved_, refused)) {
        error = !refused.empty() ? refused : "cannot create " + target_ + ": too many levels of symbolic links";
        return false;
    }
    if (stat(resolved_.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    refused = plantedEntry(resolved_);
    if (!refused.empty()) {
        error = refused;
        return false;
    }
    fd = openThrough(resolved_);
    if (fd < 0) error = "cannot open " + target_ + ": " + std::strerror(errno);
    return fd >= 0;
}

bool OutputFile::commit(std::string& error) {
    if (!temp_.exists()) {
        error = "nothing was written";
        return false;
    }
    if (through_) {
        bool ok;
        if (descriptor_ >= 0) {
            ok = copyTo(temp_.path(), descriptor_, error, target_ == "-" ? std::string("standard output") : target_);
        } else {
            int fd = openThrough(resolved_);
            if (fd < 0) {
                error = "cannot open " + target_ + ": " + std::strerror(errno);
                temp_.remove();
                return false;
            }
            ok = copyTo(temp_.path(), fd, error, target_);
            if (close(fd) != 0 && ok) {
                error = "cannot write to " + target_ + ": " + std::strerror(errno);
                ok = false;
            }
        }
        temp_.remove();
        return ok;
    }
    if (existed_) {
        temp_.setMode(mode_);
        // Owner and group where the process may set them; a user who may not
        // give files away keeps the file as their own.
        if (!temp_.setOwner(uid_, gid_) && !temp_.setOwner(unsigned(-1), gid_)) {
        }
        // chown may clear set-user-ID bits: set the mode again.
        temp_.setMode(mode_);
    } else {
        temp_.setMode(unsigned(creationMode()));
    }
    std::string why;
    if (!temp_.moveTo(resolved_, why)) {
        error = "cannot rename the finished file to " + target_ + ": " + why;
        temp_.remove();
        return false;
    }
    return true;
}

}  // namespace jbig::tools
