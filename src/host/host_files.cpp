// File services over POSIX descriptors. Open flags use the conventional
// encoding (low two bits the access mode, 0x8 append, 0x100 create, 0x200
// truncate, 0x400 exclusive); the permission mode 0x100 / 0x80 grants read /
// write. A created file is always readable (0444 before the umask) and
// writable by its owner when 0x80 is given (0644).
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "jbig_host_kernel.h"
#ifdef JBIG_HOST_TEST_HOOKS
#include "host_test_state.h"
#endif

namespace jbig::host {
namespace {

constexpr int32_t kAccessMask = 0x3, kFlagAppend = 0x8, kFlagCreate = 0x100, kFlagTruncate = 0x200,
                  kFlagExclusive = 0x400;

int posixFlags(int32_t flags) {
    int result = 0;
    switch (flags & kAccessMask) {
        case 0: result = O_RDONLY; break;
        case 1: result = O_WRONLY; break;
        default: result = O_RDWR; break;
    }
    if (flags & kFlagAppend) result |= O_APPEND;
    if (flags & kFlagCreate) result |= O_CREAT;
    if (flags & kFlagTruncate) result |= O_TRUNC;
    if (flags & kFlagExclusive) result |= O_EXCL;
    return result | O_CLOEXEC;
}

mode_t posixMode(int32_t mode) {
    mode_t result = S_IRUSR | S_IRGRP | S_IROTH;
    if (mode & hostModeWrite) result |= S_IWUSR;
    return result;
}

// The test build's read and write budgets; the shipped layer has none.
#ifdef JBIG_HOST_TEST_HOOKS
inline int64_t* readBudget() { return &testState().readBudget; }
inline int64_t* writeBudget() { return &testState().writeBudget; }
#else
inline int64_t* readBudget() { return nullptr; }
inline int64_t* writeBudget() { return nullptr; }
#endif

// Moves up to count bytes (as far as the test budget allows) with repeated
// calls of io(offset, length), until done, the file ends, or an error. The
// result is the number moved, or -1 when an error left nothing moved.
template <typename Io>
int32_t moveBytes(int64_t* budget, int32_t count, Io io) {
#ifdef JBIG_HOST_TEST_HOOKS
    const int32_t allowed = budget != nullptr ? allowedByBudget(*budget, count) : count;
#else
    const int32_t allowed = count;
#endif
    int32_t done = 0;
    bool failed = false;
    while (done < allowed) {
        ssize_t n = io(done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += int32_t(n);
    }
#ifdef JBIG_HOST_TEST_HOOKS
    if (budget != nullptr) chargeBudget(*budget, done);
#else
    (void)budget;
#endif
    return failed && done == 0 ? -1 : done;
}

}  // namespace
}  // namespace jbig::host

extern "C" {

HOST_EXPORT int32_t hostOpen(const char* name, int32_t flags, int32_t mode) {
    if (name == nullptr) return -1;
    int fd;
    do {
        fd = ::open(name, jbig::host::posixFlags(flags), jbig::host::posixMode(mode));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

HOST_EXPORT int32_t hostClose(int32_t handle) { return ::close(handle) == 0 ? 0 : -1; }

// Reads until count bytes are in or the file ends: fewer only at the end of
// the file (0 when already there), -1 when an error let nothing be read.
HOST_EXPORT int32_t hostRead(int32_t handle, void* buffer, int32_t count) {
    if (count < 0 || (buffer == nullptr && count != 0)) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    return jbig::host::moveBytes(jbig::host::readBudget(), count,
                                 [&](int32_t at, int32_t n) { return ::read(handle, out + at, size_t(n)); });
}

// Writes all count bytes unless an error stops it; a write of 0 bytes ends
// the file at the current position (0 on success, -1 when it could not).
HOST_EXPORT int32_t hostWrite(int32_t handle, const void* buffer, int32_t count) {
    if (count == 0) {
        off_t position = ::lseek(handle, 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(handle, position) != 0) return -1;
        return 0;
    }
    if (count < 0 || buffer == nullptr) return -1;
    const auto* in = static_cast<const uint8_t*>(buffer);
    return jbig::host::moveBytes(jbig::host::writeBudget(), count,
                                 [&](int32_t at, int32_t n) { return ::write(handle, in + at, size_t(n)); });
}

// Positions beyond what a signed 32-bit result can hold are failures.
HOST_EXPORT int32_t hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    int whence;
    switch (origin) {
        case hostSeekSet: whence = SEEK_SET; break;
        case hostSeekCurrent: whence = SEEK_CUR; break;
        case hostSeekEnd: whence = SEEK_END; break;
        default: return -1;
    }
    off_t position = ::lseek(handle, off_t(offset), whence);
    if (position < 0 || position > off_t(INT32_MAX)) return -1;
    return int32_t(position);
}

}  // extern "C"
