// Our private COMMENT segment (src/format/meta_comment.h) spliced into a
// finished stream: behind the header, a private DP table and every COMMENT
// that follows them (the palette comment), merged with one already there.
#pragma once

#include <string>

#include "format/meta_comment.h"

namespace jbig::tools {

// Copies the stream in file `from` to file `to` with meta added (fields
// already in the stream's own comment are kept unless meta sets them).
// False with a one-line reason.
bool spliceMetaComment(const std::string& from, const std::string& to, const MetaComment& meta, std::string& error);

// True when meta says anything.
bool metaSaysSomething(const MetaComment& meta);

}  // namespace jbig::tools
