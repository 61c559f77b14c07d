// The running program's own directory.
#include "imageio/program_dir.h"

#include <unistd.h>

#include <vector>

namespace jbig::tools {

// Cuts the target of the /proc/self/exe link at its last slash, so /opt/app/tool gives /opt/app.
std::string executableDir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length comes from n.
    std::string path(buf.data(), size_t(n));
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace jbig::tools
