// The NEWLEN scan over a host file: read a block at a time, fed to the
// format's scan.
#include "filter/file_height.h"

#include "format/bih.h"
#include "format/markers.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {

inline constexpr int32_t kScanBlockSize = 4096;

}  // namespace

namespace {

// The file's size, with the file positioned at its start; -1 when it cannot be had.
int32_t sizeFromStart(int32_t handle) {
    const int32_t size = hostSeek(handle, 0, hostSeekEnd);
    if (size < 0 || hostSeek(handle, 0, hostSeekSet) != 0) return -1;
    return size;
}

}  // namespace

int32_t scanForNewLen(int32_t handle, const Bih& bih, uint32_t* yd) {
    const int32_t size = sizeFromStart(handle);
    if (size < 0) return fltErrRead;
    if (uint32_t(size) < kBihSize) return 0;
    const uint32_t start = stripeDataOffset(bih.OPTIONS);
    if (start >= uint32_t(size)) return fltErrRead;
    if (hostSeek(handle, int32_t(start), hostSeekSet) != int32_t(start)) return fltErrRead;
    NewLenScan scan;
    uint8_t block[kScanBlockSize];
    for (uint32_t left = uint32_t(size) - start; left > 0;) {
        const int32_t want = left < uint32_t(kScanBlockSize) ? int32_t(left) : kScanBlockSize;
        if (hostRead(handle, block, want) != want) return fltErrRead;
        left -= uint32_t(want);
        if (scan.feed(block, uint32_t(want))) break;
    }
    return scan.answer(yd);
}

int32_t scanForNewLen(int32_t handle, uint32_t* yd) {
    const int32_t size = sizeFromStart(handle);
    if (size < 0) return fltErrRead;
    if (uint32_t(size) < kBihSize) return 0;
    uint8_t header[kBihSize];
    if (hostRead(handle, header, int32_t(kBihSize)) != int32_t(kBihSize)) return fltErrRead;
    return scanForNewLen(handle, parseBih(header), yd);
}

int32_t streamHeightInFile(int32_t handle, const Bih& bih, uint32_t* yd) {
    const Bih header = bih;  // *yd may be the caller's bih.YD
    *yd = header.YD;
    if (!mayHaveNewLen(header)) return fltSuccess;
    uint32_t found = *yd;
    const int32_t scan = scanForNewLen(handle, header, &found);
    return applyNewLenScan(scan, found, yd);
}

}  // namespace jbig
