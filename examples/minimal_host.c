/*
 * minimal_host.c - the smallest useful host of the JBIG filter module.
 *
 * Saves a 64 x 48 bi-level test pattern as a JBIG file (fltSave, rows handed
 * over by a row fetch callback), asks what the file holds (fltInfo), loads it
 * back (fltLoad, rows arriving through a row callback) and checks that every
 * pixel survived. Bitmaps are this kernel's HostPixelStore; files are opened
 * through the kernel's hostOpen.
 *
 *   cc minimal_host.c $(pkg-config --cflags --libs jbigfilter) -o minimal_host
 *   ./minimal_host out.jbg
 */
#include <stdio.h>
#include <string.h>

#include <jbig_filter.h>
#include <jbig_host_kernel.h>

enum { W = 64, H = 48, STRIDE = W / 8 };

static uint8_t picture[H][STRIDE];  /* 1 = black, as bi-level JBIG codes it */
static uint8_t decoded[H][STRIDE];
static uint8_t rowBuffer[STRIDE];
static uint8_t paletteBlock[8 + 2 * 4]; /* two words, then entries 0 and 1 */
static unsigned rowsDelivered;

/* ---- save callbacks ---------------------------------------------------- */
static HostBitmap working;

static int32_t saveBegin(HostBitmap* bitmap, HostBitmap** workingBitmap, uint32_t bitsPerPixel,
                         uint32_t* optionsWord, uint8_t** rows, int32_t one, uint32_t a, uint32_t b,
                         uint8_t** palette) {
    (void)bitsPerPixel; (void)optionsWord; (void)one; (void)a; (void)b;
    working = *bitmap;  /* rows come straight from the picture */
    *workingBitmap = &working;
    *rows = rowBuffer;
    *palette = paletteBlock;
    return 1;
}

static int32_t rowFetch(HostBitmap* bitmap, HostBitmap* workingBitmap, uint8_t* rows, uint32_t rowNumber,
                        uint32_t count, uint32_t optionsWord, uint32_t a, uint32_t b, uint8_t* palette) {
    (void)bitmap; (void)workingBitmap; (void)count; (void)optionsWord; (void)a; (void)b; (void)palette;
    if (rowNumber >= H) return fltErrInvalidParameter;
    memcpy(rows, picture[rowNumber], STRIDE);
    return 1;
}

static int32_t saveEnd(HostBitmap* bitmap, HostBitmap** workingBitmap, uint32_t* optionsWord, uint8_t** rows,
                       uint8_t** palette) {
    (void)bitmap; (void)workingBitmap; (void)optionsWord; (void)rows; (void)palette;
    return 1;
}

/* ---- load callback ----------------------------------------------------- */
static int32_t onRow(FileInfo* info, HostBitmap* bitmap, const uint8_t* row, uint32_t flags, uint32_t rowNumber,
                     uint32_t count, uint32_t user) {
    (void)info; (void)bitmap; (void)flags; (void)count; (void)user;
    if (rowNumber < H) {
        memcpy(decoded[rowNumber], row, STRIDE);
        ++rowsDelivered;
    }
    return 1;
}

/* A one-bit W x H bitmap of this kernel over the given rows. */
static void makeBitmap(HostPixelStore* store, HostBitmap* bitmap, uint8_t* pixels) {
    memset(store, 0, sizeof *store);
    store->pixels = pixels;
    store->stride = STRIDE;
    store->width = W;
    store->height = H;
    store->bitsPerPixel = 1;
    store->orientation = 1;
    HostBitmap b = {store, W, H, 1, STRIDE, 0, 1, 0};
    *bitmap = b;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "minimal.jbg";
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x / 8 + y / 8) % 2 == 0 || x == y) picture[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));

    HostPixelStore store;
    HostBitmap bitmap;
    makeBitmap(&store, &bitmap, &picture[0][0]);

    /* Plain format (270): 1 = black is coded as 1, no palette comment. */
    uint32_t wanted[2] = {W, H};
    SaveRequest save = {path, &bitmap, 1, fmtJbigPlain, FLT_OPTION_ROW_CACHE, 0, 0,
                        saveBegin, saveEnd, rowFetch, 0, wanted};
    int32_t r = fltSave(&save);
    if (r != fltSuccess) {
        fprintf(stderr, "fltSave: %d\n", r);
        return 1;
    }

    FileInfo info;
    memset(&info, 0, sizeof info);
    int32_t handle = hostOpen(path, hostOpenReadOnly, hostModeRead);
    InfoRequest query = {handle, &info, 0, 0};
    r = fltInfo(&query);
    hostClose(handle);
    if (r != fltSuccess || info.width != W || info.height != H || info.bitsPerPixel != 1) {
        fprintf(stderr, "fltInfo: %d (%ux%u, %u planes)\n", r, info.width, info.height, info.bitsPerPixel);
        return 1;
    }

    info.formatCode = fmtJbigPlain;
    HostPixelStore target;
    HostBitmap into;
    makeBitmap(&target, &into, &decoded[0][0]);
    LayerSelect noPreviews;
    memset(&noPreviews, 0, sizeof noPreviews);
    LoadRequest load = {path, &into, onRow, 0, &info, &noPreviews};
    r = fltLoad(&load);
    if (r != fltSuccess || rowsDelivered != H || memcmp(picture, decoded, sizeof picture) != 0) {
        fprintf(stderr, "fltLoad: %d, %u rows, %s\n", r, rowsDelivered,
                memcmp(picture, decoded, sizeof picture) ? "pixels differ" : "pixels equal");
        return 1;
    }
    printf("%s: %ux%u, saved and loaded back exactly\n", path, info.width, info.height);
    return 0;
}
