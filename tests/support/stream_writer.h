// Test stream writer: builds JBIG streams with options the module's own
// encoder never writes, for decoder tests.
//
// It is a plain reference coder written straight from the context
// definitions: every context bit is read pixel by pixel with bounds checks
// (no shift registers), on top of the codec's arithmetic encoder. Images are
// held one value per pixel, so a test can compare decoded rows with the
// image that was encoded.
//
// What it writes, in order:
//   the 20-byte header (any DL, D, P, XD, YD, L0, MX, MY, ORDER, OPTIONS;
//   XD, YD and P follow the image unless overridden),
//   then every stripe data entity of layers DL..D in the order ORDER & 7
//   gives (the loop orders of the standard; for ORDER 1 and 7 the order of 0;
//   HITOLO is not acted on: layers always come from DL upward),
//   each as: its ATMOVE segments, its protected coded data, ESC SDNORM or
//   ESC SDRST.
// Raw segments (COMMENT, NEWLEN, ABORT, anything) can be put before any
// entity or at the end, and the stream can be cut before an entity.
//
// Coding follows the options byte: the two-line template with LRLTWO, else
// the three-line one; TPBON for layer 0; TPDON and DPON (with the default
// deterministic-prediction table) for differential layers. The coder sees
// the image exactly as the decoder does: rows above a stripe count as 0
// after an SDRST; in a differential layer the low-resolution row below the
// last row pair of a stripe (or of the layer) is that row pair's own
// low-resolution row.
//
// Deterministic prediction is exact only where the decoder's view is the
// image: after an SDRST in a differential layer with DPON the rows above
// the stripe count as 0, and a table entry may then contradict the pixel.
// The writer counts such pixels (StreamInfo::dpConflicts) and reports each
// as a test failure; such a stream does not decode to the image.
// The writer allocates through the host kernel (its sink): write streams
// before arming the kernel's allocation faults.
//
// Typical use:
//   PixelImage img = randomImage(64, 40, 1, seed);
//   StreamSpec spec;                 // D 0, one stripe, OPTIONS 0
//   spec.L0 = 16;
//   spec.OPTIONS = kOptTpbOn;
//   std::vector<uint8_t> stream = writeStream(spec, img);
//   ... decode `stream`, compare with deliveredRows(img) ...
// For progressive streams, buildLayers(spec, img) gives every layer's
// planes and layerImage(layers, d, gray) the image a decoder shows at
// layer d.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jbig::test {

// One bit plane: one byte (0 or 1) per pixel, row after row.
struct BitImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;

    BitImage() = default;
    BitImage(uint32_t w, uint32_t h) : width(w), height(h), bits(size_t(w) * h, 0) {}
    // 0 outside the image.
    int at(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= int64_t(width) || y >= int64_t(height)) return 0;
        return bits[size_t(y) * width + size_t(x)];
    }
    void set(uint32_t x, uint32_t y, int v) { bits[size_t(y) * width + x] = uint8_t(v & 1); }
    bool operator==(const BitImage&) const = default;
};

// An image of P-bit pixels (P 1 to 32), one value per pixel.
struct PixelImage {
    uint32_t width = 0, height = 0;
    uint8_t planes = 1;
    std::vector<uint32_t> values;

    PixelImage() = default;
    PixelImage(uint32_t w, uint32_t h, uint8_t p) : width(w), height(h), planes(p), values(size_t(w) * h, 0) {}
    uint32_t at(uint32_t x, uint32_t y) const { return values[size_t(y) * width + x]; }
    void set(uint32_t x, uint32_t y, uint32_t v) { values[size_t(y) * width + x] = v; }
    bool operator==(const PixelImage&) const = default;
};

// A stripe data entity: stripe number, layer, plane.
struct Entity {
    uint32_t stripe, layer, plane;
};

// An ATMOVE segment of one stripe data entity: from row yat of the stripe
// (counted within the stripe) the AT pixel sits at (y, x - tx), tx 0 = the
// default place. ty is written as given; the coder only knows ty 0.
struct AtMove {
    Entity at;
    uint32_t yat;
    uint8_t tx;
    uint8_t ty = 0;
};

// Raw bytes put into the stream before entity number `beforeEntity` (in
// stream order; the number of entities puts them at the end), or, with
// `beforeData`, inside that entity between its ATMOVE segments and its
// coded data.
struct Insert {
    uint32_t beforeEntity;
    std::vector<uint8_t> bytes;
    bool beforeData = false;
};

struct StreamSpec {
    uint8_t DL = 0, D = 0;
    uint32_t L0 = 0xFFFFFFFF;  // rows per stripe at layer 0; 0xFFFFFFFF: one stripe
    uint8_t MX = 8, MY = 0;
    uint8_t ORDER = 0, OPTIONS = 0;
    bool grayCoded = false;  // split planes by Gray code (plane 0 the top bit) instead of plainly

    // Header values written instead of the image's, when set (>= 0).
    int64_t headerXD = -1, headerYD = -1, headerP = -1;

    std::vector<AtMove> atMoves;
    // Entities that end with SDRST instead of SDNORM.
    std::function<bool(const Entity&)> sdrst;
    std::vector<Insert> inserts;
    // The stream ends right before this entity (after the inserts placed
    // before it); -1: all entities are written.
    int64_t stopBeforeEntity = -1;
};

// What was written, for tests that look inside the stream.
struct StreamInfo {
    std::vector<size_t> entityOffsets;  // where each entity begins (its ATMOVEs or data)
    std::vector<size_t> entityEnds;     // one past each entity's closing marker
    std::vector<Entity> entities;       // in stream order
    uint64_t decisions = 0;             // arithmetic-coded decisions, pseudo-pixels included
    uint64_t dpConflicts = 0;           // pixels deterministic prediction would get wrong
};

// Segments.
std::vector<uint8_t> commentSegment(const std::vector<uint8_t>& content);
std::vector<uint8_t> newLenSegment(uint32_t yd);
std::vector<uint8_t> abortSegment();

// The order of the stripe data entities for a header (ORDER & 7).
std::vector<Entity> entityOrder(uint8_t order, uint32_t stripes, uint8_t DL, uint8_t D, uint8_t planes);

// Stripe count of an image of height `height` at layer D.
uint32_t stripeCount(uint32_t height, uint8_t D, uint32_t L0);

// Planes of an image: plain (bit k of a pixel in plane k) or Gray-coded
// (bit P-1-k of the pixel's Gray code in plane k).
std::vector<BitImage> splitPlanes(const PixelImage& img, bool grayCoded);
PixelImage mergePlanes(const std::vector<BitImage>& planes, bool grayCoded);

// One resolution reduction with the codec's table: pixel by pixel, 0 outside,
// the last row repeated below an odd height.
BitImage reduceReference(const BitImage& high);

// Every layer 0..D of every plane: layers[d][p]; layer D is the image.
using Layers = std::vector<std::vector<BitImage>>;
Layers buildLayers(const StreamSpec& spec, const PixelImage& img);
PixelImage layerImage(const Layers& layers, uint32_t d, bool grayCoded);

// Writes a stream of the image (planes split and layers reduced as above).
std::vector<uint8_t> writeStream(const StreamSpec& spec, const PixelImage& img, StreamInfo* info = nullptr);
// Writes a stream of given layer images (layers[d][p], d = 0..D; the layers
// below DL are only used as references).
std::vector<uint8_t> writeStreamLayers(const StreamSpec& spec, const Layers& layers, StreamInfo* info = nullptr);

// Rows as the decoder delivers them (without bit reversal): P bits per
// pixel, most significant first, each row P x ceil(width / 8) bytes.
std::vector<uint8_t> deliveredRows(const PixelImage& img);

// Deterministic images for tests.
PixelImage randomImage(uint32_t w, uint32_t h, uint8_t planes, uint32_t seed, uint32_t blackPercent = 50);
// Text-like: blocks, lines and runs, so that typical and deterministic
// prediction and carries all happen.
PixelImage structuredImage(uint32_t w, uint32_t h, uint8_t planes, uint32_t seed);

}  // namespace jbig::test
