// Bit planes of a whole image for the tuned search: see plane_image.h.
#include "tuned/plane_image.h"

#include <cstring>

#include "encoder/resolution_reduction.h"
#include "encoder/split_planes.h"
#include "format/layers.h"
#include "format/row_size.h"

namespace jbig {

namespace {

// With several bands per thread, a thread that finishes early takes another band instead of
// waiting for the slowest one.
inline constexpr uint32_t kBandsPerThread = 4;

// Rows y0 .. y1 - 1 of the image into plain planes.
void splitRows(const TunedImage& image, PlaneImage* out, uint32_t y0, uint32_t y1) {
    const uint32_t P = image.bitsPerPixel, bpl = out->bytesPerLine;
    const uint32_t rowBytes = uint32_t(pixelRowBytes(image.width, P));
    // The shift is the number of padding bits in the last byte: width 13 takes 2 bytes, so 0xFF <<
    // 3 leaves 0xF8, which keeps five pixels.
    const uint8_t mask = uint8_t(0xFFu << (8 * bpl - image.width));
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* row = image.pixels + uint64_t(y) * image.stride;
        uint8_t* rowPlanes[32];
        for (uint32_t p = 0; p < P; ++p) rowPlanes[p] = out->planes[p] + uint64_t(y) * bpl;
        if (P == 1)
            std::memcpy(rowPlanes[0], row, bpl);
        else
            splitPlanes(P, row, rowBytes, rowPlanes, bpl, 1);
        // Padding must be zero because the scan compares whole bytes of neighbouring lines: a
        // stray bit there would make a repeated line look untypical.
        for (uint32_t p = 0; p < P; ++p) rowPlanes[p][bpl - 1] &= mask;
    }
}

struct SplitJob {
    const TunedImage* image;
    PlaneImage* out;
    uint32_t bands;
};

void splitBand(void* context, uint32_t band) {
    const auto* job = static_cast<const SplitJob*>(context);
    const uint64_t h = job->image->height;
    // Neighbouring bands share a bound, so each row falls in exactly one band and no two tasks
    // write the same bytes: 10 rows in 4 bands split at 0, 2, 5, 7, 10.
    splitRows(*job->image, job->out, uint32_t(h * band / job->bands), uint32_t(h * (band + 1) / job->bands));
}

}  // namespace

// Plain planes: plane P - 1 holds each pixel's most significant bit.
void splitImage(const TunedImage& image, PlaneImage* out, WorkerPool* pool) {
    const uint32_t threads = workerPoolThreads(pool);
    if (threads <= 1) {
        splitRows(image, out, 0, image.height);
        return;
    }
    // Capped at the height so that no band is empty.
    const uint32_t bands = image.height < kBandsPerThread * threads ? image.height : kBandsPerThread * threads;
    SplitJob job{&image, out, bands};
    // The job can live on this stack frame because the run returns only after its last task.
    runWorkerTasks(pool, bands, splitBand, &job);
}

// `gray` must hold no planes yet, since allocate overwrites the block pointer. Equal dimensions
// give both images the same layout, so one copy moves all planes before they are coded in place.
int32_t copyAsGray(const PlaneImage& plain, PlaneImage* gray) {
    const int32_t r = gray->allocate(plain.count, plain.width, plain.height);
    if (r != kCoreOk) return r;
    std::memcpy(gray->block, plain.block, plain.planeBytes() * plain.count);
    grayCodePlanes(gray->count, gray->planes, gray->planeBytes());
    return kCoreOk;
}

// Halves every plane `times` times, as the core builds the lower layers.
int32_t reduceTo(const PlaneImage& top, uint32_t times, PlaneImage* out) {
    PlaneImage a, b;
    const PlaneImage* src = &top;
    for (uint32_t n = 0; n < times; ++n) {
        // The buffers take turns: each step reads what the step before wrote, so an odd count ends
        // in a and an even one in b. `times` must be at least 1, or the empty b would be handed
        // over.
        PlaneImage* dst = n % 2 == 0 ? &a : &b;
        // This buffer was last read one step ago and is no longer the source.
        dst->release();
        const int32_t r = dst->allocate(src->count, ceilShift(src->width, 1), ceilShift(src->height, 1));
        if (r != kCoreOk) return r;
        for (uint32_t p = 0; p < src->count; ++p) {
            const int32_t rr = reducePlane(src->planes[p], dst->planes[p], src->width, src->height);
            if (rr != kCoreOk) return rr;
        }
        src = dst;
    }
    (times % 2 == 1 ? a : b).moveTo(out);
    return kCoreOk;
}

}  // namespace jbig
