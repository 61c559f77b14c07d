// Encoding driver: every stripe of every coded layer and plane, from the
// highest layer down, and the layers put into stream order at the end.
#pragma once

#include <cstdint>

namespace jbig {

struct EncodeRequest;
struct EncoderState;

// Codes the image behind the header (and comments) already written, its rows
// taken from the request's rowIn. Always releases the encoder's buffers
// (freeEncoderBuffers) before it returns. Returns kCoreOk or the first failure: kCoreNoMemory,
// kCoreInvalidArgument, kCoreWriteFailed (output lost, also while reordering
// the file), or the failing result of the request's rowIn.
int32_t encodeImage(EncoderState* state, const EncodeRequest* request);

// encodeImage for rows in memory: from the top, P bits per pixel, each row
// padded to a multiple of 4 bytes.
int32_t encodeRows(EncoderState* state, const uint8_t* pixels);

}  // namespace jbig
