// The streaming encoder's entry points (jbig_encoder_*).
#include "api/encoder_session.h"
#include "jbig.h"

// Wraps an EncoderSession behind the C interface: creation starts the session with the image's
// size, parameters and write function, rows are then pushed, and finish ends the image. Each call
// puts the encoder's own memory in force before it enters the session.
struct jbig_encoder {
    jbig::api::EncoderSession session;
};

extern "C" {

int jbig_encoder_create(jbig_encoder** encoder, uint32_t width, uint32_t height, uint32_t planes,
                        const jbig_encode_params* params, jbig_write_fn write_fn, void* user) {
    using namespace jbig::api;
    if (encoder == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    *encoder = nullptr;
    // Comes after *encoder is cleared, so that a missing write function also leaves null there.
    if (write_fn == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    jbig_encode_params chosen;
    CallerMemory memory;
    if (!takeEncodeParams(params, &chosen, &memory)) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(memory.get());
    jbig_encoder* e = createObject<jbig_encoder>();
    if (e == nullptr) return JBIG_ERR_NO_MEMORY;
    // Stored before encoderStart, so the session already holds its memory when it starts.
    e->session.memory = memory;
    const int r = encoderStart(&e->session, width, height, planes, chosen, write_fn, user);
    if (r != JBIG_OK) {
        // A failed start may leave the session partly set up, so its contents are released before
        // the block that holds them. *encoder is still null at this point.
        encoderRelease(&e->session);
        destroyObject(e);
        return r;
    }
    *encoder = e;
    return JBIG_OK;
}

int jbig_encoder_push_rows(jbig_encoder* encoder, const void* rows, size_t stride, uint32_t count) {
    if (encoder == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(encoder->session.memory.get());
    return jbig::api::encoderPush(&encoder->session, static_cast<const uint8_t*>(rows), stride, count);
}

int jbig_encoder_finish(jbig_encoder* encoder) {
    if (encoder == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(encoder->session.memory.get());
    return jbig::api::encoderFinish(&encoder->session);
}

void jbig_encoder_destroy(jbig_encoder* encoder) {
    if (encoder == nullptr) return;
    // The encoder's own block is freed last: its allocator is read from a copy.
    const jbig::api::CallerMemory memory = encoder->session.memory;
    const jbig::MemoryScope scope(memory.get());
    jbig::api::encoderRelease(&encoder->session);
    jbig::api::destroyObject(encoder);
}

}  // extern "C"
