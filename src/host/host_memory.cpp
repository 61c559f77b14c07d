// Memory services: blocks from the C allocator behind a small header that
// records the block's size, so that live bytes and blocks can be counted
// (per thread) and the test controls can refuse allocations.
#include <cstddef>
#include <cstdlib>

#include "host_test_state.h"
#include "jbig_host_kernel.h"

namespace jbig::host {
namespace {

// Keeps the payload aligned as malloc would align it.
struct alignas(std::max_align_t) BlockHeader {
    uint64_t size;
};

}  // namespace
}  // namespace jbig::host

using jbig::host::BlockHeader;

extern "C" {

HOST_EXPORT void* hostAlloc(uint32_t size) {
    jbig::host::TestState& s = jbig::host::testState();
    if (s.failCountdown != 0 && --s.failCountdown == 0) return nullptr;
    if (s.memoryCap != 0 && s.liveBytes + size > s.memoryCap) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    header->size = size;
    s.allocCount += 1;
    s.liveBytes += size;
    s.liveBlocks += 1;
    s.totalBytes += size;
    if (s.liveBytes > s.peakBytes) s.peakBytes = s.liveBytes;
    return header + 1;
}

HOST_EXPORT void hostFree(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    // A block freed on another thread than the one that allocated it must
    // not wrap that thread's counters.
    jbig::host::TestState& s = jbig::host::testState();
    s.liveBytes = s.liveBytes >= header->size ? s.liveBytes - header->size : 0;
    s.liveBlocks = s.liveBlocks != 0 ? s.liveBlocks - 1 : 0;
    std::free(header);
}

}  // extern "C"
