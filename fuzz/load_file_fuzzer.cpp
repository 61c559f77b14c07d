// Fuzzes the file entry points through the host kernel layer: the input file
// is put into a memory file (/proc/self/fd/N) and read by fltInfo,
// fltEnumDimensions and fltLoad, with the format code, wanted sizes and the
// preview setting taken from the input. Checks: documented results only, no
// host block and no file handle left behind, rows delivered inside the
// delivered layer and readable in full, the enumeration consistent with the
// header, (format 270) the same rows as fltLoadBuffer gives, and every call
// within the cost budget of its output (checkCost: decisions decoded plus
// bytes allocated).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "filter/load_paths.h"
#include "fuzz_common.h"
#include "host/module_callbacks.h"

namespace {

using namespace jbig::fuzz;

constexpr uint32_t kUserValue = 0x5EEDF00Du;

struct MemoryFile {
    int fd = -1;
    char path[64] = {};

    MemoryFile() {
        fd = memfd_create("jbig-fuzz-input", 0);
        if (fd < 0) fail("memfd_create");
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    void fill(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0) fail("ftruncate");
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
            if (n <= 0) fail("pwrite");
            done += size_t(n);
        }
    }
};

// The lowest free descriptor: equal before and after a call when the call
// closed every file it opened.
int lowestFreeDescriptor() {
    int probe = dup(0);
    if (probe < 0) fail("dup");
    close(probe);
    return probe;
}

struct RowCheck {
    uint32_t targetRows;      // rows of the layer the host asked for (a bound when the height is open)
    uint64_t targetRowBytes;  // their length
    uint64_t previewRowBytes; // length of a row of the lowest layer; no preview row is shorter
    uint32_t calls;
    uint32_t delivered;       // rows of the delivered layer handed over
    uint32_t checksum;
    std::vector<uint8_t>* rows;  // when set: a copy of every row of the layer, none skipped
    jbig::host::HostedBitmap<RowCheck> bitmap{};  // the load's bitmap: the row callback finds the check through it

    int32_t onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t rowNumber, uint32_t rowCount,
                  uint32_t userValue) {
        if (row == nullptr) fail("row callback got a null row");
        if (rowCount != 1) fail("row callback got a row count other than 1");
        if (userValue != kUserValue) fail("row callback got another user value");
        if (flags > 15) fail("row callback got unknown flag bits");
        bool preview = (flags & 3) < 2;
        if (!preview && rowNumber >= targetRows) fail("row number beyond the delivered layer");
        // Touch every byte the row must have, so that a short row buffer shows.
        uint64_t bytes = preview ? previewRowBytes : targetRowBytes;
        for (uint64_t i = 0; i < bytes; ++i) checksum = checksum * 31u + row[i];
        calls += 1;
        if (!preview) delivered += 1;
        if (rows != nullptr) {
            if (!preview) std::memcpy(rows->data() + rowNumber * bytes, row, size_t(bytes));
            return 1;
        }
        return (calls % 97) == 0 ? 0 : 1;  // now and then skip the rest of a stripe
    }
};

bool oneOf(int32_t rc, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed)
        if (rc == a) return true;
    return false;
}

void fuzzInfo(const MemoryFile& file, uint32_t wishWidth, uint32_t wishHeight, const HeaderView& h) {
    int32_t handle = hostOpen(file.path, hostOpenReadOnly, hostModeRead);
    if (handle < 0) fail("cannot open the memory file");
    FileInfo info{};
    InfoRequest request{handle, &info, wishWidth, wishHeight};
    beginInput();
    int32_t rc = fltInfo(&request);
    checkCost("fltInfo", 0, 0, 1);
    endInput("fltInfo");
    hostClose(handle);
    if (!oneOf(rc, {fltSuccess, 0, fltErrRead, fltErrBadFormat, fltErrNoMemory}))
        fail("fltInfo returned an undocumented result");
    if (rc != fltSuccess) return;
    if (info.formatCode != fmtJbig || info.bitsPerPixel != h.P) fail("fltInfo format or depth");
    if (info.width > h.XD || request.wantWidth > h.XD) fail("fltInfo width beyond the image");
}

void fuzzEnum(const MemoryFile& file, const HeaderView& h) {
    int32_t count = -1;
    EnumRequest request{file.path, nullptr, &count};
    beginInput();
    int32_t rc = fltEnumDimensions(&request);
    checkCost("fltEnumDimensions", 0, 0, 1);
    endInput("fltEnumDimensions");
    if (!oneOf(rc, {fltSuccess, 0, fltErrRead, fltErrBadFormat, fltErrOpen, fltErrNoMemory}))
        fail("fltEnumDimensions returned an undocumented result");
    if (rc != fltSuccess) return;
    if (count != int32_t(h.D) + 1) fail("fltEnumDimensions count is not D + 1");
    std::vector<DimensionEntry> entries(static_cast<size_t>(count));
    request.entries = entries.data();
    beginInput();
    rc = fltEnumDimensions(&request);
    endInput("fltEnumDimensions");
    if (rc != fltSuccess) fail("fltEnumDimensions failed the second time");
    if (entries.back().width != h.XD) fail("fltEnumDimensions top layer width");
}

void fuzzLoad(const MemoryFile& file, const uint8_t* bytes, size_t size, int32_t format, uint32_t wantWidth,
              uint32_t wantHeight, int32_t previews, const HeaderView& h, uint32_t headerYD) {
    HostPixelStore store{};
    FileInfo info{};
    info.formatCode = format;
    LayerSelect select{};
    select.previewLayers = previews;

    LayerGeometry target = deliveredLayer(h, wantWidth, wantHeight);
    // Format 270 rows are the memory decoder's rows: when the stream has no
    // segment that the two block sizes see differently (floating markers, a
    // height given late), fltLoadBuffer must deliver the same layer.
    const bool compare = format == fmtJbigPlain && size >= 20 && !hasFloatingMarker(bytes + 20, size - 20) &&
                         headerYD != 0xFFFFu && headerYD != 0xFFFFFFFFu &&
                         target.rowBytes * target.height <= kOutputBudget;
    std::vector<uint8_t> rows;
    if (compare) rows.assign(size_t(target.rowBytes * target.height) + 1, 0xA7);
    uint64_t lowestWidth = halved(h.XD, uint32_t(h.D - h.DL));
    // An open height without NEWLEN has no last row: the rows delivered
    // are the output then.
    const uint32_t targetRows = h.YD == 0xFFFFFFFFu ? 0xFFFFFFFFu : target.height;
    RowCheck check{targetRows, target.rowBytes, uint64_t(h.P) * ((lowestWidth + 7) / 8), 0, 0, 0,
                   compare ? &rows : nullptr, {}};
    check.bitmap.host = &check;
    check.bitmap.kernelData = &store;
    check.bitmap.width = wantWidth;
    check.bitmap.height = wantHeight;
    LoadRequest request = jbig::host::loadRequestFor(check.bitmap, file.path, &info, &select, kUserValue);

    beginInput();
    uint64_t work = 0;
    int32_t rc = jbig::loadFileCounted(&request, &work);
    const uint64_t rowsOut = check.delivered > target.height ? check.delivered : target.height;
    checkCost("fltLoad", work, uint64_t(target.width) * rowsOut, h.P);
    endInput("fltLoad");
    if (!oneOf(rc, {fltSuccess, 0, fltErrNoMemory, fltErrRead, fltErrBadFormat, fltErrOpen,
                    fltErrInvalidParameter, fltErrUnsupported, fltErrBadStream}))
        fail("fltLoad returned an undocumented result");
    if (store.paletteCount > 256) fail("palette count beyond the kernel's palette");
    if (!compare || rc != fltSuccess) return;

    std::vector<uint8_t> fromBuffer(rows.size(), 0xA7);
    beginInput();
    uint64_t bufferWork = 0;
    int32_t rcBuffer = jbig::loadBufferCounted(bytes, uint32_t(size), fromBuffer.data(), wantWidth,
                                               int32_t(wantHeight), &bufferWork);
    checkCost("fltLoadBuffer", bufferWork, uint64_t(target.width) * target.height, h.P);
    endInput("fltLoadBuffer");
    // A header without data loads as an empty image, but the memory decoder
    // refuses to be given no data.
    const bool empty = size == 20 && rcBuffer == fltErrInvalidParameter;
    if (!empty && !oneOf(rcBuffer, {fltSuccess, fltStatusMoreData, fltStatusAborted}))
        fail("fltLoadBuffer failed on a stream fltLoad read");
    // A stream that ends early or is aborted leaves fltLoadBuffer's rows as
    // far as they came: with several planes each plane's bits are placed as
    // its stripes end, while fltLoad hands over merged rows only once every
    // plane is in.
    const bool cutPlanes = (rcBuffer == fltStatusMoreData || rcBuffer == fltStatusAborted) && h.P > 1;
    if (!cutPlanes && fromBuffer != rows) fail("fltLoad and fltLoadBuffer delivered other rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    ParamReader params{data, size};
    int32_t format = formatFromSelector(params.u8());
    uint32_t wantWidth = params.u16();
    uint32_t wantHeight = params.u16();
    int32_t previews = int8_t(params.u8());
    uint32_t wishWidth = params.u16();
    uint32_t wishHeight = params.u16();
    const uint8_t* bytes = params.rest();
    size_t fileSize = params.restSize();

    HeaderView h{};
    uint32_t headerYD = 0;
    if (fileSize >= 20) {
        // The layer of the height every entry point takes (NEWLEN included).
        headerYD = viewHeader(bytes).YD;
        h = viewStream(bytes, fileSize);
        const LayerGeometry g = deliveredLayer(h, wantWidth, wantHeight);
        if (g.rowBytes > kOutputBudget || !outputFits(h, g)) return 0;
    }
    file.fill(bytes, fileSize);

    int freeBefore = lowestFreeDescriptor();
    fuzzInfo(file, wishWidth, wishHeight, h);
    fuzzEnum(file, h);
    fuzzLoad(file, bytes, fileSize, format, wantWidth, wantHeight, previews, h, headerYD);
    if (lowestFreeDescriptor() != freeBefore) fail("a file handle was left open");
    return 0;
}
