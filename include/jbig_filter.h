/*
 * jbig_filter.h - public C interface of the JBIG file-format filter module.
 *
 * The module (libjbigfilter.so) reads and writes JBIG (ITU-T T.82) images:
 * bi-level and multi-plane images coded with the adaptive arithmetic coder,
 * in stripes and optionally in progressive resolution layers.
 *
 * A host loads the module, finds its entry points (by name, or through the
 * export table `fltExportTable` with its fixed ordinals) and calls one entry
 * point per operation. Every call is complete in itself: the module keeps no
 * state between calls and takes no locks, so concurrent calls on different
 * files are independent. All memory, file and bitmap work goes through the
 * host kernel services declared in jbig_host_kernel.h.
 *
 * Records below belong to the host; the module never allocates or frees
 * them. Members are listed in their order within each record. 32-bit members
 * stay 32 bits wide; pointer members are native pointers.
 */
#ifndef JBIG_FILTER_H
#define JBIG_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FLT_EXPORT __attribute__((visibility("default")))
#else
#define FLT_EXPORT
#endif

/* ------------------------------------------------------------------------
 * Result codes. Every entry point returns a signed 32-bit result: 1 for
 * success, a negative code for failure. The query and load entry points may
 * also return 0 (the height scan found no usable answer); a host must treat
 * anything other than 1 as failure, except where an entry point documents a
 * positive status of its own (fltLoadBuffer: 105, 106).
 * ---------------------------------------------------------------------- */
enum {
    fltSuccess = 1,                /* success */
    fltErrNoMemory = -1,           /* an allocation (hostAlloc) returned null */
    fltErrWrite = -5,              /* a write stored fewer bytes than asked; output is incomplete */
    fltErrRead = -7,               /* a read returned fewer bytes than needed, or failed */
    fltErrNoFileName = -8,         /* the load request has no file name */
    fltErrBadFormat = -9,          /* not an acceptable JBIG header (the header test: see fltInfo),
                                      or (enumeration) a file that ends neither with a stripe end
                                      marker (SDNORM or SDRST) nor with a NEWLEN segment */
    fltErrOpen = -10,              /* the input file could not be opened */
    fltErrInvalidParameter = -13,  /* a call without data, a null buffer, a memory stream shorter
                                      than 20 bytes, an image too small at its lowest layer, an
                                      unusable parameter, or a corrupt context state */
    fltErrCreate = -14,            /* the output file could not be created */
    fltErrUnsupported = -16,       /* a valid JBIG feature the decoder does not support
                                      (MY not 0; DL not 0; a private prediction table with
                                      differential layers) */
    fltErrBadStream = -23          /* faulty coded data: unknown marker, data after a stripe's last
                                      row, bad ATMOVE or NEWLEN, missing plane buffer */
};

/* Positive statuses of the stream intake, returned by fltLoadBuffer. */
enum {
    fltStatusMoreData = 105,       /* the stream ended before the image was complete */
    fltStatusAborted = 106         /* an ABORT marker ended the stream */
};

/* Host format codes served by this module. */
enum {
    fmtJbig = 115,          /* JBIG with palette comment, Gray-coded planes without one */
    fmtJbigPlain = 270,     /* plain bit planes, palette left to the host, MSB-first rows */
    fmtJbigPlainLsb = 271   /* as fmtJbigPlain, with the bit order of every row byte reversed */
};

/* ------------------------------------------------------------------------
 * Host records
 * ---------------------------------------------------------------------- */

/* The host's bitmap record. */
typedef struct HostBitmap {
    void* kernelData;      /* the host kernel's own bitmap data; passed through unchanged to
                              hostConvertToPalette and hostReorient */
    uint32_t width;        /* load: wanted width (chooses the layer); save: bitmap width */
    uint32_t height;       /* load: wanted height (chooses the layer); save: bitmap height */
    uint32_t bitsPerPixel; /* save (working bitmap): 1 makes every fetched row byte inverted */
    uint32_t bytesPerLine; /* save (working bitmap): bytes of one row in the row buffer */
    uint32_t colourCount;  /* load: number of palette entries installed from a palette comment */
    uint32_t orientation;  /* 1 = first row at the top; set to 1 on load, tested on save */
    uint32_t bitmapFlags;  /* cleared on load; its low byte is saved in the palette comment */
} HostBitmap;

/* Filled by fltInfo. */
typedef struct FileInfo {
    int32_t formatCode;        /* host format code; fltInfo writes 115 (fmtJbig) */
    uint32_t width;            /* width of the reported resolution layer */
    uint32_t height;           /* height of the reported resolution layer */
    uint32_t bitsPerPixel;     /* number of bit planes P */
    uint32_t imageSize;        /* the larger of ((bitsPerPixel * width + 31) / 32) * 4 and
                                  bitsPerPixel * ceil(width / 8) (the rows fltLoadBuffer
                                  writes), times height; 32-bit */
    uint16_t formatName[20];   /* UTF-16 "JBIG", terminated */
    uint32_t pageCount;        /* set to 1 */
    uint32_t infoFlags;        /* 2 for P = 12; for P = 16 the flag byte of a palette comment
                                  right after the header, else 0 */
} FileInfo;

typedef struct InfoRequest {
    int32_t fileHandle;   /* open host file handle; read, never closed by the module */
    FileInfo* info;       /* record to fill */
    uint32_t wantWidth;   /* wanted width, 0 = no wish; clamped to the image width in place */
    uint32_t wantHeight;  /* wanted height, 0 = no wish; clamped to the image height in place */
} InfoRequest;

typedef struct DimensionEntry {
    uint32_t width;
    uint32_t height;
} DimensionEntry;

typedef struct EnumRequest {
    const char* fileName;     /* passed to hostOpen */
    DimensionEntry* entries;  /* room for D + 1 entries, or null to learn the count only */
    int32_t* countOut;        /* receives D + 1 */
} EnumRequest;

typedef struct DimensionQuery {
    uint32_t* widthOut;
    uint32_t* heightOut;
    uint32_t reserved;        /* not touched */
    uint32_t width;
    uint32_t height;
} DimensionQuery;

/* The record a load request's layerSelect points to: previewLayers selects how
   many layers below the delivered one are delivered first as previews
   (0 or 1: none; n: n - 1; negative or above the delivered layer: all). */
typedef struct LayerSelect {
    uint32_t reserved[4];
    int32_t previewLayers;
} LayerSelect;

/* Row delivery. flags: 4 = row 0 of the delivered layer, 8 = last row of the
   layer being decoded, combined with 3 (a row of the delivered layer), 2 (a
   row of the delivered layer when previews were asked for), 1 (a preview row
   of layer 0) or 0 (a preview row of a higher layer). The row is valid only
   during the call. Return 1 to accept; any other value skips the remaining
   rows of the current stripe. */
typedef int32_t (*RowCallback)(FileInfo* info, HostBitmap* bitmap, const uint8_t* row,
                               uint32_t flags, uint32_t rowNumber, uint32_t rowCount,
                               uint32_t userValue);

typedef struct LoadRequest {
    const char* fileName;      /* file to load; null gives fltErrNoFileName */
    HostBitmap* bitmap;        /* width/height: the size wanted, which chooses the layer */
    RowCallback rowCallback;
    uint32_t userValue;        /* passed unchanged to every rowCallback call */
    FileInfo* info;            /* the record fltInfo filled; its formatCode steers the load */
    const LayerSelect* layerSelect;
} LoadRequest;

typedef int32_t (*SaveBeginCallback)(HostBitmap* bitmap, HostBitmap** workingBitmap,
                                     uint32_t bitsPerPixel, uint32_t* optionsWord,
                                     uint8_t** rowBuffer, int32_t one, uint32_t passThroughA,
                                     uint32_t passThroughB, uint8_t** paletteBlock);
typedef int32_t (*RowFetchCallback)(HostBitmap* bitmap, HostBitmap* workingBitmap,
                                    uint8_t* rowBuffer, uint32_t rowNumber, uint32_t rowCount,
                                    uint32_t optionsWord, uint32_t passThroughA,
                                    uint32_t passThroughB, uint8_t* paletteBlock);
typedef int32_t (*SaveEndCallback)(HostBitmap* bitmap, HostBitmap** workingBitmap,
                                   uint32_t* optionsWord, uint8_t** rowBuffer,
                                   uint8_t** paletteBlock);

/* Option bit of SaveRequest.optionsWord: fetch every row from the host once
   (rows shared by neighbouring stripe windows are cached by the module). */
#define FLT_OPTION_ROW_CACHE 0x200u

typedef struct SaveRequest {
    const char* fileName;          /* output file, created when missing */
    HostBitmap* bitmap;            /* bitmap to save: width, height */
    uint32_t bitsPerPixel;         /* depth to save; its low byte is P */
    int32_t formatCode;            /* 115, 270 or 271 */
    uint32_t optionsWord;          /* passed by address to saveBegin; bit 0x200: row cache */
    uint32_t passThroughA;
    uint32_t passThroughB;
    SaveBeginCallback saveBegin;
    SaveEndCallback saveEnd;
    RowFetchCallback rowFetch;
    int32_t layerSetting;          /* resolution layers wanted (0 = one layer); corrected in place */
    uint32_t* wantedSize;          /* wanted width and height of the stored image, or null;
                                      clamped in place */
} SaveRequest;

/* ------------------------------------------------------------------------
 * Entry points (export ordinal in brackets)
 * ---------------------------------------------------------------------- */

/* [1] Module entry. Does nothing; returns 1 for every reason. */
FLT_EXPORT int32_t DllMain(void* instance, uint32_t reason, void* reserved);

/* [100] Reads the 20-byte header through request->fileHandle, checks it
   (the header test below), takes the height the rows end at, clamps the
   wished size to the image and fills request->info with the size of the
   layer the host will get. The height is YD, or the value of the first
   NEWLEN when YD is open (0xFFFF or 0xFFFFFFFF) or when OPTIONS has VLENGTH
   and the NEWLEN lowers YD; fltLoad and fltLoadBuffer take the same height.
   The NEWLEN scan reads the file a block at a time, looking only at
   markers, and allocates nothing; for a fixed YD a stream it cannot read
   to a usable answer keeps YD. A bitmap of exactly the reported width and
   height makes fltLoad (and fltLoadBuffer) deliver the reported layer.
   Returns 1, fltErrRead, fltErrBadFormat, or for an open YD 0 when the
   height scan finds no usable answer.

   The header test (shared by fltInfo, fltEnumDimensions, fltLoad and
   fltLoadBuffer) accepts:
     P 1 to 8, 12, 16, 24 or 32; DL <= D; byte 3 zero;
     XD, YD, L0 each 1 to 65535 or exactly 0xFFFFFFFF (YD 0xFFFF and
     0xFFFFFFFF mean a height that a NEWLEN states);
     bits 8 to 15 of YD not below bits 8 to 15 of L0, unless L0 is
     0xFFFFFFFF (one stripe);
     MX 0 to 127 (MY is not tested here);
     ORDER: only the low four bits; HITOLO and SEQ only when D = DL;
     ORDER & 7 neither 1 nor 7;
     OPTIONS bit 0x80 clear;
   and refuses a file that begins with the compound-document signature
   D0 CF 11 E0 A1 B1 1A E1. Anything else gives fltErrBadFormat. Accepted
   headers the decoder cannot decode give fltErrUnsupported from the loads:
   MY not 0, DL not 0, a private prediction table (DPON and DPPRIV) with
   differential layers. */
FLT_EXPORT int32_t fltInfo(InfoRequest* request);

/* [101] Decodes request->fileName into the host's bitmap, row by row through
   request->rowCallback, at the resolution layer chosen by the bitmap's width
   and height (a bitmap of the size fltInfo reported gets that layer), with
   the height fltInfo reports (NEWLEN included). A file that ends early is
   not an error: the rows decoded are delivered and 1 is returned.
   Deterministic prediction uses this build's
   default table, which agrees with the standard's only in part: a stream
   with differential layers that sets DPON (written by another encoder) may
   decode wrongly. A private prediction table (DPON and DPPRIV set) is
   refused with fltErrUnsupported when differential layers would use it; in
   a single-layer stream, which never uses it, a table sent after the header
   (DPLAST clear) is stepped over, its 1728 bytes unread. Returns 1,
   fltErrNoFileName, fltErrOpen, fltErrRead, fltErrBadFormat, fltErrNoMemory,
   fltErrUnsupported, fltErrBadStream, or 0 (height scan, open YD only).

   Memory. All of it comes from hostAlloc and is freed before the call
   returns; it depends on the header alone (P planes, layer d of width W(d)
   and height H(d), the delivered layer t, R(w) = ceil(w / 8) bytes per row
   of one plane):
     single layer (D = 0): per plane min(L0, YD) + 2 rows of R(XD) bytes;
       when several planes are coded one after the other in several stripes
       (ORDER & 7 of 0, 2 or 5, P > 1), each plane whole, YD + 2 rows,
       because the host's rows merge every plane's pixel;
     layered: per plane the whole layers 0 to t, R(W(d)) x H(d) bytes each
       (at most 4/3 of layer t), and nothing for the layers above t, whose
       stripe data is stepped over;
     always: 4096 bytes of context memory per plane and decoded layer (the
       layers above t get none), the row handed to the host and for P > 1
       a merge row, P x R(W(t)) bytes each, a 1024-byte read block, a
       few hundred bytes of state per plane and layer, and for P <= 8 the
       palette comment's entries (at most 256 x 4 bytes).
   A host that decodes untrusted files bounds this by calling fltInfo
   first and refusing sizes (width x height x P) above its own limit
   before calling fltLoad; fltLoad itself only fails with fltErrNoMemory
   when hostAlloc returns null. */
FLT_EXPORT int32_t fltLoad(LoadRequest* request);

/* [102] Encodes the host bitmap into request->fileName, optionally with
   several resolution layers (layerSetting) and a reduced stored size
   (wantedSize). saveEnd is called on every path after saveBegin was called.
   Files with differential layers are written with TPDON and without
   deterministic prediction (DPON clear); single-layer files set TPBON,
   TPDON and DPON as before. Returns 1, fltErrInvalidParameter, fltErrNoMemory, fltErrCreate,
   fltErrWrite, or the failing result of a host callback. */
FLT_EXPORT int32_t fltSave(SaveRequest* request);

/* [103] Stores the number of resolution layers (D + 1) through countOut and,
   when entries is not null, the size of every layer, lowest first, at the
   height fltInfo reports. Returns 1, fltErrOpen, fltErrRead, fltErrBadFormat
   (also for a file that ends neither with SDNORM or SDRST nor with a
   NEWLEN segment), or 0 (height scan, open YD only). */
FLT_EXPORT int32_t fltEnumDimensions(EnumRequest* request);

/* [104] Encodes pixel rows held in memory into a single-layer JBIG stream.
   pixels: rows from the top, P bits per pixel, each row padded to 4 bytes.
   bitmapInfo: a Windows BITMAPINFOHEADER layout (width at byte 4, height at
   byte 8, bit count at byte 14); a negative height is made positive in place.
   output/length: on entry the capacity of output, on return the bytes
   written, header included. Returns 1, fltErrInvalidParameter,
   fltErrNoMemory, or fltErrWrite when the capacity was too small. Once the
   header is written, length tells how much was stored on every return, the
   20 header bytes included, also when the encoding failed. Arguments 5 to 9
   are not read. */
FLT_EXPORT int32_t fltSaveBuffer(const uint8_t* pixels, uint8_t* bitmapInfo, uint8_t* output,
                                 uint32_t* length, uint32_t unused5, uint32_t unused6,
                                 uint32_t unused7, uint32_t unused8, uint32_t unused9);

/* [105] Decodes a JBIG stream held in memory (20-byte header, then stripe
   data) into output: row n of the delivered layer at offset n * rowBytes,
   rowBytes = P * ceil(width / 8) of that layer. The header passes the same
   test as in fltInfo and fltLoad (see fltInfo), so the three accept and
   refuse the same headers. The height is the one fltInfo reports: a
   NEWLEN lowers a fixed YD when OPTIONS has VLENGTH, and states an open
   one (0xFFFF or 0xFFFFFFFF); a stream that leaves 0xFFFFFFFF open for good
   is refused with fltErrBadFormat. The layer is the one the
   wanted height (its absolute value) selects, lowered until it also fits the
   wanted width and height (layer 0 at the least; a wanted width of 0 gives
   layer 0); the size fltInfo reports selects the layer fltInfo reports.
   output must hold every row of the delivered layer; a buffer
   sized for the layer the height selects always suffices. Returns 1 (image
   complete), 105 (data ended first), 106 (ABORT met),
   fltErrInvalidParameter (fewer than 20 bytes, no data, or a null pointer),
   fltErrNoMemory, fltErrBadFormat, fltErrUnsupported, fltErrBadStream, and
   for an open height also 0 (the stream gives no usable height) or
   fltErrRead (the stream ends inside its header or private table).

   Memory, beyond the caller's output, all from hostAlloc and freed before
   the call returns (R(w) = ceil(w / 8), layer t delivered):
     single layer (D = 0): per plane min(L0, YD) + 2 rows of R(XD) bytes
       (min(L0, YD) rows for a single stripe); the rows of a finished
       stripe go straight to output. When P > 1 and each plane's stripes
       come before the next plane's (ORDER & 7 of 0, 2 or 5, or a single
       stripe), one stripe buffer serves every plane and each plane's bits
       are placed into output as its stripe ends, so a stream that ends
       early (105) or is aborted (106) can leave the bits of the planes
       that arrived in rows whose later planes never came;
     layered: per plane the whole layers 0 to t, at most 4/3 of
       R(W(t)) x H(t) bytes, nothing for the layers above t;
     always: 4096 bytes of context memory per plane and decoded layer (the
       layers above t get none), for P > 1 one merge row of P x R(W(t))
       bytes, and a few hundred bytes of state per plane and layer. The
       NEWLEN look-up allocates nothing.
   A caller that decodes untrusted streams checks the header first (the
   width, height and P of the layer it will get, e.g. through fltInfo on a
   file, or the 20 header bytes) against its own limit. Arguments 4 and 7
   to 9 are not read. */
FLT_EXPORT int32_t fltLoadBuffer(const uint8_t* stream, uint32_t size, uint8_t* output,
                                 uint32_t unused4, uint32_t wantedWidth, int32_t wantedHeight,
                                 uint32_t unused7, uint32_t unused8, uint32_t unused9);

/* [106] Stores query->width through widthOut and query->height through
   heightOut. Returns 1. */
FLT_EXPORT int32_t fltGetDimension(DimensionQuery* query);

/* ------------------------------------------------------------------------
 * Export table: ordinals 1 and 100..106 with their names and addresses,
 * terminated by an entry with ordinal 0.
 * ---------------------------------------------------------------------- */
typedef struct FltExportEntry {
    uint32_t ordinal;
    const char* name;
    void* address;
} FltExportEntry;

FLT_EXPORT extern const FltExportEntry fltExportTable[];

#ifdef __cplusplus
}
#endif

#endif /* JBIG_FILTER_H */
