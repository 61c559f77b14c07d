// A JBIG input: a .jbg file, standard input, or the JBIG stream stored in a
// JBIG TIFF (Compression 34661), which is taken out as it is (raw strip
// bytes, never decoded by libtiff) into a temporary file for the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jbig/commands.h"
#include "jbig/temp_file.h"

namespace jbig::tools {

struct JbigInput {
    std::string path;       // the file the module reads
    std::string container;  // "" for a plain stream, else e.g. "JBIG TIFF, page 1 of 3"
    uint32_t tiffPages = 0;
    TempFile extracted;
    // A plain stream opened once: its host kernel handle, which the module's
    // queries read (-1: none, and the file is read by name), its first
    // kHeaderViewBytes (header and leading comments) and its size.
    int32_t handle = -1;
    std::vector<uint8_t> head;
    uint64_t size = 0;

    JbigInput() = default;
    JbigInput(const JbigInput&) = delete;
    JbigInput& operator=(const JbigInput&) = delete;
    ~JbigInput();
};

// False with result failed when the input is unreadable or a TIFF that
// holds no JBIG stream. page: the JBIG TIFF page taken (1-based; 0: --page,
// else 1); a plain stream has page 1 only.
bool openJbigInput(const Context& c, const std::string& input, JbigInput& in, TaskResult& result,
                   uint32_t page = 0);

}  // namespace jbig::tools
