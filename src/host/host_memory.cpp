// Memory services: blocks from the C allocator behind a small header that
// records the block's size. In the test build of the host layer
// (JBIG_HOST_TEST_HOOKS) live bytes and blocks are counted per thread and the
// test controls can refuse allocations; the shipped layer has neither.
#include <cstddef>
#include <cstdlib>

#include "jbig_host_kernel.h"
#ifdef JBIG_HOST_TEST_HOOKS
#include "host_test_state.h"
#endif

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
#ifdef JBIG_HOST_TEST_HOOKS
    jbig::host::TestState& s = jbig::host::testState();
    if (s.failCountdown != 0 && --s.failCountdown == 0) return nullptr;
    if (s.memoryCap != 0 && s.liveBytes + size > s.memoryCap) return nullptr;
#endif
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    header->size = size;
#ifdef JBIG_HOST_TEST_HOOKS
    s.allocCount += 1;
    s.liveBytes += size;
    s.liveBlocks += 1;
    s.totalBytes += size;
    if (s.liveBytes > s.peakBytes) s.peakBytes = s.liveBytes;
#endif
    return header + 1;
}

HOST_EXPORT void hostFree(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
#ifdef JBIG_HOST_TEST_HOOKS
    // A block freed on another thread than the one that allocated it must
    // not wrap that thread's counters.
    jbig::host::TestState& s = jbig::host::testState();
    s.liveBytes = s.liveBytes >= header->size ? s.liveBytes - header->size : 0;
    s.liveBlocks = s.liveBlocks != 0 ? s.liveBlocks - 1 : 0;
#endif
    std::free(header);
}

}  // extern "C"
