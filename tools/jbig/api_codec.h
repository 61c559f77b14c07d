// Images the module's rules refuse (below 8 x 8 at the lowest layer, or a
// side over 65535), coded through the library API (jbig.h, libjbigcodec)
// over the same codec core: single-layer standard streams, rows streamed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>

#include "imageio/image_stream.h"
#include "jbig/commands.h"
#include "jbig/decode_plan.h"

namespace jbig::tools {

// The module's limits: 16-bit sizes, a lowest layer of at least 8 x 8, and
// packed rows of all planes of at most 65535 bytes.
inline constexpr uint32_t kModuleMaxSide = 65535;
inline constexpr uint32_t kModuleMinSide = 8;
inline constexpr uint64_t kModuleMaxRowBytes = 65535;

// True when the module would refuse a single-layer image of this size.
bool moduleRefusesSize(uint32_t width, uint32_t height);
// The same, with the row length of P planes counted too.
bool moduleRefusesImage(uint32_t width, uint32_t height, uint32_t planes);

// Encodes the reader's image into path (a stream of `layers` resolution
// layers, 0 or 1 for one, with plain planes and, for 2 or more planes, our
// comment saying so), the planes on up to `threads` threads; parallel: the
// library's parallel preset (SDRST at every stripe end, runs of stripes
// coded side by side). False with result failed.
bool encodeWithApi(ImageReader& reader, const std::string& path, TaskResult& result, unsigned threads = 1,
                   bool parallel = false, uint32_t layers = 1);
// The same into out (not closed here), each stripe written as soon as it is
// coded; *written receives the bytes handed to out.
bool encodeWithApiTo(ImageReader& reader, FILE* out, const std::string& name, TaskResult& result, unsigned threads,
                     bool parallel, uint64_t* written, uint32_t layers = 1);

// The plan of a stream the module refuses: filled from the library's probe
// (plane coding as decode_plan.h decides it). False with result failed.
bool planWithApi(const Context& c, const std::string& path, DecodePlan& plan, TaskResult& result);
// The same from the stream's first bytes (header and leading comments).
bool planFromBytes(const Context& c, const std::vector<uint8_t>& head, DecodePlan& plan, TaskResult& result);

// Decodes the whole stream into image (plain-merged when the plan merges
// Gray-coded planes itself or measures them), or straight into writer when
// writer is not null.
bool decodeWithApi(const Context& c, const std::string& path, const DecodePlan& plan, Image* image,
                   ImageWriter* writer, TaskResult& result);
// The same from a stream read once: the bytes of head, then the rest of f
// (standard input that is a pipe: path "", so a cut-off is not located).
bool decodeStreamWithApi(const Context& c, const std::string& path, const std::vector<uint8_t>& head, FILE* f,
                         const DecodePlan& plan, Image* image, ImageWriter* writer, TaskResult& result);

}  // namespace jbig::tools
