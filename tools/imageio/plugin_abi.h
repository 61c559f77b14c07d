/* The C boundary between the jbig program and its image library plugins:
 * jbig-tiff-io.so (libtiff) and jbig-png-io.so (libpng). Each plugin exports
 * one function returning its table; the program opens a plugin with dlopen
 * only when a file of its format is read or written, so other runs map
 * neither library.
 *
 * Every call returns 1 on success and 0 on failure; on failure diag->error
 * holds the library's message (or the plugin's own). Library warnings go to
 * diag->warn one line at a time. A diag passed to an open call must live as
 * long as the handle. Nothing here throws; the plugins catch everything at
 * this boundary.
 *
 * Rows of 16-bit samples hold each sample most significant byte first, in
 * both directions, whatever the byte order of the file or the host.
 */
#ifndef JBIG_TOOLS_PLUGIN_ABI_H
#define JBIG_TOOLS_PLUGIN_ABI_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JBIG_IO_PLUGIN_ABI 3
#define JBIG_IO_ERROR_SIZE 512

typedef struct JbigIoDiag {
    void* user;
    void (*warn)(void* user, const char* line);
    char error[JBIG_IO_ERROR_SIZE]; /* first error message of the failing call */
} JbigIoDiag;

/* ---- TIFF ---------------------------------------------------------------- */

/* One page (directory). Reading: filled by openRead. Writing: given to
 * beginPage (width .. compression, extraSamples and the colormap). */
typedef struct JbigIoTiffPage {
    uint32_t width, height;
    uint16_t bitsPerSample, samplesPerPixel, photometric, compression;
    uint16_t extraSamples;  /* count; 1 = one unassociated alpha when writing */
    uint16_t rgba;          /* reading: 1 = rows come from libtiff's RGBA reader,
                               4 bytes R, G, B, A a pixel */
    uint32_t pages;         /* directories in the file */
    uint32_t rowBytes;      /* reading: bytes of one row readRows delivers */
    uint32_t strips;        /* reading: strip count (raw strip access) */
    uint32_t colormapSize;  /* entries used of colormap (palette images) */
    uint16_t colormap[3][256];
    uint32_t tileWidth, tileLength; /* reading: tile size of a tiled page, 0 for strips */
    uint32_t bandRows;      /* reading: rows decoded at once: a row of tiles, or for the
                               RGBA reader a strip (1 for strips read row by row) */
    /* Resolution: XResolution and YResolution in ResolutionUnit (2 inch,
     * 3 centimetre); unit 0: none given (reading), none written. */
    double xResolution, yResolution;
    uint16_t resolutionUnit;
} JbigIoTiffPage;

typedef struct JbigIoTiffApi {
    uint32_t abi; /* JBIG_IO_PLUGIN_ABI */
    const char* (*version)(void);
    /* Takes ownership of fd (closed by closeRead, also on failure). Allocates
     * nothing of the page's size: buffers come with the first readRows. */
    void* (*openRead)(int fd, const char* name, uint32_t pageIndex, JbigIoDiag* diag, JbigIoTiffPage* page);
    /* The next count rows of page->rowBytes bytes each, in order; on failure
     * *done says how many whole rows were stored. */
    int (*readRows)(void* reader, uint8_t* rows, uint32_t count, uint32_t* done);
    /* Raw (still compressed) bytes of one strip; size from rawStripSize. */
    int64_t (*rawStripSize)(void* reader, uint32_t strip);
    int (*readRawStrip)(void* reader, uint32_t strip, uint8_t* buffer, uint64_t size);
    void (*closeRead)(void* reader);

    /* Takes ownership of fd, which must be open for reading and writing. */
    void* (*openWrite)(int fd, const char* name, JbigIoDiag* diag);
    int (*beginPage)(void* writer, const JbigIoTiffPage* page);
    /* Rows in the page's layout (bitsPerSample * samplesPerPixel bits a pixel). */
    int (*writeRows)(void* writer, const uint8_t* rows, uint32_t count);
    /* The whole page as one raw strip (already compressed, e.g. a JBIG stream). */
    int (*writeRawStrip)(void* writer, const uint8_t* data, uint64_t size);
    int (*endPage)(void* writer);
    /* Closes the file; 0 when anything failed to be written. */
    int (*closeWrite)(void* writer);
    /* Reading: moves to the next page (directory) from the current one, which
     * costs the same for every page, and describes it in *page. */
    int (*nextPage)(void* reader, JbigIoTiffPage* page);
} JbigIoTiffApi;

typedef const JbigIoTiffApi* (*JbigIoTiffPluginFn)(void);
#define JBIG_IO_TIFF_PLUGIN_ENTRY "jbigIoTiffPlugin"

/* ---- PNG ----------------------------------------------------------------- */

typedef struct JbigIoPngInfo {
    uint32_t width, height;
    int32_t bitDepth, colorType; /* as in the file (libpng's values) */
    uint32_t interlaced;
    uint32_t sbitGray;           /* significant grey bits (sBIT), 0 when absent */
    uint32_t hasTrns;
    uint32_t rowBytes;           /* reading: bytes of a row readRows delivers */
    uint32_t paletteSize;
    uint8_t palette[256][3];
    /* pHYs: pixels per unit across and down; physUnit 1 = per metre, 0 =
     * aspect ratio only; physX 0: no pHYs (reading), none written. */
    uint32_t physX, physY;
    int32_t physUnit;
} JbigIoPngInfo;

typedef struct JbigIoPngApi {
    uint32_t abi;
    const char* (*version)(void);
    /* Reads from f (not closed); sigBytes of the signature were read already.
     * Grey with alpha is delivered as it is stored (grey, alpha); interlaced images are read whole
     * on the first readRows (libpng needs every pass). */
    void* (*openRead)(FILE* f, uint32_t sigBytes, JbigIoDiag* diag, JbigIoPngInfo* info);
    int (*readRows)(void* reader, uint8_t* rows, uint32_t count, uint32_t* done);
    int (*finishRead)(void* reader); /* reads the chunks behind the image data */
    void (*closeRead)(void* reader);
    /* Writes the header to f (not closed); rows follow in libpng's layout
     * for info's bitDepth and colorType; sbitGray 0 = no sBIT. */
    void* (*openWrite)(FILE* f, const JbigIoPngInfo* info, JbigIoDiag* diag);
    int (*writeRows)(void* writer, const uint8_t* rows, uint32_t count);
    int (*finishWrite)(void* writer);
    void (*closeWrite)(void* writer);
} JbigIoPngApi;

typedef const JbigIoPngApi* (*JbigIoPngPluginFn)(void);
#define JBIG_IO_PNG_PLUGIN_ENTRY "jbigIoPngPlugin"

#ifdef __cplusplus
}
#endif

#endif
