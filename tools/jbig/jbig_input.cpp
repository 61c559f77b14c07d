// JBIG inputs, JBIG TIFF included: see jbig_input.h.
#include "jbig/jbig_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imageio/image_stream.h"
#include "jbig/header_view.h"
#include "jbig_host_kernel.h"

namespace jbig::tools {

namespace {

// Opens the file once through the host kernel and reads its first bytes and
// its size. Nothing kept when any of it fails: the file is then read by
// name, and those reads say why.
void readHead(JbigInput& in) {
    in.handle = hostOpen(in.path.c_str(), hostOpenReadOnly, hostModeRead);
    if (in.handle == -1) return;
    in.head.resize(kHeaderViewBytes);
    const int32_t got = hostRead(in.handle, in.head.data(), int32_t(in.head.size()));
    const int32_t size = got >= 0 ? hostSeek(in.handle, 0, hostSeekEnd) : -1;
    if (size < 0) {  // unreadable, or larger than the handle's offsets reach
        hostClose(in.handle);
        in.handle = -1;
        in.head.clear();
        return;
    }
    in.head.resize(size_t(got));
    in.size = uint64_t(size);
}

// Back to reading by name (the stream of a JBIG TIFF is in another file).
void forgetHead(JbigInput& in) {
    if (in.handle != -1) hostClose(in.handle);
    in.handle = -1;
    in.head.clear();
    in.size = 0;
}

}  // namespace

JbigInput::~JbigInput() { forgetHead(*this); }

bool openJbigInput(const Context& c, const std::string& input, JbigInput& in, TaskResult& result, uint32_t page) {
    forgetHead(in);
    in.path = c.pathOf(input);
    readHead(in);
    unsigned char magic[8] = {};
    size_t n = 0;
    if (in.handle != -1) {
        n = std::min(in.head.size(), sizeof magic);
        std::memcpy(magic, in.head.data(), n);
    } else {
        FILE* f = std::fopen(in.path.c_str(), "rb");
        if (f == nullptr) return true;  // the header read says why
        n = std::fread(magic, 1, sizeof magic, f);
        std::fclose(f);
    }
    const ImageFormat kind = formatFromMagic(magic, n);
    // No JBIG header begins as these do (its first byte, DL, is at most D).
    const char* other = kind == ImageFormat::Pbm   ? "a PBM"
                        : kind == ImageFormat::Pgm ? "a PGM"
                        : kind == ImageFormat::Ppm ? "a PPM"
                        : kind == ImageFormat::Pam ? "a PAM"
                        : kind == ImageFormat::Png ? "a PNG"
                                                   : nullptr;
    if (other != nullptr) {
        result.fail(std::string(other) + " image, not JBIG: use jbig encode");
        return false;
    }
    if (kind != ImageFormat::Tiff) {
        if (page > 1) {
            result.fail("page " + std::to_string(page) + " asked for, a JBIG stream holds 1");
            return false;
        }
        return true;
    }

    forgetHead(in);
    ReadOptions ro;
    ro.page = page != 0 ? page : c.options.page != 0 ? c.options.page : 1;
    ro.maxPlanePixels = 0;  // the TIFF's tags size nothing here: the stream's header is checked by the decode
    ImageReaderPtr reader;
    IoResult r = openImageReader(in.path, ro, reader);
    if (!r.ok) {
        result.fail(r.message);
        return false;
    }
    const ImageHeader& h = imageHeader(*reader);
    if (!h.jbigTiff) {
        result.fail("a TIFF image, not JBIG: its compression is not JBIG (use jbig encode to make one)");
        return false;
    }
    std::vector<uint8_t> stream;
    r = readJbigStream(*reader, stream);
    if (!r.ok) {
        result.fail(r.message);
        return false;
    }
    for (std::string& w : takeImageWarnings(*reader)) result.warnings.push_back(std::move(w));
    std::string why;
    if (!in.extracted.create(temporaryDirectory() + "/jbig-tiff-stream", why)) {
        result.fail("cannot create a temporary file: " + why);
        return false;
    }
    FILE* out = std::fopen(in.extracted.path().c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(stream.data(), 1, stream.size(), out) == stream.size();
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) {
        result.fail("cannot write a temporary file in " + temporaryDirectory());
        return false;
    }
    in.path = in.extracted.path();
    in.tiffPages = imagePageCount(*reader);
    in.container = "JBIG TIFF, page " + std::to_string(h.page) +
                   (in.tiffPages != 0 ? " of " + std::to_string(in.tiffPages) : std::string());
    return true;
}

}  // namespace jbig::tools
