// Runs one command over every input, in parallel threads when asked, with a
// progress line on a terminal and one message line per failure.
#pragma once

#include <functional>
#include <string>

#include "jbig/commands.h"

namespace jbig::tools {

using Task = std::function<TaskResult(const std::string& input)>;

// Returns the exit status: 0 when every input succeeded, 1 otherwise.
// Results' text is printed to standard output in input order.
int runBatch(const Options& options, const Task& task);

}  // namespace jbig::tools
