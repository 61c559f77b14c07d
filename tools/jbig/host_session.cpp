// Host side of the module's calls: bitmaps, palettes and the callbacks.
#include "jbig/host_session.h"

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "jbig_host_kernel.h"

namespace jbig::tools {
namespace {

constexpr std::array<uint8_t, 256> makeBitReversal() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= 0x80 >> b;
        t[size_t(i)] = uint8_t(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kBitReversal = makeBitReversal();

void reverseBits(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = kBitReversal[p[i]];
}

// passThroughA bit: the rows go to the module in LSB-first bit order (271).
constexpr uint32_t kPassLsbFirst = 1;

void initStore(HostPixelStore& s, uint8_t* pixels, uint32_t stride, uint32_t w, uint32_t h, uint32_t bits) {
    std::memset(&s, 0, sizeof s);
    s.pixels = pixels;
    s.stride = stride;
    s.width = w;
    s.height = h;
    s.bitsPerPixel = bits;
    s.orientation = 1;
}

void initBitmap(HostBitmap& b, HostPixelStore* store, uint32_t w, uint32_t h, uint32_t bits, uint32_t stride) {
    std::memset(&b, 0, sizeof b);
    b.kernelData = store;
    b.width = w;
    b.height = h;
    b.bitsPerPixel = bits;
    b.bytesPerLine = stride;
    b.orientation = 1;
}

// A host bitmap that knows the session it belongs to: the callbacks get the
// bitmap pointer and find their session through it.
struct SessionBitmap {
    HostBitmap bitmap;
    void* session;
};
static_assert(std::is_standard_layout_v<SessionBitmap>);

template <typename S>
S* sessionOf(HostBitmap* bitmap) {
    return static_cast<S*>(reinterpret_cast<SessionBitmap*>(bitmap)->session);
}

// ---- load ----------------------------------------------------------------

struct LoadSession {
    SessionBitmap host;
    HostPixelStore store;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> seen;
    uint32_t stride = 0;
    uint32_t height = 0;
    uint32_t arrived = 0;
    uint32_t unexpected = 0;
    bool lsbFirst = false;
};

int32_t onRow(FileInfo*, HostBitmap* bitmap, const uint8_t* row, uint32_t flags, uint32_t rowNumber,
              uint32_t rowCount, uint32_t) {
    auto* s = sessionOf<LoadSession>(bitmap);
    // Only rows of the layer asked for (no previews are requested).
    if ((flags & 3) != 3 || rowCount != 1 || rowNumber >= s->height || row == nullptr) {
        ++s->unexpected;
        return 1;
    }
    uint8_t* dst = s->pixels.data() + size_t(rowNumber) * s->stride;
    std::memcpy(dst, row, s->stride);
    if (s->lsbFirst) reverseBits(dst, s->stride);
    if (!s->seen[rowNumber]) {
        s->seen[rowNumber] = 1;
        ++s->arrived;
    }
    return 1;
}

// ---- save ----------------------------------------------------------------

struct SaveSession {
    SessionBitmap host;  // the request's bitmap
    HostPixelStore store;
    HostBitmap working;  // the bitmap rows are fetched from
    HostPixelStore workingStore;
    std::vector<uint8_t> scratch;  // pixels the module may convert in place
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> paletteBlock;
    uint32_t fetched = 0;
    uint32_t beginCalls = 0, endCalls = 0;
};

int32_t onSaveBegin(HostBitmap* bitmap, HostBitmap** working, uint32_t, uint32_t*, uint8_t** rowBuffer, int32_t,
                    uint32_t, uint32_t, uint8_t** paletteBlock) {
    auto* s = sessionOf<SaveSession>(bitmap);
    ++s->beginCalls;
    *working = &s->working;
    *rowBuffer = s->rowBuffer.data();
    *paletteBlock = s->paletteBlock.data();
    return 1;
}

int32_t onRowFetch(HostBitmap* bitmap, HostBitmap* working, uint8_t* rowBuffer, uint32_t rowNumber, uint32_t rowCount,
                   uint32_t, uint32_t passA, uint32_t, uint8_t*) {
    auto* s = sessionOf<SaveSession>(bitmap);
    auto* store = static_cast<HostPixelStore*>(working->kernelData);
    if (rowCount != 1 || rowNumber >= store->height || rowBuffer == nullptr) return fltErrInvalidParameter;
    std::memcpy(rowBuffer, store->pixels + size_t(rowNumber) * store->stride, store->stride);
    if (passA & kPassLsbFirst) reverseBits(rowBuffer, store->stride);
    ++s->fetched;
    return 1;
}

int32_t onSaveEnd(HostBitmap* bitmap, HostBitmap**, uint32_t*, uint8_t**, uint8_t**) {
    ++sessionOf<SaveSession>(bitmap)->endCalls;
    return 1;
}

}  // namespace

int32_t queryInfo(const FilterModule& m, const std::string& path, uint32_t wantWidth, uint32_t wantHeight,
                  FileInfo& info) {
    int32_t handle = hostOpen(path.c_str(), hostOpenReadOnly, hostModeRead);
    if (handle == -1) return fltErrOpen;
    std::memset(&info, 0, sizeof info);
    InfoRequest request{handle, &info, wantWidth, wantHeight};
    int32_t r = m.info(&request);
    hostClose(handle);
    return r;
}

int32_t queryLayers(const FilterModule& m, const std::string& path, std::vector<DimensionEntry>& layers) {
    int32_t count = 0;
    EnumRequest request{path.c_str(), nullptr, &count};
    int32_t r = m.enumDimensions(&request);
    if (r != fltSuccess) return r;
    if (count < 1 || count > 256) return fltErrBadFormat;
    layers.assign(size_t(count), DimensionEntry{0, 0});
    int32_t again = 0;
    request = EnumRequest{path.c_str(), layers.data(), &again};
    r = m.enumDimensions(&request);
    if (r == fltSuccess && again != count) return fltErrBadFormat;  // the file changed between the calls
    return r;
}

DecodeOutcome decodeWithModule(const FilterModule& m, const std::string& path, const DecodeRequest& req) {
    DecodeOutcome out;
    auto s = std::make_unique<LoadSession>();
    Image& img = out.image;
    img.width = req.layerWidth;
    img.height = req.layerHeight;
    img.bits = req.planes;
    s->stride = img.stride();
    s->height = img.height;
    s->pixels.assign(size_t(s->stride) * img.height, 0);
    s->seen.assign(img.height, 0);
    s->lsbFirst = req.formatCode == fmtJbigPlainLsb;
    initStore(s->store, s->pixels.data(), s->stride, img.width, img.height, img.bits);
    initBitmap(s->host.bitmap, &s->store, req.bitmapWidth, req.bitmapHeight, img.bits, s->stride);
    s->host.session = s.get();

    FileInfo info;
    std::memset(&info, 0, sizeof info);
    info.formatCode = req.formatCode;
    info.width = img.width;
    info.height = img.height;
    info.bitsPerPixel = img.bits;
    LayerSelect select{};
    select.previewLayers = 0;
    LoadRequest load{path.c_str(), &s->host.bitmap, onRow, 0, &info, &select};
    out.result = m.load(&load);
    out.rowsArrived = s->arrived;
    out.unexpectedRows = s->unexpected;

    img.pixels = std::move(s->pixels);
    bool palette = req.formatCode == fmtJbig && req.paletteComment && img.bits <= 8 && s->store.paletteCount > 0;
    if (palette) {
        img.kind = PixelKind::Indexed;
        for (uint32_t i = 0; i < s->store.paletteCount && i < (uint32_t(1) << img.bits); ++i) {
            const uint8_t* e = s->store.palette + 4 * i;
            img.palette.push_back({e[0], e[1], e[2]});
        }
    } else if (img.bits == 1) {
        img.kind = PixelKind::BiLevel;
    } else if (img.bits == 24) {
        img.kind = PixelKind::Rgb;
    } else if (img.bits == 32) {
        img.kind = PixelKind::Rgba;
    } else {
        img.kind = PixelKind::Grey;
    }
    return out;
}

std::vector<uint8_t> paletteBlockFor(const Image& image) {
    uint32_t entries = image.bits <= 8 ? (uint32_t(1) << image.bits) : 2;
    std::vector<uint8_t> block(8 + 4 * size_t(entries < 2 ? 2 : entries), 0);
    uint8_t* e = block.data() + 8;
    auto set = [&](uint32_t i, uint8_t r, uint8_t g, uint8_t b) {
        e[4 * i] = r;
        e[4 * i + 1] = g;
        e[4 * i + 2] = b;
    };
    if (image.kind == PixelKind::BiLevel) {
        // The bitmap's own palette: index 0 white, index 1 black.
        set(0, 255, 255, 255);
        set(1, 0, 0, 0);
    } else if (image.kind == PixelKind::Indexed) {
        for (uint32_t i = 0; i < entries && i < image.palette.size(); ++i)
            set(i, image.palette[i].r, image.palette[i].g, image.palette[i].b);
    } else if (image.kind == PixelKind::Grey && image.bits <= 8) {
        for (uint32_t i = 0; i < entries; ++i) {
            uint8_t g = uint8_t(i * 255 / (entries - 1));
            set(i, g, g, g);
        }
    }
    return block;
}

EncodeOutcome encodeWithModule(const FilterModule& m, const Image& image, const std::string& path,
                               const EncodeRequest& req) {
    EncodeOutcome out;
    auto s = std::make_unique<SaveSession>();
    uint32_t stride = image.stride();
    auto* pixels = const_cast<uint8_t*>(image.pixels.data());
    // The working bitmap reads the image as it is; the request's bitmap is a
    // copy whenever the module may convert it in place (3-bit plain saves),
    // so the rows fetched are never altered.
    uint8_t* requestPixels = pixels;
    if (req.formatCode == fmtJbigPlain && image.bits == 3) {
        s->scratch = image.pixels;
        requestPixels = s->scratch.data();
    }
    initStore(s->store, requestPixels, stride, image.width, image.height, image.bits);
    s->store.isGrey = image.kind == PixelKind::Grey;
    initBitmap(s->host.bitmap, &s->store, image.width, image.height, image.bits, stride);
    s->host.session = s.get();
    initStore(s->workingStore, pixels, stride, image.width, image.height, image.bits);
    initBitmap(s->working, &s->workingStore, image.width, image.height, image.bits, stride);
    s->rowBuffer.assign(stride, 0);
    s->paletteBlock = paletteBlockFor(image);

    uint32_t wanted[2] = {req.wantSize ? req.wantWidth : image.width, req.wantSize ? req.wantHeight : image.height};
    SaveRequest save{};
    save.fileName = path.c_str();
    save.bitmap = &s->host.bitmap;
    save.bitsPerPixel = image.bits;
    save.formatCode = req.formatCode;
    save.optionsWord = FLT_OPTION_ROW_CACHE;
    save.passThroughA = req.formatCode == fmtJbigPlainLsb ? kPassLsbFirst : 0;
    save.passThroughB = 0;
    save.saveBegin = onSaveBegin;
    save.saveEnd = onSaveEnd;
    save.rowFetch = onRowFetch;
    save.layerSetting = req.layerSetting;
    save.wantedSize = wanted;
    out.result = m.save(&save);
    out.layerSetting = save.layerSetting;
    out.wantWidth = wanted[0];
    out.wantHeight = wanted[1];
    out.rowsFetched = s->fetched;
    return out;
}

}  // namespace jbig::tools
