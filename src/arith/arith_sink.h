// Where the arithmetic encoder's bytes go: a staging buffer that its owner
// drains. The coder appends bytes and knows nothing of the destination (a
// file, a memory area, a function); the owner sets the buffer and the drain.
#pragma once

#include <cstdint>

namespace jbig {

struct ArithSink;

// Moves the staged bytes on and empties the buffer (count 0): 1, or a
// failure (< 1) that the owner records and keeps.
using ArithSinkDrain = int32_t (*)(ArithSink* sink);

struct ArithSink {
    uint8_t* staging;
    uint32_t capacity;
    uint32_t count;
    ArithSinkDrain drain;
};

// Appends one byte; drains the moment the buffer is full. After a failed
// drain the buffer stays full: the drain is retried first and, if it fails
// again, the byte is dropped (the owner has recorded the failure).
inline int32_t sinkPut(ArithSink* sink, uint8_t byte) {
    if (sink->count >= sink->capacity) {
        int32_t r = sink->drain(sink);
        if (r < 1) return r;
    }
    sink->staging[sink->count++] = byte;
    if (sink->count >= sink->capacity) return sink->drain(sink);
    return 1;
}

}  // namespace jbig
