// A test fixture of the encoder's own stripe coders: a single encoder state
// set up as a memory save (as the module's buffer entry point does), writing
// into a buffer the test takes the bytes from.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/byte_sink.h"
#include "encoder/coding_params.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "filter/save_setup.h"
#include "jbig_filter.h"

namespace jbig::test {

class MemoryEncoder {
public:
    // A w x h image of P planes coded with cp, into a 1 MiB buffer.
    MemoryEncoder(uint32_t w, uint32_t h, const CodingParams& cp, uint32_t P = 1) : out_(1 << 20) {
        // The bitmap information header the buffer entry point reads: width
        // at 4, height at 8, bit count at 14.
        uint8_t header[40] = {};
        std::memcpy(header + 4, &w, 4);
        std::memcpy(header + 8, &h, 4);
        header[14] = uint8_t(P);
        ok_ = initEncoderForBuffer(&st_, header, &cp) == fltSuccess;
        room_ = uint32_t(out_.size());
        if (ok_) ok_ = sinkOpenMemory(st_.sink, out_.data(), &room_) == fltSuccess;
    }
    ~MemoryEncoder() {
        if (st_.sink != nullptr) {
            sinkFinishMemory(st_.sink);
            freeBlock(st_.sink);
        }
        releaseEncoder(&st_);
    }
    MemoryEncoder(const MemoryEncoder&) = delete;
    MemoryEncoder& operator=(const MemoryEncoder&) = delete;

    bool ok() const { return ok_; }
    EncoderState& state() { return st_; }
    // The bytes written since the last call.
    std::vector<uint8_t> take() {
        sinkDrain(st_.sink);
        std::vector<uint8_t> b(out_.begin() + taken_, out_.begin() + st_.sink->moved);
        taken_ = st_.sink->moved;
        return b;
    }

private:
    EncoderState st_{};
    std::vector<uint8_t> out_;
    uint32_t room_ = 0;
    uint32_t taken_ = 0;
    bool ok_ = false;
};

}  // namespace jbig::test
