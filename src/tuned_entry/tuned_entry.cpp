// Entry points of libjbigtuned.so: the C boundary of the tuned encoder.
#include "jbig_host_kernel.h"
#include "format/core_memory.h"
#include "jbig_tuned.h"
#include "tuned/tuned_encoder.h"

extern "C" {

// Both save routes below call this when the caller passes no parameters, so a null params pointer
// encodes exactly like a struct filled here. A null argument is ignored.
JBIG_TUNED_EXPORT void jbigTunedDefaults(JbigTunedParams* params) {
    if (params == nullptr) return;
    params->lowTemplate = jbigTunedTemplateAuto;
    params->maxTx = 16;
    params->atOffset = jbigTunedAtSearch;
    params->stripeLines = jbigTunedStripeLinesAuto;
    params->options = jbigTunedTpbOn | jbigTunedTpdOn | jbigTunedDpOn;
    params->layers = 1;
    params->grayPlanes = jbigTunedGrayAuto;
    params->stripeReset = 0;
    params->palette = nullptr;
    params->paletteCount = 0;
}

JBIG_TUNED_EXPORT int32_t jbigTunedSaveBuffer(const uint8_t* pixels, uint32_t width, uint32_t height,
                                              uint32_t bitsPerPixel, uint32_t stride,
                                              const JbigTunedParams* params, uint8_t* output,
                                              uint32_t* length, JbigTunedReport* report) {
    JbigTunedParams defaults;
    if (params == nullptr) {
        jbigTunedDefaults(&defaults);
        params = &defaults;
    }
    // The image carries the caller's pixel pointer, not a copy. The thread count is left out here,
    // so TunedImage's own initial value applies.
    const jbig::TunedImage image{pixels, width, height, bitsPerPixel, stride};
    return jbig::tunedEncode(image, *params, output, length, report);
}

JBIG_TUNED_EXPORT int32_t jbigTunedSaveFileThreads(const char* path, const uint8_t* pixels, uint32_t width,
                                                   uint32_t height, uint32_t bitsPerPixel, uint32_t stride,
                                                   const JbigTunedParams* params, JbigTunedReport* report,
                                                   uint32_t threads) {
    // Checked before any encoding, so a missing path costs no work.
    if (path == nullptr) return fltErrInvalidParameter;
    JbigTunedParams defaults;
    if (params == nullptr) {
        jbigTunedDefaults(&defaults);
        params = &defaults;
    }
    const jbig::TunedImage image{pixels, width, height, bitsPerPixel, stride, threads};
    // A layered image goes to tunedEncodeFile together with its path; from here on the code
    // handles only layers of 0 or 1.
    if (params->layers > 1) return jbig::tunedEncodeFile(path, image, *params, report);
    uint32_t length = 0;
    uint8_t* stream = nullptr;
    // With a null output buffer the encoder hands back the stream through the last argument, and
    // this function must release it. The file is opened only after success, so a failed encode
    // leaves an existing file untouched.
    int32_t r = jbig::tunedEncode(image, *params, nullptr, &length, report, &stream);
    if (r == fltSuccess) {
        const int32_t handle = hostOpen(path, hostOpenReadWriteCreate, hostModeRead | hostModeWrite);
        if (handle == -1) {
            r = fltErrCreate;
        } else {
            const int32_t written = hostWrite(handle, stream, int32_t(length));
            uint8_t none = 0;
            hostWrite(handle, &none, 0);  // ends the file here: an older file may be longer
            hostClose(handle);
            // A short write counts as a failure too. The sign is tested first because the cast
            // would turn -1 into 4294967295.
            if (written < 0 || uint32_t(written) != length) r = fltErrWrite;
        }
    }
    // Reached on every outcome of this route, so the stream is also released when the file can't
    // be opened or written.
    jbig::coreFree(stream);
    return r;
}

JBIG_TUNED_EXPORT int32_t jbigTunedSaveFile(const char* path, const uint8_t* pixels, uint32_t width,
                                            uint32_t height, uint32_t bitsPerPixel, uint32_t stride,
                                            const JbigTunedParams* params, JbigTunedReport* report) {
    return jbigTunedSaveFileThreads(path, pixels, width, height, bitsPerPixel, stride, params, report, 1);
}

JBIG_TUNED_EXPORT int32_t jbigTunedUngray(uint8_t* rows, uint32_t width, uint32_t height,
                                          uint32_t bitsPerPixel, uint32_t stride) {
    // Depth 1 is refused along with depths above 8. The products are taken in 64 bits because a
    // stride of 0x20000000 times 8 would wrap to 0 in 32. For example, width 10 at 3 bits needs 30
    // bits: a stride of 4 passes with 32, a stride of 3 fails with 24.
    if (rows == nullptr || bitsPerPixel < 2 || bitsPerPixel > 8 ||
        uint64_t(stride) * 8 < uint64_t(width) * bitsPerPixel)
        return fltErrInvalidParameter;
    jbig::ungrayRows(rows, width, height, bitsPerPixel, stride);
    return fltSuccess;
}

}  // extern "C"
