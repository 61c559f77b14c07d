/*
 * jbig_host_kernel.h - the host kernel services the JBIG filter module calls.
 *
 * The module allocates no memory, touches no file and changes no bitmap by
 * itself: it calls these services. libjbighost.so is this project's own
 * kernel layer behind this interface (memory from the C allocator, files
 * through POSIX I/O, bitmaps as HostPixelStore below); a different host may
 * supply its own library with the same symbols.
 */
#ifndef JBIG_HOST_KERNEL_H
#define JBIG_HOST_KERNEL_H

#include <stdint.h>

#include "jbig_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HOST_EXPORT __attribute__((visibility("default")))
#else
#define HOST_EXPORT
#endif

/* Open flags and permission modes (conventional encoding). */
enum {
    hostOpenReadOnly = 0x000,
    hostOpenReadWriteCreate = 0x102, /* read-write, created when missing, not truncated */
    hostModeRead = 0x100,
    hostModeWrite = 0x080
};

/* Seek origins. */
enum { hostSeekSet = 0, hostSeekCurrent = 1, hostSeekEnd = 2 };

/* Memory. hostAlloc returns at least size bytes (contents not cleared) or
   null; hostFree releases a block from hostAlloc and is never given null. */
HOST_EXPORT void* hostAlloc(uint32_t size);
HOST_EXPORT void hostFree(void* block);

/* Files. hostOpen returns a handle or -1. hostRead returns the bytes read,
   0 at end of file, -1 on failure. hostWrite returns the bytes written; a
   write of 0 bytes ends the file at the current position. hostSeek returns
   the new position from the start, or -1. */
HOST_EXPORT int32_t hostOpen(const char* name, int32_t flags, int32_t mode);
HOST_EXPORT int32_t hostClose(int32_t handle);
HOST_EXPORT int32_t hostRead(int32_t handle, void* buffer, int32_t count);
HOST_EXPORT int32_t hostWrite(int32_t handle, const void* buffer, int32_t count);
HOST_EXPORT int32_t hostSeek(int32_t handle, int32_t offset, int32_t origin);

/* Palettes: count 4-byte entries (colour in the first three bytes, in the
   order red, green, blue for this kernel; fourth byte ignored). This kernel
   keeps at most 256 entries in the HostPixelStore and sets colourCount to the
   number kept. The default palette has 2^b entries, b = the store's
   bitsPerPixel capped at 8: white then black for 1 bit per pixel (JBIG codes
   black as 1), else a grey ramp from black (entry 0) to white. */
HOST_EXPORT int32_t hostSetPalette(HostBitmap* bitmap, const uint8_t* entries, int32_t count);
HOST_EXPORT int32_t hostSetDefaultPalette(HostBitmap* bitmap);

/* Bitmap conversion: called by the module as
   hostConvertToPalette(bitmap, bitmap, bitmap->kernelData, 3, 0x10010, entries, 0, 8, 0, 0)
   and hostReorient(0, bitmap, bitmap->kernelData, 1).
   This kernel converts the HostPixelStore in place to the nearest of the
   given entries (RGB distance): sources of 24 or 32 bits are RGB(x), 1 to 8
   bits palette indexes (grey levels when isGrey is set or no palette is
   installed), 9 to 16 bits grey. Rows become ceil(width x bits / 8) bytes;
   store and bitmaps get the new bitsPerPixel, bytesPerLine and palette. A
   result that would not fit the pixel buffer is refused (-1, unchanged).
   hostReorient flips the rows of a store whose row order differs from the one
   asked for and sets orientation in store and bitmap. Both return 1 or -1. */
HOST_EXPORT int32_t hostConvertToPalette(HostBitmap* source, HostBitmap* target, void* kernelData,
                                         int32_t bitsPerPixel, uint32_t method,
                                         const uint8_t* entries, int32_t firstEntry,
                                         int32_t entryCount, int32_t reserved1, int32_t reserved2);
HOST_EXPORT int32_t hostReorient(int32_t reserved, HostBitmap* bitmap, void* kernelData,
                                 int32_t orientation);

/* ------------------------------------------------------------------------
 * This kernel's bitmap representation. HostBitmap.kernelData points to a
 * HostPixelStore owned by the host program.
 * ---------------------------------------------------------------------- */
typedef struct HostPixelStore {
    uint8_t* pixels;          /* rows of stride bytes, bitsPerPixel bits per pixel, MSB first */
    uint32_t stride;          /* bytes per row */
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;    /* 1..32 */
    uint32_t orientation;     /* 1 = first row at the top; anything else = bottom-up */
    uint32_t paletteCount;    /* entries installed in palette */
    uint8_t palette[256 * 4]; /* RGBx entries as installed by hostSetPalette */
    uint32_t isGrey;          /* hostConvertToPalette: source samples are grey levels */
} HostPixelStore;


#ifdef __cplusplus
}
#endif

#endif /* JBIG_HOST_KERNEL_H */
