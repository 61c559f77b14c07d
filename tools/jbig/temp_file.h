// Temporary files that never outlive the program: removed when the object
// goes away (unless kept), and by SIGINT, SIGTERM and SIGHUP before the
// program ends, so an interrupted run leaves nothing behind.
#pragma once

#include <string>

namespace jbig::tools {

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates an empty file named PREFIX.tmpXXXXXX (mode 0600); false with a
    // one-line reason. prefix is a path: "dir/name".
    bool create(const std::string& prefix, std::string& error);
    const std::string& path() const { return path_; }
    bool exists() const { return !path_.empty(); }
    // The file was renamed away: forget it without removing anything.
    void release();
    void remove();

private:
    std::string path_;
    int slot_ = -1;  // where path_ is registered for removal on a signal
};

// The directory for temporary files that belong nowhere else: $TMPDIR or /tmp.
std::string temporaryDirectory();

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file still open
// before the program ends.
void removeTemporariesOnSignals();

}  // namespace jbig::tools
