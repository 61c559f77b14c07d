/*
 * jbig_tuned.h - public C interface of the tuned JBIG encoder.
 *
 * libjbigtuned.so writes standard JBIG (ITU-T T.82) streams, readable by any
 * conforming decoder and by the filter module's fltLoad / fltLoadBuffer, and
 * chooses its coding parameters to make them small: the lowest-layer template,
 * the adaptive template (AT) pixel of every stripe and plane, the stripe height
 * L0 and, for images of 2 to 8 bit planes, plain or Gray-coded planes. Every
 * choice can also be fixed by the caller. It shares the codec core with the
 * module; the module's own saves (fltSave, fltSaveBuffer) are one fixed setting
 * of that core and are not changed by anything here.
 *
 * Streams: the 20-byte header, then (for plain planes of 2 to 8 bits, and for
 * any image of up to 8 bits given a palette) a palette comment, then the
 * stripe data. The palette comment matters to
 * fltLoad with format 115: a stream of 2 to 8 planes WITHOUT it is merged as
 * Gray-coded planes, one WITH it plainly. So a Gray-coded stream carries no
 * palette comment, and a plain multi-plane stream carries one: the caller's
 * palette, or a grey ramp from black (0) to white. A Gray-coded stream
 * carries instead, after the header, a private COMMENT segment of this
 * project saying "planes=gray", which every other decoder skips.
 * fltLoadBuffer always merges plainly: it returns the Gray-coded values of a
 * Gray-coded stream, which the caller turns back with jbigTunedUngray().
 *
 * Calls are independent and re-entrant; memory comes from hostAlloc and is
 * returned before each call ends. Results are the codes of jbig_filter.h.
 */
#ifndef JBIG_TUNED_H
#define JBIG_TUNED_H

#include <stdint.h>

#include "jbig_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define JBIG_TUNED_EXPORT __attribute__((visibility("default")))
#else
#define JBIG_TUNED_EXPORT
#endif

/* Values of JbigTunedParams.lowTemplate. */
enum {
    jbigTunedTemplateAuto = -1,    /* screen both, keep the smaller (a second screening pass) */
    jbigTunedTemplateThreeLine = 0,/* three-line template (LRLTWO clear) */
    jbigTunedTemplateTwoLine = 1   /* two-line template (LRLTWO set) */
};

/* Values of JbigTunedParams.atOffset besides a fixed offset. */
enum {
    jbigTunedAtSearch = -1,        /* per stripe and plane, the offset with the smallest estimate */
    jbigTunedAtStatistics = -2     /* the module's own statistics rule */
};

/* Value of JbigTunedParams.stripeLines: choose L0 for size. */
enum { jbigTunedStripeLinesAuto = 0 };

/* Value of JbigTunedParams.stripeReset: SDRST stripe ends, the height cut
   into runs for decoding in parallel. */
enum { jbigTunedStripeResetParallel = 2 };

/* Values of JbigTunedParams.grayPlanes. */
enum {
    jbigTunedGrayAuto = -1,        /* Gray-coded planes when the estimate is smaller (2 to 8 planes) */
    jbigTunedGrayOff = 0,          /* plain planes: plane P - 1 holds the most significant bit */
    jbigTunedGrayOn = 1            /* Gray-coded planes, plane 0 holds the most significant bit
                                      (2 to 8 planes only) */
};

/* Option bits of JbigTunedParams.options (the header's OPTIONS bits). */
enum {
    jbigTunedTpbOn = 0x08,         /* typical prediction, lowest layer */
    jbigTunedTpdOn = 0x10,         /* typical prediction, differential layers */
    jbigTunedDpOn = 0x04           /* deterministic prediction, differential layers (never
                                      written: see JbigTunedParams.options) */
};

/* Coding choices. Fill with jbigTunedDefaults() and change what you need.
   Members in this order; every value outside its range makes the entry
   points return fltErrInvalidParameter without writing anything. */
typedef struct JbigTunedParams {
    int32_t lowTemplate;   /* jbigTunedTemplate*: lowest-layer template. Default: auto */
    uint32_t maxTx;        /* MX, 0 .. 127: the AT pixel may sit at (x - TX, y) for TX up to
                              maxTx; the search tries every such TX (0 and 3 .. MX, with the
                              two-line template 0 and 5 .. MX). 0 keeps the AT pixel at its
                              default place. Default 16 */
    int32_t atOffset;      /* jbigTunedAtSearch, jbigTunedAtStatistics, or a fixed TX used in
                              every stripe: 0, or 3 .. maxTx (two-line template: 5 .. maxTx).
                              Default: search */
    uint32_t stripeLines;  /* L0 in lines of the lowest layer: jbigTunedStripeLinesAuto picks
                              it for size; 1 .. 65535 fixes it (a value above the lowest
                              layer's height means a single stripe). Default: auto */
    uint32_t options;      /* any of jbigTunedTpbOn, jbigTunedTpdOn, jbigTunedDpOn; other bits
                              give fltErrInvalidParameter. Default: all three. With
                              differential layers (layers > 1 and room for them) DPON is
                              cleared in the stream and no deterministic prediction is
                              used: this build knows the standard's prediction table only
                              in part, and other decoders apply the standard's */
    uint32_t layers;       /* resolution layers, 1 .. 28: 1 codes the image as a single layer
                              (smallest); n > 1 adds n - 1 lower-resolution layers, as far as
                              the image size allows (fewer when the smaller side is below
                              2^(n + 3)). Above 1 only jbigTunedSaveFile: the layers are put
                              in stream order inside the file. The search then runs on the
                              lowest layer; differential layers keep the default AT place.
                              Default 1 */
    int32_t grayPlanes;    /* jbigTunedGray*. Gray coding with 1 or more than 8 planes is
                              refused. Default: auto */
    uint32_t stripeReset;  /* 0: stripes end with SDNORM (contexts carry over, smaller);
                              1: with SDRST (every stripe decodable on its own);
                              jbigTunedStripeResetParallel (2): with SDRST, and with
                              stripeLines auto a height for decoding in parallel: a
                              one-plane, one-layer image of 1600 rows or more is cut
                              into 8 to 10 runs, the search choosing among such
                              heights for size and even decode work; any other image
                              into runs of at most 512 rows of equal height.
                              Default 0 */
    const uint8_t* palette;/* null, or paletteCount 4-byte entries (red, green, blue, 0) for
                              the pixel values 0 .. paletteCount - 1 of an image of 1 to 8
                              bits, stored in the palette comment (2^P entries, missing ones
                              black). A palette keeps the planes plain. Default null */
    uint32_t paletteCount; /* 1 .. 2^bitsPerPixel when palette is set. Default 0 */
} JbigTunedParams;

/* What an encoding chose. */
typedef struct JbigTunedReport {
    uint32_t bytes;        /* length of the whole stream, header included */
    uint32_t lowTemplate;  /* jbigTunedTemplateThreeLine or jbigTunedTemplateTwoLine */
    uint32_t maxTx;        /* MX written into the header */
    uint32_t stripeLines;  /* L0 written into the header */
    uint32_t stripeCount;  /* stripes per layer */
    uint32_t grayPlanes;   /* 1 when the planes are Gray-coded */
    uint32_t layers;       /* resolution layers coded (D + 1) */
    uint32_t atMoves;      /* ATMOVE segments planned for the lowest layer */
    uint32_t commonTx;     /* the TX used by the most stripes of the lowest layer */
} JbigTunedReport;

/* Fills *params with the defaults listed above. */
JBIG_TUNED_EXPORT void jbigTunedDefaults(JbigTunedParams* params);

/* Encodes an image held in memory into a complete stream.
   pixels: height rows, top row first, `stride` bytes apart; each row holds
   width pixels of bitsPerPixel bits (1 .. 8, 12, 16, 24, 32), most
   significant bit first, packed from bit 7 of the row's first byte; for one
   bit per pixel 1 is black. stride >= ceil(width * bitsPerPixel / 8). The
   image must be at least 8 x 8 pixels, width and height below 65536, and
   bitsPerPixel x ceil(width / 8) at most 65535.
   params: null means jbigTunedDefaults().
   output, length: *length is the capacity of output on entry and the stream's
   length on return. With output null nothing is stored and *length receives
   the length the stream needs (the image is encoded to learn it).
   report: null, or receives the choices made.
   Returns 1; fltErrInvalidParameter (bad argument or parameter, image too
   small or too large, layers above 1); fltErrNoMemory; fltErrWrite when the stream does not
   fit into the capacity: output then holds nothing usable and *length the
   length needed. */
JBIG_TUNED_EXPORT int32_t jbigTunedSaveBuffer(const uint8_t* pixels, uint32_t width, uint32_t height,
                                              uint32_t bitsPerPixel, uint32_t stride,
                                              const JbigTunedParams* params, uint8_t* output,
                                              uint32_t* length, JbigTunedReport* report);

/* As jbigTunedSaveBuffer, writing the stream into the file `path` (created or
   replaced) through the host kernel's file services. Returns 1,
   fltErrInvalidParameter, fltErrNoMemory, fltErrCreate (the file could not be
   created) or fltErrWrite (it could not be written in full; the file is then
   ended after what was written). After a failure the file, when it was
   created, holds no complete stream. */
JBIG_TUNED_EXPORT int32_t jbigTunedSaveFile(const char* path, const uint8_t* pixels, uint32_t width,
                                            uint32_t height, uint32_t bitsPerPixel, uint32_t stride,
                                            const JbigTunedParams* params, JbigTunedReport* report);

/* As jbigTunedSaveFile, on up to `threads` threads (0: one per core; 1:
   jbigTunedSaveFile): the search's scans (planes, both templates, groups of
   AT candidates) run side by side, and a single-layer stream of 2 or more
   planes codes its planes side by side. The choice, the stream and the
   report are those of one thread. */
JBIG_TUNED_EXPORT int32_t jbigTunedSaveFileThreads(const char* path, const uint8_t* pixels, uint32_t width,
                                                   uint32_t height, uint32_t bitsPerPixel, uint32_t stride,
                                                   const JbigTunedParams* params, JbigTunedReport* report,
                                                   uint32_t threads);

/* Turns rows that fltLoadBuffer decoded from a Gray-coded stream (packed
   pixels of bitsPerPixel = 2 .. 8 bits, rows `stride` bytes apart) back into
   the pixel values, in place. Returns 1 or fltErrInvalidParameter. */
JBIG_TUNED_EXPORT int32_t jbigTunedUngray(uint8_t* rows, uint32_t width, uint32_t height,
                                          uint32_t bitsPerPixel, uint32_t stride);

#ifdef __cplusplus
}
#endif

#endif /* JBIG_TUNED_H */
