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

int32_t scanForNewLen(int32_t handle, uint32_t* yd) {
    const int32_t size = hostSeek(handle, 0, hostSeekEnd);
    if (size < 0) return fltErrRead;
    if (hostSeek(handle, 0, hostSeekSet) != 0) return fltErrRead;
    if (uint32_t(size) < kBihSize) return 0;
    uint8_t header[kBihSize];
    if (hostRead(handle, header, int32_t(kBihSize)) != int32_t(kBihSize)) return fltErrRead;
    const uint32_t start = stripeDataOffset(header[19]);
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

int32_t streamHeightInFile(int32_t handle, const uint8_t header[kBihSize], uint32_t* yd) {
    *yd = readBe32(header + 8);
    if (!mayHaveNewLen(header)) return fltSuccess;
    uint32_t found = *yd;
    const int32_t scan = scanForNewLen(handle, &found);
    return applyNewLenScan(scan, found, yd);
}

}  // namespace jbig
