// An image writer on a safe output (output_file.h): opened on the temporary
// file, finished and committed together, its library warnings collected.
#pragma once

#include <cstdio>

#include <string>

#include "imageio/image_stream.h"
#include "jbig/commands.h"
#include "jbig/output_file.h"

namespace jbig::tools {

class OutputWriter {
public:
    OutputWriter(std::string target, ImageFormat format, const Options& options, bool makeParents);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    // False with result failed.
    bool open(TaskResult& result);
    ImageWriter& writer() { return *writer_; }
    // Finishes the writer and commits the output; false with result failed.
    bool commit(TaskResult& result);

private:
    OutputFile file_;
    FILE* direct_ = nullptr;     // a pipe or device written as the rows come (not TIFF: it seeks)
    StreamBuffer directBuffer_;  // direct_'s stdio buffer, freed after direct_ is closed
    ImageFormat format_;
    WriteOptions writeOptions_;
    ImageWriterPtr writer_;
};

// --tiff-compression as the writer's setting.
TiffCompression tiffCompressionOf(const Options& options);

}  // namespace jbig::tools
