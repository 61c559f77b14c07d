// The bit planes of an image held whole in memory, as the tuned search reads
// them: split from the caller's packed pixels, Gray-coded, or reduced to a
// lower resolution layer the way the codec core reduces.
#pragma once

#include <cstdint>

#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "format/core_result.h"
#include "parallel/worker_pool.h"
#include "tuned/tuned_encoder.h"
#include "tuned/tuned_search.h"

namespace jbig {

// The planes of the image, `bytesPerLine` x height bytes each, in one block.
struct PlaneImage {
    uint8_t* block = nullptr;
    uint8_t* planes[32] = {};
    uint32_t count = 0;
    uint32_t bytesPerLine = 0;
    uint32_t height = 0;
    uint32_t width = 0;

    int32_t allocate(uint32_t P, uint32_t w, uint32_t h) {
        count = P;
        width = w;
        height = h;
        bytesPerLine = bytesForPixels(w);
        const uint64_t bytes = uint64_t(bytesPerLine) * h;
        block = allocArray<uint8_t>(bytes * P);
        if (block == nullptr) return kCoreNoMemory;
        for (uint32_t p = 0; p < P; ++p) planes[p] = block + bytes * p;
        return kCoreOk;
    }
    uint64_t planeBytes() const { return uint64_t(bytesPerLine) * height; }
    PlaneSet view() const { return PlaneSet{planes, count, width, height, bytesPerLine}; }
    void release() { freeBlock(block); }
    // Hands the planes over to `to`; this one is left empty.
    void moveTo(PlaneImage* to) {
        to->release();
        to->block = block;
        for (uint32_t p = 0; p < 32; ++p) to->planes[p] = planes[p];
        to->count = count;
        to->bytesPerLine = bytesPerLine;
        to->height = height;
        to->width = width;
        block = nullptr;
    }
    PlaneImage() = default;
    PlaneImage(const PlaneImage&) = delete;
    PlaneImage& operator=(const PlaneImage&) = delete;
    ~PlaneImage() { release(); }
};

// Plain planes of the image: plane P - 1 holds each pixel's most significant
// bit; padding bits 0. `out` must be allocated for the image. With a pool,
// bands of rows are split side by side.
void splitImage(const TunedImage& image, PlaneImage* out, WorkerPool* pool = nullptr);
// The Gray-coded planes of `plain`, plane 0 the most significant bit.
int32_t copyAsGray(const PlaneImage& plain, PlaneImage* gray);
// `top` halved `times` times (at least once) into *out.
int32_t reduceTo(const PlaneImage& top, uint32_t times, PlaneImage* out);

}  // namespace jbig
