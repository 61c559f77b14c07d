// Output that appears only when complete: everything is written to a
// temporary file beside the target, which is renamed over the target on
// success and removed on failure (or when the object goes away uncommitted).
#pragma once

#include <cstdint>
#include <string>

namespace jbig::tools {

class OutputFile {
public:
    // target "-" means standard output: the temporary file is then made in
    // $TMPDIR (or /tmp) and copied to standard output on commit.
    explicit OutputFile(std::string target) : target_(std::move(target)) {}
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the (empty) temporary file; false with a one-line reason.
    bool create(std::string& error);
    const std::string& tempPath() const { return temp_; }
    const std::string& target() const { return target_; }
    // Gives the file the permissions a newly created file gets (0666 less the
    // umask) and renames it over the target; false with a reason.
    bool commit(std::string& error);
    void discard();

private:
    std::string target_;
    std::string temp_;
    int slot_ = -1;  // where temp_ is registered for removal on a signal
    bool committed_ = false;
};

uint64_t fileSize(const std::string& path);

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file still open
// before the program ends, so an interrupted run leaves nothing behind.
void removeTemporariesOnSignals();

}  // namespace jbig::tools
