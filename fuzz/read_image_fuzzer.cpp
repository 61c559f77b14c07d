// Fuzz harness of one of the program's image readers (tools/imageio): PNM,
// PNG or TIFF, chosen at build time by JBIG_FUZZ_READ_FORMAT (pnm, png,
// tiff); PNG and TIFF go through our plugins' code (linked in here instead
// of loaded with dlopen) and the system's libpng and libtiff.
//
// Input: a flag byte, then the image file. Flags: bit 0 reads the page whole
// (readRemainingRows, as a progressive encode does) instead of row by row
// (as the module's row fetch does), bit 1 is ReadOptions::partial, bits 2-4
// the page asked for less one. The file sits in a memory file opened by
// path, so it is a seekable regular file as on the command line. After the
// page asked for, every further page is walked (nextImagePage, at most 16)
// and the page count asked for; a JBIG TIFF page's strip is taken out.
//
// The budget rule: what one input costs must be proportional to what the
// file holds. Every byte allocated while it runs (malloc hooks of the
// sanitizer runtime: ours, libpng's, libtiff's) plus every row byte handed
// out may be at most kCostPerByte x (the file's bytes + the bytes of the
// rows that came from the file + one row + the rows the reader holds at
// once: a band of tiles, an interlaced PNG) + kCostConstant. A header that
// claims more than the file holds is refused or fails as the data ends; it
// must not make the reader allocate for the claim. With partial the missing
// rows are delivered as 0, work the caller asked for: those inputs run
// under a plane-pixel limit of 2^24 instead of the default 2^30, and the
// rows of the page count as held. kCostConstant covers what does not grow
// with the file: libpng's and zlib's state, and libtiff's directory tables
// (libtiff cuts a tall single uncompressed strip into strips of a few
// kilobytes when it opens the file, up to about a million of them: tables
// of up to some 25 MB for a file that claims a tall page).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/image_format.h"
#include "imageio/image_stream.h"

#ifndef JBIG_FUZZ_READ_FORMAT
#error "JBIG_FUZZ_READ_FORMAT names the reader (pnm, png or tiff)"
#endif

extern "C" {
// The sanitizer runtime's allocation hooks; absent in a replay build.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                             void (*free_hook)(const volatile void*)) __attribute__((weak));
}

namespace {

using namespace jbig::tools;

constexpr uint64_t kCostPerByte = 8;
constexpr uint64_t kCostConstant = 32ull << 20;
constexpr uint32_t kMaxPagesWalked = 16;

uint64_t allocatedBytes = 0;  // since the current input began (one thread: the harness's)

void onMalloc(const volatile void*, size_t size) { allocatedBytes += size; }
void onFree(const volatile void*) {}

bool formatWanted(ImageFormat f) {
    const std::string wanted = JBIG_FUZZ_READ_FORMAT;
    if (wanted == "png") return f == ImageFormat::Png;
    if (wanted == "tiff") return f == ImageFormat::Tiff;
    return f == ImageFormat::Pbm || f == ImageFormat::Pgm || f == ImageFormat::Ppm || f == ImageFormat::Pam;
}

struct Budget {
    uint64_t fileBytes = 0;
    uint64_t fromFile = 0;  // bytes of rows that came from the file
    uint64_t heldAtOnce = 0;
    uint64_t handedOut = 0;  // row bytes handed to us

    void page(const ImageHeader& h, bool partial) {
        uint64_t held = uint64_t(h.stride()) + h.heldBytes;
        if (partial) held += 3 * uint64_t(h.stride()) * h.height;  // rows of 0, and the image growing for them
        if (held > heldAtOnce) heldAtOnce = held;
    }
    void check(const char* what) const {
        const uint64_t budget = kCostPerByte * (fileBytes + fromFile + heldAtOnce) + kCostConstant;
        const uint64_t cost = allocatedBytes + handedOut;
        if (cost > budget) {
            std::fprintf(stderr,
                         "%s: %llu bytes allocated + %llu row bytes handed out, over the budget of %llu for a file "
                         "of %llu bytes (%llu row bytes from it, %llu held at once)\n",
                         what, (unsigned long long)allocatedBytes, (unsigned long long)handedOut,
                         (unsigned long long)budget, (unsigned long long)fileBytes, (unsigned long long)fromFile,
                         (unsigned long long)heldAtOnce);
            std::abort();
        }
    }
};

// Reads the page the reader stands at, row by row or whole.
void readPage(ImageReader& reader, bool whole, bool partial, Budget& budget) {
    const ImageHeader& h = imageHeader(reader);
    budget.page(h, partial);
    const uint64_t before = budget.fromFile;  // rows of the pages before
    if (h.jbigTiff) {
        std::vector<uint8_t> stream;
        if (readJbigStream(reader, stream).ok) budget.fromFile += stream.size();
        return;
    }
    const size_t stride = h.stride();
    if (whole) {
        Image image;
        IoResult r = readRemainingRows(reader, image);
        budget.handedOut += image.pixels.size();
        budget.fromFile = before + uint64_t(imageRowsRead(reader)) * stride;
        (void)r;
    } else {
        std::vector<uint8_t> row(stride);
        for (uint32_t y = 0; y < h.height; ++y) {
            IoResult r = readImageRows(reader, row.data(), 1);
            if (!r.ok) break;
            budget.handedOut += stride;
            budget.fromFile = before + uint64_t(imageRowsRead(reader)) * stride;
            budget.check("row by row");
        }
    }
    (void)takeImageWarnings(reader);
    budget.check(whole ? "whole page" : "row by row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                               __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (size < 2 || !formatWanted(formatFromMagic(data + 1, size - 1))) return 0;
    const uint8_t flags = data[0];
    int fd = memfd_create("fuzz-image", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data + 1, size - 1) != ssize_t(size - 1)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ReadOptions options;
    options.page = 1 + ((flags >> 2) & 7);
    options.partial = (flags & 2) != 0;
    if (options.partial) options.maxPlanePixels = uint64_t(1) << 24;
    const bool whole = (flags & 1) != 0;

    allocatedBytes = 0;
    Budget budget;
    budget.fileBytes = size - 1;
    {
        ImageReaderPtr reader;
        if (openImageReader(path, options, reader).ok) {
            readPage(*reader, whole, options.partial, budget);
            for (uint32_t walked = 0; walked < kMaxPagesWalked; ++walked) {
                bool noMore = false;
                if (!nextImagePage(*reader, noMore).ok) break;
                readPage(*reader, whole, options.partial, budget);
            }
            (void)imagePageCount(*reader);
        }
        budget.check("open");
    }
    close(fd);
    if (!hooked) allocatedBytes = 0;
    return 0;
}
