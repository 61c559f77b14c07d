// Test host for fltSave.
#include "support/save_host.h"

#include <cstring>

namespace jbig::test {

// Plays the host for a save and checks the result of a load. A test sets up a SaveHost with
// initSaveHost, fills its pixels and passes a request to the module, whose calls then arrive at
// the three callbacks: begin hands out the bitmap, row buffer and palette, fetch copies single
// rows from the store into that buffer, and end checks that the same pointers came back. For the
// way back, loadRows collects delivered rows in the layout that packedRows produces from the
// store, so the two can be compared byte by byte.
int32_t SaveHost::onSaveBegin(HostBitmap** working, uint32_t bitsPerPixel, uint32_t* options, uint8_t** rows,
                              int32_t one, uint32_t passThroughA, uint32_t passThroughB, uint8_t** palette) {
    calls.push_back("begin");
    beginBitsPerPixel = bitsPerPixel;
    beginOne = one;
    passA = passThroughA;
    passB = passThroughB;
    *options |= optionsToSet;
    *working = &bitmap;
    *rows = rowBuffer.data();
    *palette = handNoPalette ? nullptr : paletteBlock.data();
    // The pointers are already set here, so a begin that is made to fail still hands them out.
    return beginResult;
}

int32_t SaveHost::onRowFetch(HostBitmap* working, uint8_t* rows, uint32_t row, uint32_t count, uint32_t options,
                             uint32_t, uint32_t, uint8_t*) {
    calls.push_back("fetch");
    fetchedRows.push_back(row);
    fetchOptions.push_back(options);
    // The default failRow of -1 matches no row, since the row number is widened from unsigned. The
    // call is recorded first, so a failing row still shows up in fetchedRows.
    if (int64_t(row) == failRow) return failResult;
    // Only single rows of the host's own bitmap are served; the odd value sets such a refusal
    // apart from the default failResult of 0.
    if (working != &bitmap || count != 1 || row >= store.height) return -99;
    std::memcpy(rows, store.pixels + size_t(row) * store.stride, store.stride);
    return 1;
}

int32_t SaveHost::onSaveEnd(HostBitmap** working, uint32_t* options, uint8_t** rows, uint8_t** palette) {
    calls.push_back("end");
    endGotBeginValues = options != nullptr && *working == &bitmap && *rows == rowBuffer.data() &&
                        *palette == (handNoPalette ? nullptr : paletteBlock.data());
    // Taken as a copy, so it keeps the palette as it stood at this call even if the block changes
    // later.
    paletteAtEnd = paletteBlock;
    return 1;
}

uint32_t storeStride(const SaveHost& host) { return host.store.stride; }

void dirtyPadding(SaveHost& host) {
    HostPixelStore& s = host.store;
    const uint64_t used = uint64_t(s.bitsPerPixel) * s.width;
    for (uint32_t y = 0; y < s.height; ++y) {
        uint8_t* row = s.pixels + size_t(y) * s.stride;
        // Bit 0 is the top bit of a byte. With 10 one-bit pixels and a stride of 4, bits 10 to 31
        // are set: byte 1 gains 0x3F and bytes 2 and 3 become 0xFF.
        for (uint64_t bit = used; bit < uint64_t(s.stride) * 8; ++bit) row[bit >> 3] |= uint8_t(0x80u >> (bit & 7));
    }
}

void initSaveHost(SaveHost& host, uint32_t w, uint32_t h, uint32_t P) {
    // Rounds up to whole 32-bit words: 10 one-bit pixels need 4 bytes, 33 need 8. The product is
    // formed in 64 bits so that a wide, deep row cannot wrap.
    const uint32_t stride = uint32_t(((uint64_t(P) * w + 31) / 32) * 4);
    host.image.assign(size_t(stride) * h, 0);
    host::initPixelStore(host.store, host.image.data(), stride, w, h, P);
    host::initHostBitmap(host.bitmap, &host.store, w, h, P, stride);
    host.bitmap.bitmapFlags = 0x5A;
    // Room for rows of any depth the kernel may convert the store to.
    host.rowBuffer.assign(size_t(stride) + 64, 0);
    // The cap also keeps the shift below the width of the type when P is 32.
    const uint32_t entries = P >= 8 ? 256 : (1u << P);
    host.paletteBlock.assign(8 + 4 * size_t(entries), 0);
    for (uint32_t i = 0; i < entries; ++i) {
        // For P = 4 the 16 entries rise in steps of 17 from 0 to 255. A single entry would
        // otherwise divide by zero.
        const uint8_t grey = uint8_t(entries == 1 ? 0 : i * 255 / (entries - 1));
        uint8_t* e = host.paletteBlock.data() + 8 + 4 * i;
        e[0] = e[1] = e[2] = grey;
        e[3] = 0;
    }
}

uint32_t pixelOf(const SaveHost& host, uint32_t x, uint32_t y) {
    const HostPixelStore& s = host.store;
    const uint32_t P = s.bitsPerPixel;
    const uint8_t* row = s.pixels + size_t(y) * s.stride;
    uint32_t v = 0;
    for (uint32_t b = 0; b < P; ++b) {
        // Pixels are packed from the top bit down and may cross bytes: with P = 4, pixel 3 covers
        // bits 12 to 15, the low half of byte 1.
        const uint64_t bit = uint64_t(x) * P + b;
        v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    return v;
}

void setPixelOf(SaveHost& host, uint32_t x, uint32_t y, uint32_t value) {
    HostPixelStore& s = host.store;
    const uint32_t P = s.bitsPerPixel;
    uint8_t* row = s.pixels + size_t(y) * s.stride;
    for (uint32_t b = 0; b < P; ++b) {
        const uint64_t bit = uint64_t(x) * P + b;
        const uint8_t mask = uint8_t(0x80u >> (bit & 7));
        // Clears as well as sets, so the old pixel is fully replaced; bits of value above the
        // lowest P are ignored.
        if ((value >> (P - 1 - b)) & 1u) row[bit >> 3] |= mask;
        else row[bit >> 3] &= uint8_t(~mask);
    }
}

void fillPattern(SaveHost& host, uint32_t seed) {
    const HostPixelStore& s = host.store;
    const uint32_t P = s.bitsPerPixel;
    const uint64_t top = P >= 32 ? 0xFFFFFFFFull : (1ull << P) - 1;
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            // Steps for every pixel, even where the result goes unused, so the sequence depends
            // only on the seed and the scan position.
            state = state * 1103515245u + 12345u;
            // Runs and shapes rather than noise, so that every coding path
            // (typical lines, predictions, the AT move) gets exercised.
            const uint32_t shape = ((x / 5 + y / 3) ^ (seed + (x * y) / 17)) & 7;
            uint32_t v = shape < 3 ? 0 : uint32_t(((state >> 8) ^ (x * 37 + y * 11)) & top);
            // Rows 7 to 13 of every 28 are overwritten with solid bars 9 pixels wide, alternating
            // between 0 and all ones.
            if ((y / 7) % 4 == 1) v = (x / 9) % 2 ? uint32_t(top) : 0;
            setPixelOf(host, x, y, v);
        }
}

SaveRequest saveRequestFor(SaveHost& host, const char* fileName, int32_t formatCode, int32_t layerSetting,
                           uint32_t* wantedSize) {
    SaveRequest r = host::saveRequestFor(host.bitmap, fileName, host.store.bitsPerPixel, formatCode);
    r.optionsWord = 0;
    // Two different values, so that a swap of the pair shows in passA and passB.
    r.passThroughA = 0x11111111u;
    r.passThroughB = 0x22222222u;
    r.layerSetting = layerSetting;
    r.wantedSize = wantedSize;
    return r;
}

std::vector<uint8_t> packedRows(const SaveHost& host) {
    const HostPixelStore& s = host.store;
    const uint32_t P = s.bitsPerPixel;
    // Can exceed the bytes that hold pixels: 10 pixels of 4 bits fill 5 bytes, but the row takes
    // 8, and the remainder stays 0.
    const size_t rowBytes = size_t(P) * ((s.width + 7) / 8);
    std::vector<uint8_t> out(rowBytes * s.height, 0);
    const size_t used = (size_t(P) * s.width + 7) / 8;
    for (uint32_t y = 0; y < s.height; ++y) {
        std::memcpy(out.data() + y * rowBytes, s.pixels + size_t(y) * s.stride, used);
        const uint32_t tail = uint32_t(used * 8 - size_t(P) * s.width);
        // Clears padding that dirtyPadding may have set: 10 one-bit pixels use 2 bytes with a tail
        // of 6, so the last byte is masked with 0xC0.
        if (tail != 0) out[y * rowBytes + used - 1] &= uint8_t(0xFFu << tail);
    }
    return out;
}

namespace {

// The rows of the delivered layer, back to back, and whether they came in order.
struct LoadedRows {
    host::HostedBitmap<LoadedRows> bitmap;
    uint32_t rowBytes = 0;
    std::vector<uint8_t> rows;
    uint32_t next = 0;
    bool inOrder = true;

    int32_t onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t number, uint32_t, uint32_t) {
        if ((flags & 3) != 3) return 1;  // previews are not asked for
        // Numbers must run from 0 without gaps. After the first mismatch the flag stays false and
        // next no longer advances.
        inOrder = inOrder && number == next++;
        // The callback is given no length, so rowBytes has to be set before the load starts.
        rows.insert(rows.end(), row, row + rowBytes);
        return 1;
    }
};

}  // namespace

int32_t loadRows(const std::string& path, int32_t formatCode, uint32_t w, uint32_t h, uint32_t P,
                 std::vector<uint8_t>* rows, uint32_t* colourCount) {
    LoadedRows got;
    got.bitmap.host = &got;
    got.rowBytes = P * ((w + 7) / 8);
    FileInfo info{};
    info.formatCode = formatCode;
    HostPixelStore store{};
    got.bitmap.kernelData = &store;
    got.bitmap.width = w;
    got.bitmap.height = h;
    LayerSelect select{};
    LoadRequest rq = host::loadRequestFor(got.bitmap, path.c_str(), &info, &select);
    const int32_t r = fltLoad(&rq);
    *rows = std::move(got.rows);
    if (colourCount != nullptr) *colourCount = got.bitmap.colourCount;
    // An order error replaces even a failure code from fltLoad; the rows and colour count have
    // been handed out by then in either case.
    return got.inOrder ? r : -1000;
}

}  // namespace jbig::test
