// Image writers on safe outputs: see output_writer.h.
#include "jbig/output_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jbig::tools {

// Writes an image either straight to a stream or through a temporary file. OutputWriter::open
// chooses: a descriptor from OutputFile::openDirect becomes a stdio stream, and without one the
// image writer is opened on the temporary file. The caller then passes its rows to writer() and
// calls commit once, which finishes the image writer before the stream is closed or the temporary
// file put in place. Both writer() and commit dereference writer_, so open must have succeeded
// first.
TiffCompression tiffCompressionOf(const Options& o) {
    TiffCompression t = TiffCompression::Default;
    if (!o.tiffCompression.empty()) tiffCompressionFromName(o.tiffCompression, t);
    return t;
}

OutputWriter::OutputWriter(std::string target, ImageFormat format, const Options& options, bool makeParents)
    : file_(std::move(target), makeParents), format_(format) {
    writeOptions_.tiffCompression = tiffCompressionOf(options);
}

OutputWriter::~OutputWriter() {
    // The image writer works on direct_, so it goes before the stream is closed. commit leaves
    // both empty, so this matters only for an abandoned output.
    writer_.reset();
    if (direct_ != nullptr) std::fclose(direct_);
}

bool OutputWriter::open(TaskResult& r) {
    std::string error;
    // A pipe, FIFO, socket or device gets the rows as they are written: no
    // temporary file, nothing held. TIFF seeks while it writes, so it is
    // spooled (its writer makes a temporary file of its own for a stream).
    int fd = -1;
    if (format_ != ImageFormat::Tiff) {
        if (!file_.openDirect(fd, error)) {
            r.fail(error);
            return false;
        }
    }
    if (fd >= 0) {
        direct_ = fdopen(fd, "wb");
        if (direct_ == nullptr) {
            // A failed fdopen does not take over the descriptor; after a successful one, fclose
            // closes it.
            close(fd);
            r.fail("cannot write to " + file_.target());
            return false;
        }
        directBuffer_ = attachStreamBuffer(direct_);
        IoResult o = openImageWriter(direct_, file_.target(), format_, writeOptions_, writer_);
        if (!o.ok) {
            r.fail(o.message);
            return false;
        }
        return true;
    }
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
    for (std::string& w : takeImageWarnings(*writer_)) r.warnings.push_back(std::move(w));
    writer_.reset();
    if (direct_ != nullptr) {
        const long at = std::ftell(direct_);  // -1 on a pipe
        // fclose flushes what stdio still holds, so a write error may show only here, even after
        // the image writer finished well. The position has to be read before it.
        const bool closed = std::fclose(direct_) == 0;
        direct_ = nullptr;
        if (!f.ok || !closed) {
            r.fail(!f.ok ? f.message : "cannot write to " + file_.target() + ": " + std::strerror(errno));
            return false;
        }
        r.bytesOut = at > 0 ? uint64_t(at) : 0;
        r.output = file_.target();
        return true;
    }
    if (!f.ok) {
        r.fail(f.message);
        file_.discard();
        return false;
    }
    // Measured before the commit, because moving a TempFile to its target clears its path.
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
