// Output byte sinks: a 1024-byte staging buffer drained into the output file
// (file sink), into a caller's memory area (memory sink) or to a function
// (emitting sink).
#pragma once

#include <cstdint>

#include "arith/arith_sink.h"

namespace jbig {

struct BihParams;

inline constexpr uint32_t kSinkCapacity = 1024;

// Takes `count` staged bytes of an emitting sink; 1, or a failure that the
// sink records and returns.
using SinkEmit = int32_t (*)(void* context, const uint8_t* bytes, uint32_t count);

// The staging buffer, its count and drain are the coder's side (ArithSink);
// the rest says where the drained bytes go.
struct ByteSink : ArithSink {
    int32_t handle;
    uint8_t* destination;
    uint32_t* roomVar;
    uint32_t moved;
    uint32_t isMemory;
    // Sticky failure: set by the first drain that could not move all staged
    // bytes (short file write, or memory destination full), so that no
    // encoding that lost output can end with success.
    int32_t failure;
    uint32_t dropped;  // memory sink: bytes that did not fit
    SinkEmit emit;     // emitting sink: where the staged bytes go
    void* emitContext;
};

int32_t sinkOpenFile(const void* request, ByteSink* sink, const char* fileName);
int32_t sinkOpenMemory(ByteSink* sink, uint8_t* destination, uint32_t* roomVar);
// An emitting sink: every drain hands the staged bytes to emit(context, ...).
int32_t sinkOpenEmitter(ByteSink* sink, SinkEmit emit, void* context);
// Moves the staged bytes on: 1, or kCoreWriteFailed (-5) after a short file write
// (the staged bytes stay counted). A memory drain drops what does not fit
// into the room, records it in `dropped` and `failure`, and returns 1.
int32_t sinkDrain(ByteSink* sink);
// Both finishes release the staging buffer and return `failure` (1 when no
// byte was lost). sinkFinishFile writes what is staged, ends the file at the
// current position and closes it; sinkFinishMemory stores the number of
// bytes that arrived at the destination into *roomVar.
int32_t sinkFinishFile(const void* request, ByteSink* sink);
int32_t sinkFinishMemory(ByteSink* sink);
// Emits what is staged and releases the staging buffer; returns `failure`.
int32_t sinkFinishEmitter(ByteSink* sink);

// Writes the header straight into a file sink's file (handle) with one
// hostWrite, ahead of the staged bytes; 1 or kCoreWriteFailed (-5).
int32_t writeBihFile(int32_t handle, const BihParams& params);

}  // namespace jbig
