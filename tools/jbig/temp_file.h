// Temporary files that never outlive the program. Where the file system
// allows it (Linux O_TMPFILE) the file has no name at all until it is moved
// to its target, so even a killed run leaves nothing; elsewhere it is named
// PREFIX.tmpXXXXXX and removed when the object goes away (unless moved), and
// by SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ before the program ends.
#pragma once

#include <string>

namespace jbig::tools {

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates an empty file (mode 0600) in the folder of prefix ("dir/name"):
    // unnamed when allowed and possible, else PREFIX.tmpXXXXXX. False with a
    // one-line reason.
    bool create(const std::string& prefix, std::string& error, bool allowUnnamed = true);
    // A name that opens the file: /proc/self/fd/N while it is unnamed.
    const std::string& path() const { return path_; }
    bool exists() const { return !path_.empty(); }
    // True while the file has no name in any folder.
    bool unnamed() const { return descriptor_ >= 0; }
    // The permission bits and owner of the file (whatever its naming).
    bool setMode(unsigned mode);
    bool setOwner(unsigned uid, unsigned gid);
    // Puts the complete file at target, replacing what is there in one step
    // (a rename); the object then forgets it. False with a one-line reason,
    // the temporary file left to the object.
    bool moveTo(const std::string& target, std::string& error);
    // The file was moved away by other means: forget it without removing it.
    void release();
    void remove();

private:
    std::string path_;
    int descriptor_ = -1;  // the unnamed file's descriptor
    int slot_ = -1;        // where a named path_ is registered for removal on a signal
};

// The directory for temporary files that belong nowhere else: $TMPDIR or /tmp.
std::string temporaryDirectory();

// Makes SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ remove every named
// temporary file still open before the program ends by that signal.
void removeTemporariesOnSignals();

}  // namespace jbig::tools
