// The browser build's export layer: an every-layer decoding whose rows are
// turned into RGBA pixels of each layer as they arrive (see jbig_web.h).
#include "jbig_web.h"

#include <cstdlib>
#include <cstring>

#include "jbig.h"

namespace {

inline constexpr uint32_t kMaxLayers = 256;  // D is one header byte
inline constexpr uint32_t kHeaderD = 1;      // its place in the 20-byte header
inline constexpr uint64_t kUpFront = uint64_t(64) << 20;  // RGBA bytes of a layer taken at its first row

// The RGBA pixels of one layer, rows appended as they come.
struct LayerPixels {
    uint8_t* rgba = nullptr;
    uint64_t capacity = 0;  // bytes
    uint32_t rows = 0;
    bool released = false;
};

struct WebDecoder {
    jbig_decoder* decoder = nullptr;
    bool mapped = false;    // the value-to-colour rule is settled
    bool rowsOnly = false;  // JBIG_WEB_ROWS_ONLY
    // The decoder is made once the 20 header bytes are in: a layer asked for
    // above the stream's highest is the highest (the full image), as a
    // page that names a layer expects.
    jbig_decode_options options{};
    uint8_t header[20];
    uint32_t headerBytes = 0;
    jbig_info info{};
    jbig_image image{};
    uint32_t colours[256];  // RGBA (memory order) of values 0 .. 255, for 1 to 8 planes
    uint32_t maxval = 0;    // grey of 9 to 16 planes: the value that is white
    uint32_t expand[256][8];  // 1 plane: the eight pixels of each byte value
    LayerPixels layers[kMaxLayers];
};

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
inline uint32_t grey(uint32_t v) { return rgba(v, v, v, 255); }

WebDecoder* fromHandle(uint32_t handle) { return reinterpret_cast<WebDecoder*>(uintptr_t(handle)); }

// How values become colours, from the stream's comments (final once a row
// was delivered).
void settleColours(WebDecoder* w) {
    jbig_decoder_info(w->decoder, &w->info, &w->image);
    const uint32_t P = w->image.planes;
    const uint32_t top = P >= 32 ? 0xFFFFFFFFu : (1u << P) - 1;
    w->maxval = w->info.maxval != 0 && w->info.maxval <= top ? w->info.maxval : top;
    if (P <= 8) {
        for (uint32_t v = 0; v < 256; ++v) {
            if (w->info.palette_count > 0) {
                const uint8_t* e = w->info.palette[v < w->info.palette_count ? v : 0];
                w->colours[v] = v < w->info.palette_count ? rgba(e[0], e[1], e[2], 255) : rgba(0, 0, 0, 255);
            } else if (P == 1) {
                w->colours[v] = (v & 1) ? grey(0) : grey(255);
            } else {
                const uint32_t c = v > w->maxval ? w->maxval : v;
                w->colours[v] = grey((c * 255 + w->maxval / 2) / w->maxval);
            }
        }
    }
    if (P == 1)
        for (uint32_t b = 0; b < 256; ++b)
            for (uint32_t k = 0; k < 8; ++k) w->expand[b][k] = w->colours[(b >> (7 - k)) & 1];
    w->mapped = true;
}

// Value of pixel x of a packed row of P-bit pixels.
inline uint32_t pixelValue(const uint8_t* row, uint64_t x, uint32_t P) {
    uint64_t bit = x * P;
    uint32_t v = 0;
    for (uint32_t left = P; left > 0;) {
        const uint32_t inByte = 8 - uint32_t(bit & 7);
        const uint32_t take = inByte < left ? inByte : left;
        const uint32_t bits = (uint32_t(row[bit >> 3]) >> (inByte - take)) & ((1u << take) - 1);
        v = take == 32 ? bits : (v << take) | bits;
        left -= take;
        bit += take;
    }
    return v;
}

void convertRow(const WebDecoder* w, const uint8_t* row, uint32_t width, uint32_t* out) {
    const uint32_t P = w->image.planes;
    if (P == 1) {
        const uint32_t whole = width / 8;
        for (uint32_t i = 0; i < whole; ++i) std::memcpy(out + 8 * i, w->expand[row[i]], 32);
        for (uint32_t x = whole * 8; x < width; ++x) out[x] = w->expand[row[x >> 3]][x & 7];
    } else if (P == 8) {
        for (uint32_t x = 0; x < width; ++x) out[x] = w->colours[row[x]];
    } else if (P < 8) {
        for (uint32_t x = 0; x < width; ++x) out[x] = w->colours[pixelValue(row, x, P)];
    } else if (P <= 16) {
        const uint64_t m = w->maxval;
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t v = pixelValue(row, x, P);
            out[x] = grey(uint32_t(((v > m ? m : v) * 255 + m / 2) / m));
        }
    } else if (P == 24) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + uint64_t(x) * 3;
            out[x] = rgba(p[0], p[1], p[2], 255);
        }
    } else if (P == 32) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + uint64_t(x) * 4;
            out[x] = rgba(p[0], p[1], p[2], p[3]);
        }
    } else {
        for (uint32_t x = 0; x < width; ++x) out[x] = grey(pixelValue(row, x, P) >> (P - 8));
    }
}

// Room for one more row of `rowBytes` RGBA bytes; false when it cannot be had.
bool reserveRow(LayerPixels& layer, uint64_t rowBytes, uint32_t statedRows) {
    const uint64_t need = (uint64_t(layer.rows) + 1) * rowBytes;
    if (need <= layer.capacity) return true;
    // The stated height at once when it is moderate (a NEWLEN only lowers
    // it), else doubling, so that a header asking for much costs only the
    // rows that really come.
    uint64_t cap = uint64_t(statedRows) * rowBytes;
    if (cap < need || cap > kUpFront) cap = layer.capacity * 2 > need ? layer.capacity * 2 : need;
    if (cap > 0xFFFFFFFFu) cap = need;
    if (cap > 0xFFFFFFFFu) return false;
    void* bigger = std::realloc(layer.rgba, size_t(cap));
    if (bigger == nullptr) return false;
    layer.rgba = static_cast<uint8_t*>(bigger);
    layer.capacity = cap;
    return true;
}

int takeRow(void* user, uint32_t layer, uint32_t row, const uint8_t* pixels, size_t) {
    auto* w = static_cast<WebDecoder*>(user);
    if (!w->mapped) settleColours(w);
    if (layer >= kMaxLayers) return 1;
    LayerPixels& l = w->layers[layer];
    if (l.released || w->rowsOnly) {
        ++l.rows;
        return 0;
    }
    if (row != l.rows) return 1;  // every layer's rows come once, in order
    uint32_t width = 0, height = 0;
    jbig_layer_size(&w->info, layer, &width, &height);
    const uint64_t rowBytes = uint64_t(width) * 4;
    if (!reserveRow(l, rowBytes, height)) return 1;
    convertRow(w, pixels, width, reinterpret_cast<uint32_t*>(l.rgba + uint64_t(l.rows) * rowBytes));
    ++l.rows;
    return 0;
}

// Where each source column (or row) goes in a reduction of n to m < n: its
// first output index and the share of it that falls there (16.16 fixed
// point, of one source pixel); the rest goes to the next output index.
struct Spread {
    uint32_t* index;
    uint32_t* share;
};

bool spreadFor(uint32_t n, uint32_t m, Spread* s) {
    s->index = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * n));
    s->share = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * n));
    if (s->index == nullptr || s->share == nullptr) return false;
    // In units of 1 / n of an output pixel: source pixel i covers
    // [i * m, (i + 1) * m), output pixel o covers [o * n, (o + 1) * n).
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t start = uint64_t(i) * m, end = start + m;
        const uint64_t o = start / n;
        const uint64_t boundary = (o + 1) * n;
        s->index[i] = uint32_t(o);
        s->share[i] = end <= boundary ? 65536u : uint32_t(((boundary - start) << 16) / m);
    }
    return true;
}

void freeSpread(Spread* s) {
    std::free(s->index);
    std::free(s->share);
}

// The reduction of jbig_web_reduce over C channels of each RGBA pixel (1:
// grey pixels, red = green = blue, alpha 255; the result is written to all
// four). Columns are summed per source row (16.16 shares), rows into two
// output rows at a time.
template <int C>
bool reduceArea(const uint8_t* in, uint32_t w, uint32_t h, uint8_t* out, uint32_t dw, uint32_t dh) {
    Spread cols{}, rows{};
    double* band = static_cast<double*>(std::calloc(size_t(dw) * 2 * C, sizeof(double)));
    uint64_t* line = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * size_t(dw + 1) * C));
    const bool ok = spreadFor(w, dw, &cols) && spreadFor(h, dh, &rows) && band != nullptr && line != nullptr;
    if (ok) {
        const double norm = double(dw) * double(dh) / (double(w) * double(h) * 65536.0 * 65536.0);
        double* cur = band;            // output row curRow
        double* next = band + dw * C;  // the one after it
        uint32_t curRow = 0;
        auto emit = [&](uint32_t y) {
            uint8_t* o = out + uint64_t(y) * dw * 4;
            for (uint32_t x = 0; x < dw; ++x)
                for (int c = 0; c < 4; ++c) {
                    const double v = C == 1 ? (c == 3 ? 255.0 : cur[x] * norm) : cur[uint64_t(x) * C + c] * norm;
                    o[uint64_t(x) * 4 + c] = uint8_t(v >= 255 ? 255 : v + 0.5);
                }
        };
        for (uint32_t y = 0; y < h; ++y) {
            std::memset(line, 0, sizeof(uint64_t) * size_t(dw + 1) * C);
            const uint8_t* p = in + uint64_t(y) * w * 4;
            for (uint32_t x = 0; x < w; ++x, p += 4) {
                uint64_t* a = line + uint64_t(cols.index[x]) * C;
                const uint32_t s = cols.share[x];
                if (s == 65536u) {  // wholly inside one output column: most pixels
                    for (int c = 0; c < C; ++c) a[c] += uint64_t(p[c]) << 16;
                    continue;
                }
                for (int c = 0; c < C; ++c) {
                    a[c] += uint64_t(s) * p[c];
                    a[c + C] += uint64_t(65536u - s) * p[c];
                }
            }
            if (rows.index[y] != curRow) {  // the output row is complete
                emit(curRow);
                std::memset(cur, 0, sizeof(double) * dw * C);
                double* t = cur;
                cur = next;
                next = t;
                curRow = rows.index[y];
            }
            const uint32_t share = rows.share[y];
            if (share == 65536u) {
                for (uint32_t x = 0; x < dw * C; ++x) cur[x] += 65536.0 * double(line[x]);
            } else {
                const double s = share, r = 65536.0 - s;
                for (uint32_t x = 0; x < dw * C; ++x) {
                    cur[x] += s * double(line[x]);
                    next[x] += r * double(line[x]);
                }
            }
        }
        emit(curRow);
    }
    freeSpread(&cols);
    freeSpread(&rows);
    std::free(band);
    std::free(line);
    return ok;
}

}  // namespace

extern "C" {

int32_t jbig_web_reduce(uint32_t src, uint32_t w, uint32_t h, uint32_t dst, uint32_t dw, uint32_t dh,
                        uint32_t grey) {
    if (w == 0 || h == 0 || dw == 0 || dh == 0 || dw > w || dh > h) return -1;
    const auto* in = reinterpret_cast<const uint8_t*>(uintptr_t(src));
    auto* out = reinterpret_cast<uint8_t*>(uintptr_t(dst));
    return (grey ? reduceArea<1>(in, w, h, out, dw, dh) : reduceArea<4>(in, w, h, out, dw, dh)) ? 0 : -1;
}

uint32_t jbig_web_alloc(uint32_t size) { return uint32_t(uintptr_t(std::malloc(size != 0 ? size : 1))); }

void jbig_web_free(uint32_t address) { std::free(reinterpret_cast<void*>(uintptr_t(address))); }

uint32_t jbig_web_open(uint32_t layer, double maxPixels, uint32_t flags) {
    auto* w = static_cast<WebDecoder*>(std::calloc(1, sizeof(WebDecoder)));
    if (w == nullptr) return 0;
    w->rowsOnly = (flags & JBIG_WEB_ROWS_ONLY) != 0;
    jbig_decode_defaults(&w->options);
    w->options.layer = layer;
    w->options.max_pixels = maxPixels <= 0 ? 0 : maxPixels >= 1.8e19 ? ~uint64_t(0) : uint64_t(maxPixels);
    return uint32_t(uintptr_t(w));
}

namespace {

// Makes the decoder from the header bytes held and pushes them to it.
int32_t startDecoder(WebDecoder* w) {
    // The header's second byte is D, the highest layer (the decoder checks
    // the rest of the header itself).
    if (w->options.layer != JBIG_LAYER_FULL && w->headerBytes == 20 && w->options.layer > w->header[kHeaderD])
        w->options.layer = w->header[kHeaderD];
    const int r = jbig_decoder_create_layers(&w->decoder, &w->options, takeRow, w);
    if (r != JBIG_OK) return r;
    return w->headerBytes != 0 ? jbig_decoder_push(w->decoder, w->header, w->headerBytes, nullptr) : JBIG_OK;
}

}  // namespace

int32_t jbig_web_push(uint32_t handle, uint32_t address, uint32_t size) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const auto* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(address));
    if (w->decoder == nullptr) {
        const uint32_t take = size < 20 - w->headerBytes ? size : 20 - w->headerBytes;
        std::memcpy(w->header + w->headerBytes, bytes, take);
        w->headerBytes += take;
        if (w->headerBytes < 20) return JBIG_OK;
        const int32_t r = startDecoder(w);
        if (r != JBIG_OK) return r;
        bytes += take;
        size -= take;
    }
    return size != 0 ? jbig_decoder_push(w->decoder, bytes, size, nullptr) : JBIG_OK;
}

int32_t jbig_web_finish(uint32_t handle) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    if (w->decoder == nullptr) {
        const int32_t r = startDecoder(w);
        if (r != JBIG_OK) return r;
    }
    return jbig_decoder_finish(w->decoder);
}

void jbig_web_close(uint32_t handle) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr) return;
    jbig_decoder_destroy(w->decoder);
    for (LayerPixels& l : w->layers) std::free(l.rgba);
    std::free(w);
}

int32_t jbig_web_ready(uint32_t handle) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr || w->decoder == nullptr || jbig_decoder_info(w->decoder, &w->info, &w->image) != JBIG_OK)
        return 0;
    return 1;
}

uint32_t jbig_web_info_key_count(void) { return JBIG_WEB_KEY_COUNT; }

uint32_t jbig_web_info(uint32_t handle, uint32_t key) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr || !jbig_web_ready(handle)) return 0;
    const jbig_info& i = w->info;
    switch (key) {
    case JBIG_WEB_WIDTH: return i.width;
    case JBIG_WEB_HEIGHT: return i.height;
    case JBIG_WEB_HEADER_HEIGHT: return i.header_height;
    case JBIG_WEB_PLANES: return i.planes;
    case JBIG_WEB_LAYERS: return i.layers;
    case JBIG_WEB_HIGHEST_LAYER: return i.highest_layer;
    case JBIG_WEB_STRIPE_ROWS: return i.stripe_rows;
    case JBIG_WEB_STRIPES: return i.stripes;
    case JBIG_WEB_MAX_TX: return i.max_tx;
    case JBIG_WEB_MAX_TY: return i.max_ty;
    case JBIG_WEB_ORDER: return i.order;
    case JBIG_WEB_OPTIONS: return i.options;
    case JBIG_WEB_PLANE_CODING: return uint32_t(w->image.plane_coding);
    case JBIG_WEB_PLANE_SOURCE: return uint32_t(i.plane_source);
    case JBIG_WEB_PALETTE_COUNT: return i.palette_count;
    case JBIG_WEB_MAXVAL: return i.maxval;
    case JBIG_WEB_COMMENTS_COMPLETE: return i.comments_complete;
    case JBIG_WEB_DELIVERED_LAYER: return w->image.layer;
    default: return 0;
    }
}

uint32_t jbig_web_palette(uint32_t handle, uint32_t index) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr || !jbig_web_ready(handle) || index >= w->info.palette_count || index >= 256) return 0;
    const uint8_t* e = w->info.palette[index];
    return uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8;
}

uint32_t jbig_web_source_kind(uint32_t handle) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr || !jbig_web_ready(handle)) return 0;
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4 && w->info.source_kind[k] != 0; ++k) v |= uint32_t(uint8_t(w->info.source_kind[k])) << (8 * k);
    return v;
}

uint32_t jbig_web_layer_width(uint32_t handle, uint32_t layer) {
    WebDecoder* w = fromHandle(handle);
    uint32_t width = 0, height = 0;
    if (w != nullptr && jbig_web_ready(handle)) jbig_layer_size(&w->info, layer, &width, &height);
    return width;
}

uint32_t jbig_web_layer_height(uint32_t handle, uint32_t layer) {
    WebDecoder* w = fromHandle(handle);
    uint32_t width = 0, height = 0;
    if (w != nullptr && jbig_web_ready(handle)) jbig_layer_size(&w->info, layer, &width, &height);
    return height;
}

uint32_t jbig_web_layer_rows(uint32_t handle, uint32_t layer) {
    WebDecoder* w = fromHandle(handle);
    return w != nullptr && layer < kMaxLayers ? w->layers[layer].rows : 0;
}

uint32_t jbig_web_layer_pixels(uint32_t handle, uint32_t layer) {
    WebDecoder* w = fromHandle(handle);
    return w != nullptr && layer < kMaxLayers ? uint32_t(uintptr_t(w->layers[layer].rgba)) : 0;
}

void jbig_web_release_layer(uint32_t handle, uint32_t layer) {
    WebDecoder* w = fromHandle(handle);
    if (w == nullptr || layer >= kMaxLayers) return;
    std::free(w->layers[layer].rgba);
    w->layers[layer].rgba = nullptr;
    w->layers[layer].capacity = 0;
    w->layers[layer].released = true;
}

uint32_t jbig_web_strerror(int32_t result) { return uint32_t(uintptr_t(jbig_strerror(result))); }

}  // extern "C"
