// Host side of the module's calls: bitmaps, palettes and the callbacks.
#include "jbig/host_session.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "host/module_callbacks.h"
#include "jbig_host_kernel.h"

namespace jbig::tools {
namespace {

// Builds the table at compile time by mirroring the bits of each index: 0x01 becomes 0x80 and 0x06
// becomes 0x60.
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

// Mirrors the bits inside each byte and leaves the byte order alone. Applying it twice restores
// the row, so load and save share it for both directions.
void reverseBits(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = kBitReversal[p[i]];
}

// passThroughA bit: the rows go to the module in LSB-first bit order (271).
constexpr uint32_t kPassLsbFirst = 1;

// ---- load ----------------------------------------------------------------

struct LoadSession {
    host::HostedBitmap<LoadSession> bitmap;
    HostPixelStore store;
    std::vector<uint8_t> pixels;
    // One mark per row, so that a row delivered twice is counted once. Used only when the whole
    // image is collected.
    std::vector<uint8_t> seen;
    uint32_t stride = 0;
    uint32_t height = 0;
    // Rows accepted so far; when rows are forwarded it is also the number of the next row
    // expected.
    uint32_t arrived = 0;
    uint32_t unexpected = 0;
    bool lsbFirst = false;
    // Borrowed from the caller of decodeWithModule, and used by onRow while the module's load call
    // runs.
    const DecodeRequest* request = nullptr;
    std::vector<uint8_t> rowCopy;  // a forwarded row in MSB-first order
    std::vector<PaletteEntry> palette;
    // Set when the forward returns false or runs out of memory; later rows are then ignored.
    bool stopped = false;
    bool outOfMemory = false;

    int32_t onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t rowNumber, uint32_t rowCount, uint32_t);
};

// Store entries are 4 bytes wide and the fourth is dropped. The count is capped at what the depth
// can index, so 4 bits give at most 16 entries; depths over 8 give an empty palette.
std::vector<PaletteEntry> paletteOf(const HostPixelStore& store, uint32_t bits) {
    std::vector<PaletteEntry> out;
    for (uint32_t i = 0; i < store.paletteCount && bits <= 8 && i < (uint32_t(1) << bits); ++i) {
        const uint8_t* e = store.palette + 4 * i;
        out.push_back({e[0], e[1], e[2]});
    }
    return out;
}

// Takes one row from the module and either hands it to the request's forward or stores it at its
// place in the image. It returns 1 on every path, so refused rows and stops are recorded in the
// session, and decodeWithModule copies them into the outcome after the load.
int32_t LoadSession::onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t rowNumber, uint32_t rowCount,
                           uint32_t) {
    // Only rows of the layer asked for (no previews are requested).
    if ((flags & 3) != 3 || rowCount != 1 || rowNumber >= height || row == nullptr) {
        ++unexpected;
        return 1;
    }
    if (request->forward) {
        if (stopped) return 1;
        if (rowNumber != arrived) {  // forwarded rows must come in order
            ++unexpected;
            return 1;
        }
        // The module's row is read-only and its bits may need mirroring, so the work is done on a
        // copy. The one buffer is reused, so the pointer given to the forward holds this row only
        // until the next arrives.
        std::memcpy(rowCopy.data(), row, stride);
        if (lsbFirst) reverseBits(rowCopy.data(), stride);
        // The palette is taken from the store once, at the first row, and then passed along with
        // every row. This must come before arrived is raised, or the test for the first row would
        // never hold.
        if (arrived == 0 && request->formatCode == fmtJbig && request->paletteComment)
            palette = paletteOf(store, request->planes);
        // Counted before the forward runs, so a row on which the forward stops or fails is still
        // included in rowsArrived.
        ++arrived;
        // Nothing may unwind through the module: a failed allocation in the
        // forward stops the decode and is said as out of memory.
        try {
            if (!request->forward(rowNumber, rowCopy.data(), palette)) stopped = true;
        } catch (const std::bad_alloc&) {
            stopped = true;
            outOfMemory = true;
        }
        return 1;
    }
    // Rows may come in any order here, as each is placed by its number. The product is widened to
    // size_t so that it does not overflow 32 bits on large images.
    uint8_t* dst = pixels.data() + size_t(rowNumber) * stride;
    std::memcpy(dst, row, stride);
    if (lsbFirst) reverseBits(dst, stride);
    if (!seen[rowNumber]) {
        seen[rowNumber] = 1;
        ++arrived;
    }
    return 1;
}

// ---- save ----------------------------------------------------------------

struct SaveSession {
    host::HostedBitmap<SaveSession> bitmap;  // the request's bitmap
    HostPixelStore store;
    HostBitmap working;  // the bitmap rows are fetched from
    HostPixelStore workingStore;
    // Filled only for 3-bit plain saves; otherwise the request's store points straight at the
    // source pixels.
    std::vector<uint8_t> scratch;  // pixels the module may convert in place
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> paletteBlock;
    uint32_t fetched = 0;
    uint32_t beginCalls = 0, endCalls = 0;
    ImageReader* reader = nullptr;  // rows in order, instead of the working store's pixels
    // Kept after the fetch so that the module may ask for the same row again without the reader
    // moving on.
    std::vector<uint8_t> current;   // the row read last
    uint32_t nextRow = 0;           // the reader's next row
    std::string readError;

    // Hands the module pointers into this session's own buffers. They stay valid through the save,
    // because runSave keeps the session alive until it returns and does not resize them after the
    // setup.
    int32_t onSaveBegin(HostBitmap** workingBitmap, uint32_t, uint32_t*, uint8_t** rows, int32_t, uint32_t, uint32_t,
                        uint8_t** palette) {
        ++beginCalls;
        *workingBitmap = &working;
        *rows = rowBuffer.data();
        *palette = paletteBlock.data();
        return 1;
    }
    int32_t onRowFetch(HostBitmap* workingBitmap, uint8_t* rows, uint32_t rowNumber, uint32_t rowCount, uint32_t,
                       uint32_t passA, uint32_t, uint8_t*);
    int32_t onSaveEnd(HostBitmap**, uint32_t*, uint8_t**, uint8_t**) {
        ++endCalls;
        return 1;
    }
};

// Supplies one row per call, from the reader or from the working store, and returns 1 on success
// or an error code. A reader failure also leaves its text in readError, which runSave copies out.
int32_t SaveSession::onRowFetch(HostBitmap* workingBitmap, uint8_t* rows, uint32_t rowNumber, uint32_t rowCount,
                                uint32_t, uint32_t passA, uint32_t, uint8_t*) {
    const auto* from = static_cast<const HostPixelStore*>(workingBitmap->kernelData);
    if (rowCount != 1 || rowNumber >= from->height || rows == nullptr) return fltErrInvalidParameter;
    if (reader != nullptr) {
        // The reader only moves forward, so just the next row or a repeat of the last one can be
        // served. With nextRow at 3, row 3 is read, row 2 comes from the kept copy, and row 1 or 5
        // is an error.
        if (rowNumber == nextRow) {
            IoResult r;
            // As in the load, an exception must not pass through the module, so a failed
            // allocation becomes an ordinary read error.
            try {
                r = readImageRows(*reader, current.data(), 1);
            } catch (const std::bad_alloc&) {
                r = IoResult::fail("out of memory reading row " + std::to_string(rowNumber));
            }
            if (!r.ok) {
                readError = r.message;
                return fltErrRead;
            }
            ++nextRow;
        } else if (rowNumber + 1 != nextRow) {
            readError = "the encoder asked for row " + std::to_string(rowNumber) + " out of order";
            return fltErrRead;
        }
        std::memcpy(rows, current.data(), from->stride);
    } else {
        std::memcpy(rows, from->pixels + size_t(rowNumber) * from->stride, from->stride);
    }
    // Mirrors the module's buffer after the copy, never the source: the image stays unaltered, and
    // a repeated row from the kept copy is not mirrored twice.
    if (passA & kPassLsbFirst) reverseBits(rows, from->stride);
    ++fetched;
    return 1;
}

}  // namespace

// Opens the file only for this query and closes it whatever the module answers. Callers that
// already hold a handle use queryInfoOn.
int32_t queryInfo(const FilterModule& m, const std::string& path, uint32_t wantWidth, uint32_t wantHeight,
                  FileInfo& info) {
    int32_t handle = hostOpen(path.c_str(), hostOpenReadOnly, hostModeRead);
    if (handle == -1) return fltErrOpen;
    int32_t r = queryInfoOn(m, handle, wantWidth, wantHeight, info);
    hostClose(handle);
    return r;
}

// The handle stays the caller's and is not closed here. The answer is zeroed first, so no old
// values from the caller's struct reach the module.
int32_t queryInfoOn(const FilterModule& m, int32_t handle, uint32_t wantWidth, uint32_t wantHeight, FileInfo& info) {
    std::memset(&info, 0, sizeof info);
    InfoRequest request{handle, &info, wantWidth, wantHeight};
    return m.info(&request);
}

// Asks twice: first without an array to learn the count, then with one of exactly that size to be
// filled.
int32_t queryLayers(const FilterModule& m, const std::string& path, std::vector<DimensionEntry>& layers) {
    int32_t count = 0;
    EnumRequest request{path.c_str(), nullptr, &count};
    int32_t r = m.enumDimensions(&request);
    if (r != fltSuccess) return r;
    // Checked before the count is used as an allocation size, so a negative or huge value never
    // gets that far.
    if (count < 1 || count > 256) return fltErrBadFormat;
    layers.assign(size_t(count), DimensionEntry{0, 0});
    int32_t again = 0;
    request = EnumRequest{path.c_str(), layers.data(), &again};
    r = m.enumDimensions(&request);
    if (r == fltSuccess && again != count) return fltErrBadFormat;  // the file changed between the calls
    return r;
}

// Runs one load with a session that collects or forwards the rows, then turns the session's
// counters and buffers into the outcome. Failures show in out.result, outOfMemory, stopped and the
// row counts. The image gets its size and kind in either mode, but holds pixels only when no
// forward is set.
DecodeOutcome decodeWithModule(const FilterModule& m, const std::string& path, const DecodeRequest& req) {
    DecodeOutcome out;
    auto s = std::make_unique<LoadSession>();
    Image& img = out.image;
    img.width = req.layerWidth;
    img.height = req.layerHeight;
    img.bits = req.planes;
    s->stride = uint32_t(img.stride());
    s->height = img.height;
    s->request = &req;
    try {
        // Forwarding needs memory for a single row, while collecting needs the whole image plus
        // its row marks.
        if (req.forward) {
            s->rowCopy.assign(s->stride, 0);
        } else {
            s->pixels.assign(size_t(s->stride) * img.height, 0);
            s->seen.assign(img.height, 0);
        }
    } catch (const std::bad_alloc&) {
        out.outOfMemory = true;
        return out;
    }
    s->lsbFirst = req.formatCode == fmtJbigPlainLsb;
    // The store keeps a raw pointer into the pixel vector, so the vector must have its final size
    // by now and must not change until the load returns. When forwarding it is empty, as onRow
    // then never writes to it.
    host::initPixelStore(s->store, s->pixels.data(), s->stride, img.width, img.height, img.bits);
    host::initHostBitmap(s->bitmap, &s->store, req.bitmapWidth, req.bitmapHeight, img.bits, s->stride);
    // Ties the bitmap the module is given back to this session.
    s->bitmap.host = s.get();

    FileInfo info;
    std::memset(&info, 0, sizeof info);
    info.formatCode = req.formatCode;
    info.width = img.width;
    info.height = img.height;
    info.bitsPerPixel = img.bits;
    LayerSelect select{};
    select.previewLayers = 0;
    LoadRequest load = host::loadRequestFor(s->bitmap, path.c_str(), &info, &select);
    out.result = m.load(&load);
    out.rowsArrived = s->arrived;
    // Counts the rows present from the top without a gap. If rows 0, 1 and 3 arrived, this is 2
    // while rowsArrived is 3. Forwarded rows are accepted in order only, so there the two are
    // equal.
    out.leadingRows = req.forward ? s->arrived : 0;
    while (!req.forward && out.leadingRows < img.height && s->seen[out.leadingRows]) ++out.leadingRows;
    out.unexpectedRows = s->unexpected;
    // onRow sets both flags when memory runs out; only a stop wanted by the forward is reported as
    // stopped.
    out.stopped = s->stopped && !s->outOfMemory;
    out.outOfMemory = s->outOfMemory;

    img.pixels = std::move(s->pixels);
    // The image counts as indexed only if the module really filled in a palette; without one the
    // kind follows from the depth, as for a plain decode.
    bool palette = req.formatCode == fmtJbig && req.paletteComment && img.bits <= 8 && s->store.paletteCount > 0;
    if (palette) {
        img.kind = PixelKind::Indexed;
        img.palette = paletteOf(s->store, img.bits);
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

// Lays out 8 zero bytes followed by 4-byte entries whose fourth byte stays 0. Kinds without a case
// below, such as RGB, get entries that are all zero.
std::vector<uint8_t> paletteBlockFor(PixelKind kind, uint32_t bits, const std::vector<PaletteEntry>& palette) {
    struct {
        PixelKind kind;
        uint32_t bits;
        const std::vector<PaletteEntry>& palette;
    } image{kind, bits, palette};
    // Depths over 8 have no index table and get the minimum of two entries. A depth of 4 gives 16
    // entries and a block of 8 + 64 = 72 bytes.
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
        // A palette shorter than the depth allows leaves the remaining entries black, and surplus
        // entries are dropped.
        for (uint32_t i = 0; i < entries && i < image.palette.size(); ++i)
            set(i, image.palette[i].r, image.palette[i].g, image.palette[i].b);
    } else if (image.kind == PixelKind::Grey && image.bits <= 8) {
        for (uint32_t i = 0; i < entries; ++i) {
            // Spreads the levels evenly over 0 to 255: 2 bits give 0, 85, 170 and 255.
            uint8_t g = uint8_t(i * 255 / (entries - 1));
            set(i, g, g, g);
        }
    }
    return block;
}

namespace {

// What runSave needs to know of the picture, whether it comes from an image or a reader. The
// palette is only referred to, so its owner must outlive the call.
struct SaveShape {
    uint32_t width, height, bits;
    PixelKind kind;
    const std::vector<PaletteEntry>& palette;
};

// The shared body of both encodeWithModule forms, which pass either an image or a reader and null
// for the other. It sets up two bitmaps, one for the request and one that onSaveBegin names as the
// source of the rows, then makes a single save call and copies the results out.
EncodeOutcome runSave(const FilterModule& m, const SaveShape& shape, const Image* image, ImageReader* reader,
                      const std::string& path, const EncodeRequest& req) {
    EncodeOutcome out;
    auto s = std::make_unique<SaveSession>();
    // Rounds the row up to whole bytes: 10 pixels of 3 bits are 30 bits, so 4 bytes. The product
    // is formed in 64 bits because width times depth can exceed 32.
    uint32_t stride = uint32_t((uint64_t(shape.width) * shape.bits + 7) / 8);
    // From a reader the module fetches rows through the callback only; its
    // stores point at one row so that nothing can read past it.
    s->reader = reader;
    s->current.assign(stride, 0);
    auto* pixels = image != nullptr ? const_cast<uint8_t*>(image->pixels.data()) : s->current.data();
    // The working bitmap reads the image as it is; the request's bitmap is a
    // copy whenever the module may convert it in place (3-bit plain saves,
    // which therefore always come with the whole image), so the rows fetched
    // are never altered.
    uint8_t* requestPixels = pixels;
    if (image != nullptr && req.formatCode == fmtJbigPlain && shape.bits == 3) {
        s->scratch = image->pixels;
        requestPixels = s->scratch.data();
    }
    host::initPixelStore(s->store, requestPixels, stride, shape.width, image != nullptr ? shape.height : 1, shape.bits);
    s->store.isGrey = shape.kind == PixelKind::Grey || shape.kind == PixelKind::GreyAlpha;
    host::initHostBitmap(s->bitmap, &s->store, shape.width, shape.height, shape.bits, stride);
    s->bitmap.host = s.get();
    // The working store keeps the image's height: the row fetch checks row
    // numbers against it (from a reader, its pixels are the one row read).
    host::initPixelStore(s->workingStore, pixels, stride, shape.width, shape.height, shape.bits);
    host::initHostBitmap(s->working, &s->workingStore, shape.width, shape.height, shape.bits, stride);
    s->rowBuffer.assign(stride, 0);
    s->paletteBlock = paletteBlockFor(shape.kind, shape.bits, shape.palette);

    // Without a wanted size the picture's own is passed. The module gets a pointer to this array,
    // so the size is read back from it after the save, as is layerSetting from the request.
    uint32_t wanted[2] = {req.wantSize ? req.wantWidth : shape.width, req.wantSize ? req.wantHeight : shape.height};
    SaveRequest save = host::saveRequestFor(s->bitmap, path.c_str(), shape.bits, req.formatCode);
    save.optionsWord = FLT_OPTION_ROW_CACHE;
    save.passThroughA = req.formatCode == fmtJbigPlainLsb ? kPassLsbFirst : 0;
    save.passThroughB = 0;
    save.layerSetting = req.layerSetting;
    save.wantedSize = wanted;
    out.result = m.save(&save);
    out.layerSetting = save.layerSetting;
    out.wantWidth = wanted[0];
    out.wantHeight = wanted[1];
    out.rowsFetched = s->fetched;
    out.readError = s->readError;
    return out;
}

}  // namespace

EncodeOutcome encodeWithModule(const FilterModule& m, const Image& image, const std::string& path,
                               const EncodeRequest& req) {
    return runSave(m, SaveShape{image.width, image.height, image.bits, image.kind, image.palette}, &image, nullptr,
                   path, req);
}

EncodeOutcome encodeWithModule(const FilterModule& m, ImageReader& reader, const std::string& path,
                               const EncodeRequest& req) {
    // The shape refers to the palette inside this header, so the header must stay in place while
    // runSave reads rows from the same reader.
    const ImageHeader& h = imageHeader(reader);
    return runSave(m, SaveShape{h.width, h.height, h.bits, h.kind, h.palette}, nullptr, &reader, path, req);
}

}  // namespace jbig::tools
