// jbig-png-io.so: the program's only contact with libpng, behind the C table
// of imageio/plugin_abi.h. Rows are read and written one at a time, except
// interlaced images, which libpng can only hand out whole: they are read
// into memory on the first readRows call.
//
// libpng reports errors by longjmp: every entry point that calls into it
// sets its own jump target, and keeps no object with a destructor alive
// across the calls that may jump.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/plugin_abi.h"

namespace {

// libpng requires its error handler not to return, so control goes to the jump target set last on
// this png_struct. The message has to be stored before the jump, and an earlier one is kept.
void onError(png_structp png, png_const_charp msg) {
    auto* diag = static_cast<JbigIoDiag*>(png_get_error_ptr(png));
    if (diag->error[0] == '\0') std::snprintf(diag->error, sizeof diag->error, "%s", msg);
    png_longjmp(png, 1);
}

// Returns normally, unlike onError, so libpng carries on after a warning.
void onWarning(png_structp png, png_const_charp msg) {
    auto* diag = static_cast<JbigIoDiag*>(png_get_error_ptr(png));
    if (diag->warn != nullptr) diag->warn(diag->user, msg);
}

// The first message wins: a general text set after a libpng failure does not hide the precise one
// from onError.
void setError(JbigIoDiag* diag, const char* text) {
    if (diag->error[0] == '\0') std::snprintf(diag->error, sizeof diag->error, "%s", text);
}

// Lives on the heap from openRead to closeRead. The vectors belong to it and not to the functions
// that call libpng, so a longjmp skips none of their destructors. Once failed is set, readRows and
// finishRead refuse to go on.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    JbigIoDiag* diag = nullptr;
    JbigIoPngInfo desc{};
    uint32_t nextRow = 0;
    bool failed = false;
    std::vector<uint8_t> whole;  // interlaced images only
    std::vector<png_bytep> rowPointers;
};

// Reads everything before the pixel data and leaves the stream at the first row. *out is written
// only on success; on failure the reader is already freed and null is returned.
void* openRead(FILE* f, uint32_t sigBytes, JbigIoDiag* diag, JbigIoPngInfo* out) noexcept try {
    auto* r = new Reader;
    r->diag = diag;
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, diag, onError, onWarning);
    r->info = r->png ? png_create_info_struct(r->png) : nullptr;
    // info stays null when either create call failed, so one test covers both. No jump target
    // exists yet, hence the separate cleanup.
    if (r->info == nullptr) {
        png_destroy_read_struct(&r->png, nullptr, nullptr);
        delete r;
        setError(diag, "out of memory");
        return nullptr;
    }
    // Every libpng error from here to the return lands in this branch. The pointer r is not
    // reassigned after setjmp, so it still holds its value after the jump.
    if (setjmp(png_jmpbuf(r->png))) {
        png_destroy_read_struct(&r->png, &r->info, nullptr);
        delete r;
        return nullptr;
    }
    png_init_io(r->png, f);
    // The caller has already consumed this many signature bytes from f; libpng must not expect
    // them again.
    png_set_sig_bytes(r->png, int(sigBytes));
    // Lifts libpng's default limit on width and height to 2^31 - 1, the largest the PNG format
    // allows.
    png_set_user_limits(r->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(r->png, r->info);
    JbigIoPngInfo& d = r->desc;
    d.width = png_get_image_width(r->png, r->info);
    d.height = png_get_image_height(r->png, r->info);
    d.bitDepth = png_get_bit_depth(r->png, r->info);
    d.colorType = png_get_color_type(r->png, r->info);
    d.interlaced = png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE;
    d.hasTrns = png_get_valid(r->png, r->info, PNG_INFO_tRNS) != 0;
    png_color_8p sig = nullptr;
    if (d.colorType == PNG_COLOR_TYPE_GRAY && png_get_sBIT(r->png, r->info, &sig)) d.sbitGray = sig->gray;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = 0;
    if (png_get_pHYs(r->png, r->info, &physX, &physY, &physUnit) != 0) {
        d.physX = physX;
        d.physY = physY;
        d.physUnit = physUnit;
    }
    if (d.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int count = 0;
        png_get_PLTE(r->png, r->info, &plte, &count);
        for (int i = 0; i < count && i < 256; ++i) {
            d.palette[i][0] = plte[i].red;
            d.palette[i][1] = plte[i].green;
            d.palette[i][2] = plte[i].blue;
        }
        // Capped like the loop above, so paletteSize does not exceed the number of entries filled
        // in.
        d.paletteSize = uint32_t(count < 256 ? count : 256);
    }
    // Has to precede png_read_update_info, which fixes the row layout; the row size is asked for
    // only after that.
    if (d.interlaced) png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    d.rowBytes = uint32_t(png_get_rowbytes(r->png, r->info));
    *out = d;
    return r;
} catch (...) {
    setError(diag, "out of memory");
    return nullptr;
}

// The whole interlaced image, read once.
bool readWhole(Reader* r) {
    // A filled buffer marks the image as decoded, so later readRows calls only copy from it.
    if (!r->whole.empty()) return true;
    try {
        // Both allocations come before setjmp, so an exception is dealt with here and no
        // allocation lies between the jump target and the libpng call.
        r->whole.resize(size_t(r->desc.rowBytes) * r->desc.height);
        r->rowPointers.resize(r->desc.height);
    } catch (...) {
        setError(r->diag, "out of memory");
        return false;
    }
    for (uint32_t y = 0; y < r->desc.height; ++y) r->rowPointers[y] = r->whole.data() + size_t(y) * r->desc.rowBytes;
    // The target set by openRead died when that function returned, so a new one is needed before
    // libpng is called again.
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_read_image(r->png, r->rowPointers.data());
    return true;
}

// Reads the next count rows into rows, packed at rowBytes each. *done tells how many are complete,
// which can be more than 0 even when the result is 0.
int readRows(void* handle, uint8_t* rows, uint32_t count, uint32_t* done) noexcept {
    auto* r = static_cast<Reader*>(handle);
    *done = 0;
    if (r->failed) return 0;
    // nextRow does not pass height, so the subtraction cannot wrap, as nextRow + count could.
    if (count > r->desc.height - r->nextRow) {
        setError(r->diag, "read past the last row");
        return 0;
    }
    if (r->desc.interlaced) {
        if (!readWhole(r)) {
            r->failed = true;
            return 0;
        }
        std::memcpy(rows, r->whole.data() + size_t(r->nextRow) * r->desc.rowBytes, size_t(count) * r->desc.rowBytes);
        r->nextRow += count;
        *done = count;
        return 1;
    }
    // volatile: the count of finished rows must survive the longjmp.
    volatile uint32_t finished = 0;
    if (setjmp(png_jmpbuf(r->png))) {
        r->failed = true;
        *done = finished;
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        png_read_row(r->png, rows + size_t(i) * r->desc.rowBytes, nullptr);
        ++r->nextRow;
        // Updated only after the row has arrived: an error in the third row of a call (i = 2)
        // leaves 2 here, and that is what *done reports.
        finished = i + 1;
    }
    *done = count;
    return 1;
}

// Reads the chunks after the image data up to the end of the PNG, so damage there is still
// reported. Meant to come after the last row.
int finishRead(void* handle) noexcept {
    auto* r = static_cast<Reader*>(handle);
    if (r->failed) return 0;
    if (setjmp(png_jmpbuf(r->png))) return 0;
    png_read_end(r->png, nullptr);
    return 1;
}

void closeRead(void* handle) noexcept {
    auto* r = static_cast<Reader*>(handle);
    png_destroy_read_struct(&r->png, &r->info, nullptr);
    delete r;
}

// The writing counterpart of Reader. failed is set on a jump out of libpng, and later row or
// finish calls then return 0 at once; closeWrite still has to be called.
struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    JbigIoDiag* diag = nullptr;
    JbigIoPngInfo desc{};
    bool failed = false;
};

// Writes the header chunks at once, so the description must be complete when it is passed in. It
// is copied, and the caller's struct is not used afterwards.
void* openWrite(FILE* f, const JbigIoPngInfo* in, JbigIoDiag* diag) noexcept try {
    auto* w = new Writer;
    w->diag = diag;
    w->desc = *in;
    w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, diag, onError, onWarning);
    w->info = w->png ? png_create_info_struct(w->png) : nullptr;
    if (w->info == nullptr) {
        png_destroy_write_struct(&w->png, nullptr);
        delete w;
        setError(diag, "out of memory");
        return nullptr;
    }
    if (setjmp(png_jmpbuf(w->png))) {
        png_destroy_write_struct(&w->png, &w->info);
        delete w;
        return nullptr;
    }
    png_init_io(w->png, f);
    const JbigIoPngInfo& d = w->desc;
    png_set_IHDR(w->png, w->info, d.width, d.height, d.bitDepth, d.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (d.colorType == PNG_COLOR_TYPE_PALETTE) {
        // A plain array, because the calls below may jump past the end of this scope and a
        // vector's destructor would be skipped.
        png_color plte[256];
        for (uint32_t i = 0; i < d.paletteSize && i < 256; ++i) plte[i] = {d.palette[i][0], d.palette[i][1], d.palette[i][2]};
        png_set_PLTE(w->png, w->info, plte, int(d.paletteSize));
    }
    // 0 stands for no sBIT chunk; likewise a pHYs chunk is written only when both densities are
    // non-zero.
    if (d.sbitGray != 0) {
        png_color_8 sig{};
        sig.gray = png_byte(d.sbitGray);
        png_set_sBIT(w->png, w->info, &sig);
    }
    if (d.physX != 0 && d.physY != 0) png_set_pHYs(w->png, w->info, d.physX, d.physY, d.physUnit);
    png_write_info(w->png, w->info);
    return w;
} catch (...) {
    setError(diag, "out of memory");
    return nullptr;
}

int writeRows(void* handle, const uint8_t* rows, uint32_t count) noexcept {
    auto* w = static_cast<Writer*>(handle);
    if (w->failed) return 0;
    // Rows are expected packed at libpng's own row size: 10 pixels of 1 bit take 2 bytes.
    size_t stride = png_get_rowbytes(w->png, w->info);
    if (setjmp(png_jmpbuf(w->png))) {
        w->failed = true;
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) png_write_row(w->png, rows + i * stride);
    return 1;
}

// Writes the closing chunk, without which the PNG is incomplete; call it after the last row and
// before closeWrite, which only frees memory.
int finishWrite(void* handle) noexcept {
    auto* w = static_cast<Writer*>(handle);
    if (w->failed) return 0;
    if (setjmp(png_jmpbuf(w->png))) {
        w->failed = true;
        return 0;
    }
    png_write_end(w->png, nullptr);
    return 1;
}

// Releases libpng's structs and the writer. The FILE stays open, as it belongs to the caller.
void closeWrite(void* handle) noexcept {
    auto* w = static_cast<Writer*>(handle);
    png_destroy_write_struct(&w->png, &w->info);
    delete w;
}

const char* version() noexcept { return png_get_libpng_ver(nullptr); }

// Filled by position, so the order must match the members of JbigIoPngApi.
constexpr JbigIoPngApi kApi = {
    JBIG_IO_PLUGIN_ABI, version, openRead, readRows, finishRead, closeRead, openWrite, writeRows, finishWrite,
    closeWrite,
};

}  // namespace

// C linkage keeps the symbol name unmangled and the attribute keeps it exported, so it can be
// looked up by name. The table is static and stays valid while the library is loaded.
extern "C" __attribute__((visibility("default"))) const JbigIoPngApi* jbigIoPngPlugin(void) { return &kApi; }
