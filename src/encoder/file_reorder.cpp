// Reordering the layers inside the output file with 1024-byte block copies.
// Every seek, read and write is checked: a reordering that falls short
// leaves a damaged file, which the save must report.
#include "encoder/file_reorder.h"

#include "format/core_result.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {
inline constexpr int32_t kBlock = 1024;
}

int32_t appendFileRange(const void* /*request*/, int32_t handle, int32_t from, int32_t count,
                        uint8_t* block) {
    while (count > 0) {
        const int32_t want = count < kBlock ? count : kBlock;
        if (hostSeek(handle, from, hostSeekSet) != from) return kCoreWriteFailed;
        if (hostRead(handle, block, want) != want) return kCoreWriteFailed;
        if (hostSeek(handle, 0, hostSeekEnd) < 0) return kCoreWriteFailed;
        if (hostWrite(handle, block, want) != want) return kCoreWriteFailed;
        count -= want;
        from += want;
    }
    return kCoreOk;
}

int32_t moveFileTail(const void* /*request*/, int32_t handle, int32_t source, int32_t destination,
                     uint8_t* block) {
    const int32_t size = hostSeek(handle, 0, hostSeekEnd);
    if (size < source) return kCoreWriteFailed;
    int32_t left = size - source;
    while (left > 0) {
        const int32_t want = left < kBlock ? left : kBlock;
        if (hostSeek(handle, source, hostSeekSet) != source) return kCoreWriteFailed;
        if (hostRead(handle, block, want) != want) return kCoreWriteFailed;
        if (hostSeek(handle, destination, hostSeekSet) != destination) return kCoreWriteFailed;
        if (hostWrite(handle, block, want) != want) return kCoreWriteFailed;
        source += want;
        destination += want;
        left -= want;
    }
    if (hostSeek(handle, destination, hostSeekSet) != destination) return kCoreWriteFailed;
    // A write of 0 bytes ends the file at the current position.
    if (hostWrite(handle, block, 0) != 0) return kCoreWriteFailed;
    return kCoreOk;
}

int32_t reorderLayers(const void* request, int32_t handle, const int32_t* positions, uint32_t D,
                      uint8_t* block) {
    if (D == 0) return kCoreOk;  // one coded layer: already in place
    // The output is opened without truncation: an older, longer file of the
    // same name still has bytes behind the coded data, and the copies must
    // be appended right behind the data, not behind that stale tail. End the
    // file here first (the sink is drained, so this is the end of the data).
    if (hostWrite(handle, block, 0) != 0) return kCoreWriteFailed;
    for (uint32_t j = 0; j < D; ++j) {
        const int32_t r = appendFileRange(request, handle, positions[j + 1], positions[j] - positions[j + 1], block);
        if (r != kCoreOk) return r;
    }
    return moveFileTail(request, handle, positions[0], positions[D], block);
}

}  // namespace jbig
