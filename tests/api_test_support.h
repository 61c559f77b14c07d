// Helpers of the C library's tests: encode and decode through jbig.h, and
// decode through the module's fltLoadBuffer for comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/host_test_controls.h"
#include "jbig.h"
#include "jbig_filter.h"
#include "tuned_test_images.h"

namespace jbig::test {

// Row callback of the streaming decoder: appends each row's bytes to the
// std::vector<uint8_t> the user pointer names.
inline int appendRow(void* user, uint32_t, const uint8_t* pixels, size_t rowBytes) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), pixels, pixels + rowBytes);
    return 0;
}

// Encodes im with the parameters (null: defaults); the stream, empty on failure.
inline std::vector<uint8_t> apiEncode(const TestImage& im, const jbig_encode_params* params, int* result = nullptr) {
    void* out = nullptr;
    size_t size = 0;
    const int r = jbig_encode(im.pixels.data(), im.stride, im.width, im.height, im.bitsPerPixel, params, &out, &size);
    if (result != nullptr) *result = r;
    std::vector<uint8_t> stream;
    if (r == JBIG_OK) stream.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    jbig_free(out);
    return stream;
}

// Decodes a whole stream into a packed image (stride = row bytes).
inline TestImage apiDecode(const std::vector<uint8_t>& stream, const jbig_decode_options* options = nullptr,
                           int* result = nullptr) {
    TestImage im;
    jbig_image image;
    int r = jbig_decode_size(stream.data(), stream.size(), options, &image);
    if (r == JBIG_OK) {
        im = blankImage(image.width, image.height, image.planes);
        r = jbig_decode(stream.data(), stream.size(), options, im.pixels.data(), im.pixels.size(), 0, &image);
    }
    if (result != nullptr) *result = r;
    return im;
}

// Two images hold the same pixels (padding bits after a row's last pixel aside).
inline bool samePixels(const TestImage& a, const TestImage& b) {
    if (a.width != b.width || a.height != b.height || a.bitsPerPixel != b.bitsPerPixel) return false;
    const uint64_t bits = uint64_t(a.width) * a.bitsPerPixel;
    const uint64_t whole = bits / 8;
    const uint32_t rest = uint32_t(bits % 8);
    for (uint32_t y = 0; y < a.height; ++y) {
        const uint8_t* ra = a.pixels.data() + uint64_t(y) * a.stride;
        const uint8_t* rb = b.pixels.data() + uint64_t(y) * b.stride;
        if (std::memcmp(ra, rb, whole) != 0) return false;
        if (rest != 0 && ((ra[whole] ^ rb[whole]) & uint8_t(0xFF00u >> rest)) != 0) return false;
    }
    return true;
}

// Random pixels of P bits, row padding left random as well: the encoders
// must ignore it.
inline TestImage noiseImage(uint32_t w, uint32_t h, uint32_t P, uint32_t seed, uint32_t extraStride = 0) {
    TestImage im = blankImage(w, h, P, extraStride);
    TestRandom rnd{seed};
    for (auto& b : im.pixels) b = uint8_t(rnd.next());
    return im;
}

// Decodes through the module's memory entry point: rows of P x ceil(w / 8)
// bytes, planes merged plainly.
inline std::vector<uint8_t> moduleDecode(const std::vector<uint8_t>& stream, uint32_t w, uint32_t h, uint32_t P,
                                         int32_t* result) {
    std::vector<uint8_t> out(size_t(P) * ((w + 7) / 8) * h + 1, 0);
    *result = fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, w, int32_t(h), 0, 0, 0);
    out.pop_back();
    return out;
}

}  // namespace jbig::test
