// Outputs that are safe with every target.
//
// A regular file (or a new name) is written to a temporary file beside it
// (unnamed where the file system allows, so that not even a killed run
// leaves it behind), put in its place only when complete, and keeps the permission bits (and,
// where the process may set them, the owner and group) of the file it
// replaces. A symbolic link is followed: its final target is replaced, the
// link stays. Anything that is not a regular file (a character device such
// as /dev/null, a FIFO, a socket, "-" for standard output) is never
// replaced: the output is spooled to a temporary file and written through
// to it on commit; a name for one of the process's own descriptors
// (/dev/stdout, /dev/fd/N) is written through that descriptor, so a shell's
// ">>" keeps appending. A failed or abandoned output leaves nothing behind.
// In a sticky world-writable folder (/tmp) a symbolic link, socket or FIFO
// owned by neither the folder's owner nor the caller is refused, as the
// kernel's protected_symlinks and protected_fifos rules do: another user
// planted it.
#pragma once

#include <cstdint>
#include <string>

#include "jbig/temp_file.h"

namespace jbig::tools {

class OutputFile {
public:
    // target "-" is standard output. makeParents creates missing folders on
    // the way to the target (batch outputs into -o DIR).
    // allowUnnamed false: always a named temporary (the scheme used where
    // unnamed files are not supported).
    explicit OutputFile(std::string target, bool makeParents = false, bool allowUnnamed = true)
        : target_(std::move(target)), makeParents_(makeParents), allowUnnamed_(allowUnnamed) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Looks at the target and creates the (empty) temporary file; false with
    // a one-line reason (a directory in the target's place is refused here).
    bool create(std::string& error);
    // Where the output is written before commit (/proc/self/fd/N while the
    // temporary file is unnamed).
    const std::string& tempPath() const { return temp_.path(); }
    // True when the temporary file has no name in any folder.
    bool tempUnnamed() const { return temp_.unnamed(); }
    // The prefix for more temporary files beside the output (TempFile::create).
    const std::string& tempPrefix() const { return prefix_; }
    const std::string& target() const { return target_; }
    // True when the target is written through (not a regular file).
    bool writesThrough() const { return through_; }
    bool commit(std::string& error);
    void discard() { temp_.remove(); }

    // Instead of create(), for an output written in one pass: when the
    // target is a pipe, FIFO, socket or character device (standard output
    // included), a descriptor that writes to it directly (the caller's to
    // close), so that the bytes go out as they are made instead of being
    // spooled to a temporary file first; -1 for a regular file (and a
    // standard output redirected to one, which keeps the spooled scheme and
    // with it ">>" appending), which the caller then creates as usual.
    // Rows already written stay written when the run fails later: a pipe
    // cannot take them back. False with error when the target is refused.
    bool openDirect(int& fd, std::string& error);

private:
    std::string target_;
    std::string resolved_;  // the regular file that is replaced (symlinks followed)
    std::string prefix_;    // where the temporary file was created
    bool makeParents_ = false;
    bool allowUnnamed_ = true;
    bool through_ = false;
    int descriptor_ = -1;     // written through this descriptor of ours ("-", /dev/stdout, /dev/fd/N)
    bool existed_ = false;
    unsigned mode_ = 0;       // permission bits of the replaced file
    unsigned uid_ = 0, gid_ = 0;
    TempFile temp_;
};

uint64_t fileSize(const std::string& path);

// True when both names lead to the same existing file (device and inode,
// symlinks followed). "-" is never the same as a named file.
bool isSameFile(const std::string& a, const std::string& b);

// Creates dir and its missing parents (mode 0777 less the umask); false with
// a one-line reason.
bool makeDirectories(const std::string& dir, std::string& error);

}  // namespace jbig::tools
