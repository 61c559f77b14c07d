// A private temporary directory for tests and benchmarks, removed with
// everything in it when the object goes away.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace jbig::test {

class TempDir {
public:
    // Where the directory is made: under $TMPDIR (else /tmp), or in memory
    // (/dev/shm unless $TMPDIR is set), so that file timings show the codec
    // rather than the disk.
    enum class Base { Temp, Memory };

    explicit TempDir(Base base = Base::Temp) {
        const char* env = std::getenv("TMPDIR");
        const bool haveEnv = env != nullptr && *env != '\0';
        std::error_code ec;
        std::string root = haveEnv ? env : "/tmp";
        if (!haveEnv && base == Base::Memory && std::filesystem::is_directory("/dev/shm", ec)) root = "/dev/shm";
        const std::string pattern = root + "/jbig-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // Nothing can be tested without it: say why and stop.
        if (mkdtemp(name.data()) == nullptr) {
            std::perror(("mkdtemp " + pattern).c_str());
            std::abort();
        }
        path_ = name.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Full path of `name` inside the directory (the file is not created).
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace jbig::test
