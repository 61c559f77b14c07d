// Image writers on safe outputs: see output_writer.h.
#include "jbig/output_writer.h"

namespace jbig::tools {

// Couples an image writer to an OutputFile, so that the target is touched only once the image is
// finished. open() must succeed before writer() or commit() is used, since both dereference
// writer_.
TiffCompression tiffCompressionOf(const Options& o) {
    TiffCompression t = TiffCompression::Default;
    if (!o.tiffCompression.empty()) tiffCompressionFromName(o.tiffCompression, t);
    return t;
}

OutputWriter::OutputWriter(std::string target, ImageFormat format, const Options& options, bool makeParents)
    : file_(std::move(target), makeParents), format_(format) {
    writeOptions_.tiffCompression = tiffCompressionOf(options);
}

bool OutputWriter::open(TaskResult& r) {
    std::string error;
    if (!file_.create(error)) {
        r.fail(error);
        return false;
    }
    IoResult o = openImageWriter(file_.tempPath(), format_, writeOptions_, writer_);
    if (!o.ok) {
        r.fail(o.message);
        file_.discard();
        return false;
    }
    return true;
}

bool OutputWriter::commit(TaskResult& r) {
    IoResult f = finishImageWriter(*writer_);
    // Warnings live in the writer, so they are taken before the reset, and also when finishing
    // failed.
    for (std::string& w : takeImageWarnings(*writer_)) r.warnings.push_back(std::move(w));
    writer_.reset();
    if (!f.ok) {
        r.fail(f.message);
        file_.discard();
        return false;
    }
    // Measured before the commit, because a TempFile gives up its path once it is moved.
    r.bytesOut = fileSize(file_.tempPath());
    std::string error;
    if (!file_.commit(error)) {
        r.fail(error);
        return false;
    }
    r.output = file_.target();
    return true;
}

}  // namespace jbig::tools
