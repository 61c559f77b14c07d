// One-call encoding of an image in memory: into a new buffer (jbig_encode)
// or the caller's (jbig_encode_to); jbig_free.
#include <cstring>

#include "api/encoder_session.h"
#include "api/pixel_rows.h"
#include "jbig.h"

namespace jbig::api {

namespace {

// Where the stream's bytes go: a growable buffer, or the caller's buffer
// (bytes beyond its capacity are counted, not stored).
struct OneCallOutput {
    GrowBuffer grown;
    bool toCaller;
    uint8_t* out;
    uint64_t capacity;
    uint64_t total;
    bool noMemory;
};

// The jbig_write_fn both entry points hand to the session; a nonzero return reports failure, which
// happens only when the growable buffer cannot be extended.
int collect(void* user, const void* bytes, size_t size) {
    auto* o = static_cast<OneCallOutput*>(user);
    if (o->toCaller) {
        // With capacity 10 and total 8, a 5-byte write stores 2 bytes and moves total to 13; later
        // writes then skip the copy, so room never wraps below zero.
        if (o->total < o->capacity) {
            const uint64_t room = o->capacity - o->total;
            std::memcpy(o->out + o->total, bytes, size < room ? size : size_t(room));
        }
        o->total += size;
        return 0;
    }
    if (!append(o->grown, bytes, size)) {
        // Kept beside the return value so that encodeWhole can tell a failed allocation from a
        // plain callback error.
        o->noMemory = true;
        return 1;
    }
    o->total += size;
    return 0;
}

// Runs one session from start to finish over the caller's pixels, with collect as its writer. A
// stride of 0 means tightly packed rows, and an open height is refused because the number of rows
// to read must be known.
int encodeWhole(const void* pixels, size_t stride, uint32_t width, uint32_t height, uint32_t planes,
                const jbig_encode_params& chosen, const CallerMemory& memory, OneCallOutput* output) {
    if (pixels == nullptr || height == JBIG_HEIGHT_UNKNOWN) return JBIG_ERR_INVALID_ARGUMENT;
    const uint64_t rowBytes = packedRowBytes(width, planes);
    const uint64_t step = stride == 0 ? rowBytes : stride;
    if (step < rowBytes) return JBIG_ERR_INVALID_ARGUMENT;
    EncoderSession* s = createObject<EncoderSession>();
    if (s == nullptr) return JBIG_ERR_NO_MEMORY;
    s->memory = memory;
    // Whole-image encodings read the caller's rows where they are.
    s->borrowed = static_cast<const uint8_t*>(pixels);
    s->borrowedStride = step;
    int r = encoderStart(s, width, height, planes, chosen, collect, output);
    if (r == JBIG_OK) r = encoderPush(s, static_cast<const uint8_t*>(pixels), step, height);
    if (r == JBIG_OK) r = encoderFinish(s);
    // Reached after a failure at any step too, so the session's blocks and then the session itself
    // are given back on each path from here.
    encoderRelease(s);
    destroyObject(s);
    if (r == JBIG_ERR_CALLBACK && output->noMemory) r = JBIG_ERR_NO_MEMORY;
    return r;
}

}  // namespace

}  // namespace jbig::api

extern "C" {

int jbig_encode(const void* pixels, size_t stride, uint32_t width, uint32_t height, uint32_t planes,
                const jbig_encode_params* params, void** out, size_t* out_size) {
    using namespace jbig::api;
    // Cleared before any check, so a failing call leaves a null buffer and size 0 in whichever
    // outputs were given.
    if (out != nullptr) *out = nullptr;
    if (out_size != nullptr) *out_size = 0;
    if (out == nullptr || out_size == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    jbig_encode_params chosen;
    CallerMemory memory;
    if (!takeEncodeParams(params, &chosen, &memory)) return JBIG_ERR_INVALID_ARGUMENT;
    // The stream's buffer comes from the call's allocator too.
    const jbig::MemoryScope scope(memory.get());
    OneCallOutput output{};
    const int r = encodeWhole(pixels, stride, width, height, planes, chosen, memory, &output);
    if (r != JBIG_OK) {
        // Bytes collected before the failure are dropped here, while the scope of the allocator
        // they came from is still active.
        release(output.grown);
        return r;
    }
    *out = output.grown.data;
    *out_size = size_t(output.grown.size);
    return JBIG_OK;
}

int jbig_encode_to(const void* pixels, size_t stride, uint32_t width, uint32_t height, uint32_t planes,
                   const jbig_encode_params* params, void* out, size_t capacity, size_t* written) {
    using namespace jbig::api;
    if (written != nullptr) *written = 0;
    if (out == nullptr || written == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    OneCallOutput output{};
    output.toCaller = true;
    output.out = static_cast<uint8_t*>(out);
    output.capacity = capacity;
    jbig_encode_params chosen;
    CallerMemory memory;
    if (!takeEncodeParams(params, &chosen, &memory)) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(memory.get());
    const int r = encodeWhole(pixels, stride, width, height, planes, chosen, memory, &output);
    if (r != JBIG_OK) return r;
    *written = size_t(output.total);
    // *written is the full stream size even when it did not fit: with capacity 10 and a 13-byte
    // stream, out holds the first 10 bytes, *written is 13 and the call returns
    // JBIG_ERR_BUFFER_TOO_SMALL. Other errors leave *written at 0.
    return output.total > capacity ? JBIG_ERR_BUFFER_TOO_SMALL : JBIG_OK;
}

void jbig_free(void* buffer) {
    // The call receives no allocator, so the free runs under the same null scope as an encode
    // whose params name none.
    jbig::MemoryScope scope(nullptr);
    jbig::coreFree(buffer);
}

}  // extern "C"
