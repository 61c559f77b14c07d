// Output byte sinks: the 1024-byte staging buffer and its drains into the
// output file or into the caller's memory area.
#include "encoder/byte_sink.h"

#include <cstring>

#include "format/bih.h"
#include "format/core_memory.h"
#include "format/core_result.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {

int32_t drainStaged(ArithSink* sink) { return sinkDrain(static_cast<ByteSink*>(sink)); }

void clearSink(ByteSink* sink) {
    sink->drain = drainStaged;
    sink->staging = nullptr;
    sink->capacity = kSinkCapacity;
    sink->count = 0;
    sink->handle = -1;
    sink->destination = nullptr;
    sink->roomVar = nullptr;
    sink->moved = 0;
    sink->isMemory = 0;
    sink->failure = kCoreOk;
    sink->dropped = 0;
    sink->emit = nullptr;
    sink->emitContext = nullptr;
}

void releaseStaging(ByteSink* sink) {
    if (sink->staging != nullptr) {
        coreFree(sink->staging);
        sink->staging = nullptr;
    }
}

// The first loss is the one reported; later ones keep it.
void recordFailure(ByteSink* sink, int32_t failure) {
    if (sink->failure == kCoreOk) sink->failure = failure;
}

int32_t drainMemory(ByteSink* sink) {
    uint32_t room = *sink->roomVar;
    uint32_t left = room > sink->moved ? room - sink->moved : 0;
    uint32_t n = sink->count < left ? sink->count : left;
    if (n > 0) std::memcpy(sink->destination + sink->moved, sink->staging, n);
    sink->moved += n;
    if (n < sink->count) {
        sink->dropped += sink->count - n;
        recordFailure(sink, kCoreWriteFailed);
    }
    sink->count = 0;
    return kCoreOk;
}

int32_t drainFile(ByteSink* sink) {
    int32_t w = hostWrite(sink->handle, sink->staging, int32_t(sink->count));
    if (w < 0 || uint32_t(w) != sink->count) {
        recordFailure(sink, kCoreWriteFailed);
        return kCoreWriteFailed;
    }
    sink->count = 0;
    return kCoreOk;
}

// After the first refusal nothing more is handed on: the staged bytes are
// dropped and the failure returned.
int32_t drainEmitter(ByteSink* sink) {
    if (sink->failure != kCoreOk) {
        sink->count = 0;
        return sink->failure;
    }
    if (sink->count == 0) return kCoreOk;
    const int32_t r = sink->emit(sink->emitContext, sink->staging, sink->count);
    sink->count = 0;
    if (r < 1) {
        recordFailure(sink, r);
        return r;
    }
    return sink->failure;
}

}  // namespace

// Every field is set before anything can fail, so that a finish after a
// failed open is safe.
int32_t sinkOpenFile(const void* /*request*/, ByteSink* sink, const char* fileName) {
    clearSink(sink);
    sink->handle = hostOpen(fileName, hostOpenReadWriteCreate, hostModeWrite);
    if (sink->handle == -1) return kCoreCreateFailed;
    sink->staging = static_cast<uint8_t*>(coreAlloc(kSinkCapacity));
    return sink->staging != nullptr ? kCoreOk : kCoreNoMemory;
}

int32_t sinkOpenMemory(ByteSink* sink, uint8_t* destination, uint32_t* roomVar) {
    clearSink(sink);
    sink->isMemory = 1;
    if (destination == nullptr || roomVar == nullptr) return kCoreInvalidArgument;
    sink->destination = destination;
    sink->roomVar = roomVar;
    sink->staging = static_cast<uint8_t*>(coreAlloc(kSinkCapacity));
    return sink->staging != nullptr ? kCoreOk : kCoreNoMemory;
}

int32_t sinkOpenEmitter(ByteSink* sink, SinkEmit emit, void* context) {
    clearSink(sink);
    if (emit == nullptr) return kCoreInvalidArgument;
    sink->emit = emit;
    sink->emitContext = context;
    sink->staging = static_cast<uint8_t*>(coreAlloc(kSinkCapacity));
    return sink->staging != nullptr ? kCoreOk : kCoreNoMemory;
}

// Memory sink: bytes beyond the room are dropped, and the loss is recorded
// in `dropped` and `failure`; the drain itself succeeds. File sink: a short
// write leaves the staged bytes counted and records the failure.
int32_t sinkDrain(ByteSink* sink) {
    if (sink->emit != nullptr) return drainEmitter(sink);
    return sink->isMemory ? drainMemory(sink) : drainFile(sink);
}

// Writes what is staged, ends the file at the current position (the file is
// opened without truncation, so an older, longer file of the same name must
// not keep its tail), closes it and releases the staging buffer. Returns
// kCoreWriteFailed when any write of this sink came up short, now or earlier.
int32_t sinkFinishFile(const void* /*request*/, ByteSink* sink) {
    if (sink->count > 0 && sink->staging != nullptr) {
        int32_t w = hostWrite(sink->handle, sink->staging, int32_t(sink->count));
        if (w < 0 || uint32_t(w) != sink->count) recordFailure(sink, kCoreWriteFailed);
        if (sink->failure != kCoreOk) {
            if (sink->handle != -1) hostClose(sink->handle);
            sink->handle = -1;
            releaseStaging(sink);
            return sink->failure;
        }
        sink->count = 0;
    }
    if (sink->handle != -1) {
        uint8_t none = 0;
        hostWrite(sink->handle, &none, 0);
        hostClose(sink->handle);
        sink->handle = -1;
    }
    releaseStaging(sink);
    return sink->failure;
}

// Emits what is staged and releases the staging buffer; the first failure
// of any drain is the result.
int32_t sinkFinishEmitter(ByteSink* sink) {
    if (sink->count > 0 && sink->staging != nullptr && sink->emit != nullptr) drainEmitter(sink);
    releaseStaging(sink);
    return sink->failure;
}

// Moves what is staged, releases the staging buffer and stores the number
// of bytes that arrived at the destination (at most the room). Returns
// kCoreWriteFailed when coded bytes did not fit, else 1.
int32_t sinkFinishMemory(ByteSink* sink) {
    if (sink->count > 0 && sink->staging != nullptr) drainMemory(sink);
    releaseStaging(sink);
    if (sink->roomVar != nullptr) *sink->roomVar = sink->moved;
    return sink->failure;
}

int32_t writeBihFile(int32_t handle, const BihParams& params) {
    uint8_t bytes[kBihSize];
    buildBih(params, bytes);
    return hostWrite(handle, bytes, int32_t(kBihSize)) == int32_t(kBihSize) ? kCoreOk : kCoreWriteFailed;
}

}  // namespace jbig
