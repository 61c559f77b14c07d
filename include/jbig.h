/*
 * jbig.h - the JBIG codec library (libjbigcodec.so) for ordinary programs.
 *
 * Reads and writes JBIG (ITU-T T.82) bi-level and multi-plane images: in
 * stripes, optionally in progressive resolution layers, with the adaptive
 * arithmetic coder. The library is self-contained: a program links only
 * libjbigcodec (pkg-config jbigcodec, or CMake target jbigfilter::jbigcodec)
 * and sets nothing up. It shares its codec core with the filter module
 * (jbig_filter.h) and the tuned encoder (jbig_tuned.h).
 *
 * Conventions
 * - Every entry point returns a jbig_result: JBIG_OK (0) or, for the
 *   streaming calls that say so, JBIG_DONE (1) on success; a negative
 *   JBIG_ERR_* code on failure. jbig_strerror() names every code.
 * - Pixels: a row holds `width` pixels of `planes` bits each, packed most
 *   significant bit first from bit 7 of the row's first byte, pixel after
 *   pixel with no gap (a pixel may straddle bytes when planes is not 8, 16,
 *   24 or 32). The packed row is jbig_row_bytes(width, planes) =
 *   ceil(width * planes / 8) bytes; rows lie `stride` bytes apart, and a
 *   stride of 0 means the packed row size. For one plane, 1 is black. For
 *   several planes, the pixel's most significant bit is coded in plane
 *   planes - 1 (plain planes) or, Gray-coded, in plane 0. Bits after the
 *   last pixel of a row are ignored on input and written as 0 on output.
 * - Sizes: 1 x 1 up to 4294967295 x 4294967294 (a height of 0xFFFFFFFF,
 *   JBIG_HEIGHT_UNKNOWN, is a height a NEWLEN marker states later, as the
 *   filter module takes it), 1 to 32 planes, both templates, TX up to 127,
 *   up to 28 resolution layers (as far as the image size allows). What
 *   cannot be allocated (a single working block is at most 4 GiB) fails
 *   with JBIG_ERR_NO_MEMORY, never with a wrapped size; every failed
 *   allocation is reported so, and what the call had obtained is freed.
 * - Limits: every decode is held to the caller's pixel limit
 *   (jbig_decode_options.max_pixels; by default JBIG_DEFAULT_MAX_PIXELS,
 *   2^30 plane pixels, width x height x planes of the delivered layer;
 *   0 for none), checked before any
 *   memory for the image is obtained, so that a service decoding untrusted
 *   uploads is guarded against a header of a few bytes asking for
 *   gigabytes.
 * - Memory: a single-layer stream is decoded and encoded in memory bounded
 *   by a few stripes (rows of a stripe plus two rows above it, per plane;
 *   with VLENGTH the decoder also holds the rows of the latest stripe).
 *   A progressive (multi-layer) stream's decoder holds the layer below the
 *   delivered one whole (and the one below that while it is decoded: every
 *   layer's stripes come before the next layer's) and the delivered layer
 *   as a stripe window; its encoder (with fixed choices and a known height)
 *   codes every layer from stripe windows and holds the coded bytes of the
 *   layers above the lowest until the end. Whole images are held where the
 *   stream's layout asks for them: a multi-plane stream that codes each
 *   plane whole before the next (ORDER with the plane loop outside the
 *   stripe loop), for its delivered layer too; a tuned encoding; a
 *   progressive encoding of an open height. Pull mode keeps the rows not
 *   yet read.
 * - Every object (jbig_decoder, jbig_encoder) is independent: no global
 *   state, no locks; different objects may be used from different threads
 *   at once, one object from one thread at a time.
 * - Callbacks get the caller's `void* user` pointer unchanged; a callback
 *   that returns non-zero stops the call, which returns JBIG_ERR_CALLBACK.
 * - Options structs (jbig_decode_options, jbig_encode_params) begin with a
 *   `size` field, which their *_defaults() call sets to the struct's size in
 *   the header the program was built with. Fields are only ever added at the
 *   end; the library takes a struct of any size it knows (the fields after
 *   the caller's size keep their defaults), so a program built with an older
 *   jbig.h keeps working with a newer library of the same soname. Always fill
 *   a struct with its *_defaults() call before changing fields; a size the
 *   library does not know (0, or larger than its own struct) gives
 *   JBIG_ERR_INVALID_ARGUMENT.
 * - Allocation: every block the library obtains comes from the C allocator, or,
 *   when the options name one (jbig_decode_options.allocator,
 *   jbig_encode_params.allocator), from the caller's allocator: for a
 *   one-call function, every allocation of that call; for a streaming object,
 *   every allocation of its creation, its calls and its destruction.
 */
#ifndef JBIG_H
#define JBIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define JBIG_API __attribute__((visibility("default")))
#else
#define JBIG_API
#endif

/* The project's version (CMakeLists.txt; the configure checks they agree). */
#define JBIG_VERSION_MAJOR 2
#define JBIG_VERSION_MINOR 0
#define JBIG_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch */
#define JBIG_VERSION_NUMBER (JBIG_VERSION_MAJOR * 10000 + JBIG_VERSION_MINOR * 100 + JBIG_VERSION_PATCH)

/* ------------------------------------------------------------------------
 * Result codes
 * ---------------------------------------------------------------------- */
typedef enum jbig_result {
    JBIG_OK = 0,                     /* success */
    JBIG_DONE = 1,                   /* streaming decoder: the image is complete */
    JBIG_ERR_INVALID_ARGUMENT = -1,  /* a null pointer, a value out of range, bad parameters */
    JBIG_ERR_NO_MEMORY = -2,         /* an allocation failed (also: a size that cannot be held) */
    JBIG_ERR_NOT_JBIG = -3,          /* the 20 header bytes are not an acceptable JBIG header */
    JBIG_ERR_UNSUPPORTED = -4,       /* a valid stream or setting this library does not code:
                                        MY not 0, DL not 0, HITOLO or SEQ with several layers,
                                        a private DP table with several layers; the tuned
                                        encoder's limits (see jbig_encode_params) */
    JBIG_ERR_CORRUPT = -5,           /* faulty coded data: unknown marker, data after a
                                        stripe's last row, bad ATMOVE or NEWLEN */
    JBIG_ERR_TRUNCATED = -6,         /* the data ended before the image was complete, or the
                                        height was never stated (VLENGTH without NEWLEN) */
    JBIG_ERR_ABORTED = -7,           /* an ABORT marker ended the stream */
    JBIG_ERR_BUFFER_TOO_SMALL = -8,  /* the caller's buffer cannot hold the result; nothing
                                        was written beyond it */
    JBIG_ERR_CALLBACK = -9,          /* a callback returned non-zero */
    JBIG_ERR_STATE = -10,            /* a call out of order (rows after finish, more rows than
                                        the height, finish before the last row of a known
                                        height, a call after a failure) */
    JBIG_ERR_NEED_MORE = -11,        /* jbig_probe / jbig_decoder_info: fewer than the 20
                                        header bytes so far */
    JBIG_ERR_TOO_LARGE = -12         /* the image to deliver is larger than the caller's pixel
                                        limit (jbig_decode_options.max_pixels) */
} jbig_result;

/* A constant English description of a result code; never null (unknown
   codes give "unknown result code"). */
JBIG_API const char* jbig_strerror(int result);

/* "major.minor.patch" of the library actually loaded, and its number. */
JBIG_API const char* jbig_version(void);
JBIG_API uint32_t jbig_version_number(void);

/* ceil(width * planes / 8): the packed row. 0 when planes is 0 or above 32. */
JBIG_API size_t jbig_row_bytes(uint32_t width, uint32_t planes);

/* ------------------------------------------------------------------------
 * A caller's allocator
 * ---------------------------------------------------------------------- */

/* Memory functions the library calls instead of the C allocator (as zstd's
   ZSTD_customMem and libspng's spng_alloc). malloc_fn returns at least
   `size` bytes aligned for any type, or null (the call then fails with
   JBIG_ERR_NO_MEMORY and gives back what it had obtained); size is never 0.
   realloc_fn, which may be null (the library then obtains a new block and
   copies), returns the block grown or shrunk to `size` bytes with its
   contents kept, or null, leaving the block as it was. free_fn is given only
   blocks from these functions, never null. Each gets `user` unchanged. The
   functions are called on the thread that calls the library, one call at a
   time per object. The struct is copied: it need not outlive the call that
   takes it. */
typedef struct jbig_allocator {
    void* (*malloc_fn)(void* user, size_t size);
    void* (*realloc_fn)(void* user, void* block, size_t size);
    void (*free_fn)(void* user, void* block);
    void* user;
} jbig_allocator;

/* ------------------------------------------------------------------------
 * Stream information
 * ---------------------------------------------------------------------- */

/* Header OPTIONS bits (jbig_info.options, jbig_encode_params.options). */
enum {
    JBIG_OPT_LRLTWO = 0x40,   /* two-line template at the lowest layer */
    JBIG_OPT_VLENGTH = 0x20,  /* the height may be lowered by a NEWLEN marker */
    JBIG_OPT_TPDON = 0x10,    /* typical prediction, differential layers */
    JBIG_OPT_TPBON = 0x08,    /* typical prediction, lowest layer */
    JBIG_OPT_DPON = 0x04,     /* deterministic prediction, differential layers */
    JBIG_OPT_DPPRIV = 0x02,   /* a private deterministic-prediction table */
    JBIG_OPT_DPLAST = 0x01    /* ... the one of the previous image */
};

/* How the pixels of 2 or more planes are spread over the planes. */
typedef enum jbig_plane_coding {
    JBIG_PLANES_AUTO = -1,    /* decoding: from the stream (see jbig_info.plane_coding);
                                 tuned encoding: whichever codes smaller */
    JBIG_PLANES_PLAIN = 0,    /* plane planes - 1 holds the most significant bit */
    JBIG_PLANES_GRAY = 1      /* Gray-coded values, plane 0 holds the most significant bit */
} jbig_plane_coding;

/* Where jbig_info.plane_coding came from. */
typedef enum jbig_plane_source {
    JBIG_PLANE_SOURCE_RULE = 0,     /* no comment says: 2 to 8 planes without a palette
                                       comment are Gray-coded, everything else plain (the
                                       filter module's rule) */
    JBIG_PLANE_SOURCE_META = 1,     /* our private comment ("planes=plain" / "planes=gray") */
    JBIG_PLANE_SOURCE_PALETTE = 2   /* a palette comment: plain */
} jbig_plane_source;

/* Height of a stream whose height comes later (VLENGTH, no NEWLEN seen yet);
   also what jbig_encoder_create takes for "height not known yet". */
#define JBIG_HEIGHT_UNKNOWN 0xFFFFFFFFu

typedef struct jbig_info {
    uint32_t width;           /* of the full image (the highest layer) */
    uint32_t height;          /* of the full image; after a NEWLEN found in the bytes given,
                                 the height it states; JBIG_HEIGHT_UNKNOWN when the header
                                 leaves it open and no NEWLEN was found */
    uint32_t header_height;   /* YD as the header states it */
    uint32_t planes;          /* P, 1 .. 255 (this library decodes 1 .. 32) */
    uint32_t layers;          /* resolution layers in the stream: D - DL + 1 */
    uint32_t lowest_layer;    /* DL (this library decodes only DL = 0) */
    uint32_t highest_layer;   /* D */
    uint32_t stripe_rows;     /* L0: rows per stripe at the lowest layer */
    uint32_t stripes;         /* stripes per layer; 0 while the height is unknown */
    uint32_t max_tx;          /* MX, 0 .. 127 */
    uint32_t max_ty;          /* MY */
    uint32_t order;           /* ORDER bits: HITOLO 8, SEQ 4, ILEAVE 2, SMID 1 */
    uint32_t options;         /* OPTIONS bits (JBIG_OPT_*) */
    int32_t plane_coding;     /* JBIG_PLANES_PLAIN or JBIG_PLANES_GRAY (1 plane: PLAIN) */
    int32_t plane_source;     /* jbig_plane_source */
    uint32_t palette_count;   /* entries of a palette comment (0: none found), at most 256 */
    uint32_t palette_flags;   /* the palette comment's flag byte */
    uint8_t palette[256][4];  /* red, green, blue, 0 for pixel values 0 .. palette_count - 1 */
    uint32_t maxval;          /* our private comment: source maxval (0: not given) */
    char source_kind[4];      /* our private comment: "pbm", "pgm", "ppm", "pam" or "" */
    uint32_t comments_complete; /* 1 when every comment right after the header lay within
                                   the bytes given, so the comment fields above are final */
} jbig_info;

/* Reads what the first `size` bytes of a stream tell: the 20-byte header and
   the COMMENT segments right after it (palette comment, our private comment)
   as far as they lie within the bytes; the height from a NEWLEN marker when
   the header says VLENGTH and a NEWLEN lies within the bytes (pass the
   whole stream to be sure to find it), as jbig_decode_size takes it for the
   full image: not one after the image's last stripe (a decode never reads
   it), nor one that would cut rows already delivered by then (the header's
   height stays; jbig_decode_size calls such a stream corrupt).
   Returns JBIG_OK, JBIG_ERR_INVALID_ARGUMENT (null data or info),
   JBIG_ERR_NEED_MORE (fewer than 20 bytes), JBIG_ERR_NOT_JBIG. */
JBIG_API int jbig_probe(const void* data, size_t size, jbig_info* info);

/* What our private comment says beyond jbig_info's fields. The struct may
   grow at its end: set `size` to sizeof(jbig_comment_facts) before the call
   (the library fills the fields that size covers). */
typedef struct jbig_comment_facts {
    uint32_t size;   /* sizeof(jbig_comment_facts), set by the caller */
    double x_dpi;    /* resolution across, dots per inch ("dpi=X,Y"); 0: not given */
    double y_dpi;    /* resolution down; 0: not given */
    uint32_t alpha;  /* 1: grey planes followed by as many alpha planes ("alpha=1"):
                        a pixel value of P bits is grey << (P / 2) | alpha */
} jbig_comment_facts;

/* Reads our private comment among the COMMENT segments right after the
   header, within the first `size` bytes. Fields it does not find are 0.
   Returns JBIG_OK, JBIG_ERR_INVALID_ARGUMENT (null data or facts, a size
   field of 0 or above the library's struct), JBIG_ERR_NEED_MORE (fewer than
   20 bytes), JBIG_ERR_NOT_JBIG. */
JBIG_API int jbig_probe_comment(const void* data, size_t size, jbig_comment_facts* facts);

/* Width and height of resolution layer `layer` (0 = lowest .. highest_layer)
   of the stream `info` describes (each halving rounds up). Returns JBIG_OK or
   JBIG_ERR_INVALID_ARGUMENT (null pointer, layer above highest_layer). */
JBIG_API int jbig_layer_size(const jbig_info* info, uint32_t layer, uint32_t* width, uint32_t* height);

/* How a decode of this whole stream with threads (jbig_decode_options.threads)
   can split it, as `jbig info` reports it. *runs receives the runs of stripes
   between SDRST markers that the decoder takes side by side: for a
   single-layer stream 1 + the SDRST stripe ends inside the image counted
   per plane (the planes' stripes go in step; an SDRST that ends the image's
   last stripe starts no run), as far as the bytes reach and up to a NEWLEN,
   ABORT or unknown marker (from there one decoder reads on); for a
   progressive stream the most runs of one layer (jbig_layer_stripe_runs:
   the layers are decoded one after the other, each layer's runs side by
   side), 0 where the decoder takes its stripes in order only (stripes not
   layer by layer for each plane). *in_parallel (may be null) receives 1
   when such a decode gains from threads: two runs or more, or 2 to 32
   planes; else 0. Returns JBIG_OK, JBIG_ERR_INVALID_ARGUMENT (null data or
   runs), JBIG_ERR_NEED_MORE (fewer than 20 bytes), JBIG_ERR_NOT_JBIG. */
JBIG_API int jbig_stripe_runs(const void* data, size_t size, uint64_t* runs, int* in_parallel);

/* The runs of layer `layer` (0 .. highest_layer) of the whole stream that a
   decode with threads takes side by side once the layer below is complete:
   1 + the layer's SDRST stripe ends other than its last stripe's (which ends
   a run whatever its marker) counted per plane, as far as the bytes reach
   and up to a NEWLEN, ABORT or unknown marker; 0 where the decoder takes
   the stripes in order only. For a single-layer stream, layer 0 gives
   jbig_stripe_runs's count. Returns JBIG_OK, JBIG_ERR_INVALID_ARGUMENT (null
   data or runs, layer above highest_layer), JBIG_ERR_NEED_MORE,
   JBIG_ERR_NOT_JBIG. */
JBIG_API int jbig_layer_stripe_runs(const void* data, size_t size, uint32_t layer, uint64_t* runs);

/* ------------------------------------------------------------------------
 * Decoding
 * ---------------------------------------------------------------------- */

/* jbig_decode_options.layer: the highest layer (the full image). */
#define JBIG_LAYER_FULL 0xFFFFFFFFu

/* jbig_decode_options.max_pixels set by jbig_decode_defaults: 2^30 plane
   pixels (a 32768 x 32768 bi-level page, a 16384 x 8192 8-bit grey image, a
   6688 x 6688 RGB one), enough for an A3 page scanned at 1200 dpi and a
   guard for a service that decodes what users upload, as libpng's user
   limits are: a stream of a few bytes can state a header of 4294967295 x
   4294967294 pixels. A program that decodes trusted files of any size sets
   max_pixels to 0. */
#define JBIG_DEFAULT_MAX_PIXELS 1073741824u

typedef struct jbig_decode_options {
    uint32_t size;         /* sizeof(jbig_decode_options), set by jbig_decode_defaults */
    uint32_t layer;        /* layer to deliver: JBIG_LAYER_FULL or 0 .. highest_layer
                              (a larger value gives JBIG_ERR_INVALID_ARGUMENT) */
    uint32_t max_width;    /* with max_height: when either is non-zero, the highest layer */
    uint32_t max_height;   /* no wider than max_width (0: any) and no higher than max_height
                              (0: any), layer 0 at the least, and not above `layer`; the
                              height is the header's on every path (jbig_decode_size,
                              jbig_decode, the streaming decoder, which picks the layer
                              before a NEWLEN can come): a NEWLEN that lowers it leaves
                              the layer as it was and lowers the layer's height */
    int32_t plane_coding;  /* JBIG_PLANES_AUTO (as jbig_info.plane_coding), or force
                              JBIG_PLANES_PLAIN / JBIG_PLANES_GRAY for 2 or more planes */
    uint64_t max_pixels;   /* (since 2.0) pixel limit: width x height x planes of the
                              delivered layer (every plane is decoded: the planes count,
                              as the work does) above this fails with
                              JBIG_ERR_TOO_LARGE before anything is allocated for the
                              image; 0: no limit. The layer is chosen first (layer,
                              max_width, max_height), then held to the limit. A height
                              left open (VLENGTH, no NEWLEN yet) is held to it as rows
                              arrive: what the decoder holds before it can deliver a
                              row counts at the header (one stripe of the delivered
                              layer, or the whole layer of a progressive stream), and
                              the decode fails instead of delivering the row that
                              would take width x rows x planes past the limit (the
                              rows before it stay delivered). Default
                              JBIG_DEFAULT_MAX_PIXELS. */
    const jbig_allocator* allocator; /* null (default): the C allocator; else every
                              allocation of the call, or of the decoder from its
                              creation to its destruction, comes from it (the struct
                              is copied) */
    uint32_t* rows_delivered; /* null (default), or jbig_decode stores here
                              how many rows of the delivered layer it wrote to out,
                              rows 0 .. n - 1, on every return once decoding began
                              (0 before): on JBIG_ERR_TRUNCATED, JBIG_ERR_ABORTED and
                              JBIG_ERR_CORRUPT they are the rows decoded before the
                              stream ended or the fault, the rest of out untouched.
                              The streaming decoder does not use it (its rows reach
                              the caller one by one). */
    uint32_t threads;      /* threads a decode may use: 1 (the default) decodes on the
                              calling thread alone; 0 one per core the process may run
                              on; N at most N. Streams of 2 or more planes gain: each
                              plane's stripes are decoded on a thread of their own
                              (every ORDER; a stream pushed in pieces as far as its
                              bytes reach), and the planes are merged into rows after
                              them. Single-layer streams whose stripes end with SDRST
                              (jbig_encode_params.parallel) gain too: the runs of
                              stripes between SDRST markers are decoded side by side
                              (one-plane streams on every thread; with planes, the
                              threads beyond one per plane), as far as the bytes in
                              hand reach (a streaming decode waits for a run per
                              thread before it decodes them). Rows, results and row
                              order are those of a single-threaded decode; row
                              callbacks are made on the calling thread. */
} jbig_decode_options;

/* Fills *options with: its size, the full image, no size limit in width or
   height, a pixel limit of JBIG_DEFAULT_MAX_PIXELS, plane coding from the
   stream, the C allocator. (The struct grew by max_pixels in 2.0, before it
   had a size field, so the library's soname went from libjbigcodec.so.1 to
   libjbigcodec.so.2; fields added from now on keep the soname.) */
JBIG_API void jbig_decode_defaults(jbig_decode_options* options);

/* What a decode delivers (or will deliver). */
typedef struct jbig_image {
    uint32_t width;        /* of the delivered layer */
    uint32_t height;
    uint32_t planes;       /* bits per pixel of the rows */
    uint32_t layer;        /* the delivered layer, 0 .. highest_layer */
    size_t row_bytes;      /* jbig_row_bytes(width, planes) */
    int32_t plane_coding;  /* how the planes were merged: PLAIN or GRAY */
} jbig_image;

/* Size of the image jbig_decode would deliver from this whole stream with
   these options (null: defaults), found from the header, the leading comments
   and, for a height left open, a NEWLEN in the stream. The buffer jbig_decode
   needs is (height - 1) * stride + row_bytes bytes.
   Returns JBIG_OK, JBIG_ERR_INVALID_ARGUMENT, JBIG_ERR_NEED_MORE,
   JBIG_ERR_NOT_JBIG, JBIG_ERR_UNSUPPORTED, JBIG_ERR_TRUNCATED (the height is
   left open and the stream states none), JBIG_ERR_TOO_LARGE (*image still
   receives the size, to say what the stream asks for), or JBIG_ERR_CORRUPT:
   a NEWLEN comes after rows a streaming decode has delivered by then and
   would cut them; it is not taken, and *image receives the size with the
   header's height (none for an open one), in which jbig_decode delivers the
   rows before it, as the streaming decoder does, then fails alike. */
JBIG_API int jbig_decode_size(const void* data, size_t size, const jbig_decode_options* options,
                              jbig_image* image);

/* Decodes a whole stream held in memory into the caller's buffer: row n of
   the delivered layer at out + n * stride (stride 0: row_bytes; else at least
   row_bytes). out_size is the buffer's size and is checked before anything is
   written: it must be at least (height - 1) * stride + row_bytes.
   image: null, or receives what was delivered (also on JBIG_ERR_BUFFER_TOO_SMALL,
   to tell the size needed, and on JBIG_ERR_TOO_LARGE).
   Returns JBIG_OK; JBIG_ERR_INVALID_ARGUMENT (null data or out, a stride below
   row_bytes, bad options); JBIG_ERR_BUFFER_TOO_SMALL (nothing written);
   JBIG_ERR_NEED_MORE, JBIG_ERR_NOT_JBIG, JBIG_ERR_UNSUPPORTED,
   JBIG_ERR_TOO_LARGE (nothing allocated, nothing written), JBIG_ERR_NO_MEMORY;
   JBIG_ERR_CORRUPT, JBIG_ERR_TRUNCATED or JBIG_ERR_ABORTED (rows not reached
   are left as they were; the rows decoded are in out, and
   options->rows_delivered says how many). */
JBIG_API int jbig_decode(const void* data, size_t size, const jbig_decode_options* options, void* out,
                         size_t out_size, size_t stride, jbig_image* image);

/* The streaming decoder. */
typedef struct jbig_decoder jbig_decoder;

/* Called for every row of the delivered layer, top to bottom, as soon as its
   stripe is complete (with VLENGTH, once the next segment shows that no
   NEWLEN cuts the stripe). `pixels` holds row_bytes bytes and is valid only
   during the call. Return 0 to go on, non-zero to stop (the push returns
   JBIG_ERR_CALLBACK and the decoder takes no more bytes). */
typedef int (*jbig_row_fn)(void* user, uint32_t row, const uint8_t* pixels, size_t row_bytes);

/* Creates a decoder. options: null for the defaults. row_fn: null for pull
   mode (rows are kept until jbig_decoder_read_rows takes them; memory grows
   with the rows not yet taken). Returns JBIG_OK (*decoder set),
   JBIG_ERR_INVALID_ARGUMENT (null decoder pointer, bad options) or
   JBIG_ERR_NO_MEMORY (*decoder set to null). */
JBIG_API int jbig_decoder_create(jbig_decoder** decoder, const jbig_decode_options* options, jbig_row_fn row_fn,
                                 void* user);

/* Every-layer mode: one decoding that hands out each resolution layer from
   layer 0 up to the delivered one (options->layer, max_width and max_height
   choose it as for jbig_decoder_create), for a viewer that draws a coarse
   page first and the detail as it arrives. row_fn receives every row of
   every such layer, each row of a layer once, top to bottom, as soon as its
   stripe is complete (`layer`: 0 = the lowest; `row` counts within the
   layer; row_bytes = jbig_row_bytes of that layer's width; pixels valid only
   during the call). This library decodes the orders with the layer loop
   outside the stripe loop, so every row of layer d comes before the first
   of layer d + 1; a layer is complete with its row height - 1
   (jbig_layer_size). With VLENGTH a layer's latest stripe is held back until
   a later stripe of that layer or a row of a higher layer shows that no
   NEWLEN cuts it, or until the stream ends. The rows of each layer are the
   ones a decode with options->layer set to that layer delivers. The decoder
   holds the layers below the delivered one whole while the next layer
   reads them (with the plane loop outermost and several planes, to the
   end) and nothing more; a single-layer
   stream gives layer 0 alone. The pixel limit applies to the delivered
   layer. Push, finish, info and destroy work as for any decoder;
   jbig_decoder_read_rows returns JBIG_ERR_STATE.
   Returns JBIG_OK (*decoder set), JBIG_ERR_INVALID_ARGUMENT (null decoder
   pointer or row_fn, bad options) or JBIG_ERR_NO_MEMORY (*decoder set to
   null). */
typedef int (*jbig_layer_row_fn)(void* user, uint32_t layer, uint32_t row, const uint8_t* pixels,
                                 size_t row_bytes);
JBIG_API int jbig_decoder_create_layers(jbig_decoder** decoder, const jbig_decode_options* options,
                                        jbig_layer_row_fn row_fn, void* user);

/* Pushes the next `size` bytes of the stream, any number at a time (0 is
   allowed). consumed: null, or receives how many were taken: all of them,
   except once the image is complete (bytes after the end are not taken).
   Returns JBIG_OK (more wanted), JBIG_DONE (the image is complete: every row
   was delivered), or an error: JBIG_ERR_INVALID_ARGUMENT, JBIG_ERR_NOT_JBIG,
   JBIG_ERR_UNSUPPORTED, JBIG_ERR_TOO_LARGE (the delivered layer, or with an
   open height the rows so far, pass options->max_pixels; rows delivered
   before stay delivered), JBIG_ERR_NO_MEMORY, JBIG_ERR_CORRUPT,
   JBIG_ERR_ABORTED, JBIG_ERR_CALLBACK. After an error every call but
   jbig_decoder_info (when the header was read), jbig_decoder_read_rows and
   jbig_decoder_destroy returns JBIG_ERR_STATE. */
JBIG_API int jbig_decoder_push(jbig_decoder* decoder, const void* data, size_t size, size_t* consumed);

/* Stream information and the image to be delivered, once the 20 header
   bytes are in (the comment fields and the plane coding are final once
   info->comments_complete is 1, and always once a row was delivered). Either
   pointer may be null. The height is JBIG_HEIGHT_UNKNOWN until a NEWLEN
   states it. Returns JBIG_OK, JBIG_ERR_INVALID_ARGUMENT, or
   JBIG_ERR_NEED_MORE (no header yet, or a header that was refused; a header
   refused only for the pixel limit is kept, so that the caller can tell the
   size it asked for). */
JBIG_API int jbig_decoder_info(const jbig_decoder* decoder, jbig_info* info, jbig_image* image);

/* Pull mode: copies up to max_rows of the rows delivered and not yet taken
   into out (row i at out + i * stride; stride 0: row_bytes; out_size checked
   for the rows copied) and frees them. *rows receives the count copied, and
   first_row (may be null) the number of the first of them.
   Returns JBIG_OK (also with 0 rows), JBIG_ERR_INVALID_ARGUMENT,
   JBIG_ERR_STATE (a decoder with a row callback). */
JBIG_API int jbig_decoder_read_rows(jbig_decoder* decoder, void* out, size_t out_size, size_t stride,
                                    uint32_t max_rows, uint32_t* rows, uint32_t* first_row);

/* Says the stream has ended: delivers the last held rows of a VLENGTH stream
   that gave no NEWLEN after its last stripe. Returns JBIG_OK (the image is
   complete), JBIG_ERR_TRUNCATED (it is not: the rows delivered stay
   delivered), JBIG_ERR_NEED_MORE (not even a header), JBIG_ERR_CALLBACK, or
   the error that stopped the decoder before. */
JBIG_API int jbig_decoder_finish(jbig_decoder* decoder);

/* Frees the decoder and every row it holds; null is allowed. */
JBIG_API void jbig_decoder_destroy(jbig_decoder* decoder);

/* ------------------------------------------------------------------------
 * Encoding
 * ---------------------------------------------------------------------- */

/* jbig_encode_params.template_lines */
enum { JBIG_TEMPLATE_AUTO = -1, JBIG_TEMPLATE_THREE_LINE = 3, JBIG_TEMPLATE_TWO_LINE = 2 };
/* jbig_encode_params.at_offset besides a fixed TX */
enum { JBIG_AT_SEARCH = -1, JBIG_AT_STATISTICS = -2 };
/* jbig_encode_params.stripe_rows: the module's rule (fixed choices) or a size
   search (tuned encoding) */
enum { JBIG_STRIPE_ROWS_AUTO = 0 };

/* Coding choices. Start from jbig_encode_defaults() (the filter module's
   fixed choices: every size, layers, streaming) or jbig_encode_tuned_defaults()
   (the tuned encoder's search for small output) and change what you need.
   A record with any of JBIG_TEMPLATE_AUTO, JBIG_AT_SEARCH or JBIG_PLANES_AUTO
   is a tuned encoding (its stripe_rows 0 then picks L0 for size): it needs
   the whole image, takes images of 8 x 8 to 65535 x 65535 pixels of 1 to 8,
   12, 16, 24 or 32 planes and up to 28 layers (the search then chooses for
   the lowest layer), and gives JBIG_ERR_UNSUPPORTED outside that. Every
   other record codes any size, 1 to 32 planes and up to 28 layers. With
   differential layers every encoding clears JBIG_OPT_DPON (as the filter
   module and the program do). */
typedef struct jbig_encode_params {
    uint32_t size;          /* sizeof(jbig_encode_params), set by the *_defaults calls */
    int32_t template_lines; /* JBIG_TEMPLATE_THREE_LINE, _TWO_LINE, or _AUTO (tuned) */
    uint32_t max_tx;        /* MX, 0 .. 127: farthest TX of the adaptive template pixel */
    int32_t at_offset;      /* JBIG_AT_STATISTICS (the module's rule), JBIG_AT_SEARCH (tuned),
                               or a fixed TX: 0, or 3 .. max_tx (two-line: 5 .. max_tx) */
    uint32_t stripe_rows;   /* L0, rows per stripe at the lowest layer: 1 .. 0xFFFFFFFF
                               (more than the lowest layer's height: one stripe), or
                               JBIG_STRIPE_ROWS_AUTO: the module's rule (a 35th of the
                               height within 3 .. 32; 32 while the height is open), or
                               for a tuned encoding its choice for size */
    uint32_t options;       /* any of JBIG_OPT_TPBON, JBIG_OPT_TPDON, JBIG_OPT_DPON (DPON
                               is written only without differential layers) */
    uint32_t layers;        /* resolution layers, 1 .. 28 (0 counts as 1); each layer below
                               the full image halves both sides (rounding up). Lowered,
                               as the filter module does, while the image's smaller side
                               is below 2^(layers + 3) */
    int32_t plane_coding;   /* JBIG_PLANES_PLAIN, _GRAY (2 .. 32 planes) or _AUTO (tuned) */
    uint32_t stripe_reset;  /* 0: stripes end with SDNORM; 1: with SDRST (each stripe
                               decodable on its own) */
    const uint8_t* palette; /* null, or palette_count entries (red, green, blue, 0) for
                               pixel values 0 .. palette_count - 1, written as a palette
                               comment (images of 1 to 8 planes, plain planes only) */
    uint32_t palette_count; /* 1 .. 2^planes when palette is set */
    uint32_t meta_comment;  /* 1: write our private comment with the plane coding (2 or
                               more planes), so that every reader of ours merges the
                               planes right, and with maxval and source_kind when given;
                               0: none. Plain streams of 2 to 8 planes without a palette
                               always get a grey-ramp palette comment, which the filter
                               module needs to merge them plainly. */
    uint32_t maxval;        /* for our private comment: the source's maxval, 1 .. 65535,
                               or 0 (not given) */
    char source_kind[4];    /* for our private comment: "pbm", "pgm", "ppm", "pam", or ""
                               (not given) */
    const jbig_allocator* allocator; /* null (default): the C allocator; else every
                               allocation of the call, or of the encoder from its
                               creation to its destruction, comes from it (the struct
                               is copied); jbig_encode's *out then comes from it too */
    uint32_t threads;       /* threads an encode may use: 1 (the default) codes on the
                               calling thread alone; 0 one per core the process may run
                               on; N at most N. Images of 2 or more planes code their
                               planes' stripes side by side, and encodes whose stripes
                               end with SDRST (stripe_reset, parallel) runs of stripes
                               as well (progressive ones each run through every layer);
                               a tuned encoding also runs its
                               search's scans side by side (any plane count); the bytes
                               are those of a single-threaded encode, and write
                               callbacks are made on the calling thread. */
    double x_dpi;           /* for our private comment: resolution across, dots per inch
                               (above 0, at most 10^6; kept to 3 decimals), or 0 (not given:
                               then y_dpi must be 0 too) */
    double y_dpi;           /* resolution down, as x_dpi */
    uint32_t alpha;         /* 1: the image is grey and alpha, the first planes / 2 bits of
                               each pixel value grey and the rest alpha (an even plane
                               count), said in our private comment; 0: none */
    uint32_t parallel;      /* 1: a stream that decodes in parallel: every stripe ends
                               with SDRST (so the stripes after it stand alone, and any
                               decoder still reads the stream) and, with stripe_rows
                               JBIG_STRIPE_ROWS_AUTO, the stripe height splits the
                               lowest layer into runs: a one-plane, one-layer image of
                               a known height of 1600 rows or more into 8 to 10 runs
                               whose height the encoder chooses from the image's rows
                               (even decode work on 8 threads, stripe ends where they
                               cost few bytes: a 300 dpi A4 page gets 8 runs of 478
                               rows, 1.2 % larger than the defaults' stream), so the
                               encoder holds such an image's rows and codes them at
                               the end; any other image into runs of at most 512 rows
                               of equal height (with layers: the lowest layer's rows,
                               and every stripe of every layer ends with SDRST). About
                               0.1 to 2 % of bytes against the defaults on pages;
                               with a tuned encoding the search
                               keeps that stripe height and SDRST. Our decoder then
                               decodes the runs side by side
                               (jbig_decode_options.threads). 0 (the default): as
                               stripe_reset and stripe_rows say. */
} jbig_encode_params;

/* Its size and the module's fixed choices: three-line template, MX 8 with the
   statistics rule, the module's stripe height, TPBON + TPDON + DPON, one
   layer, plain planes, SDNORM, no palette, our private comment on, the C
   allocator. */
JBIG_API void jbig_encode_defaults(jbig_encode_params* params);
/* The tuned encoder's defaults: template auto, MX 16, AT search, stripe height
   auto, TPBON + TPDON + DPON, one layer, plane coding auto, SDNORM, no
   palette, our private comment on. */
JBIG_API void jbig_encode_tuned_defaults(jbig_encode_params* params);

/* Encodes an image held in memory (rows `stride` bytes apart, stride 0 =
   packed) into a new buffer: *out receives it (free it with jbig_free, or,
   when params->allocator is set, with that allocator's free_fn) and
   *out_size its length. params: null for jbig_encode_defaults().
   Returns JBIG_OK; JBIG_ERR_INVALID_ARGUMENT (null pointer, size 0, planes
   outside 1 .. 32, stride below the row, bad params); JBIG_ERR_UNSUPPORTED
   (a tuned encoding outside its limits); JBIG_ERR_NO_MEMORY. On failure *out
   is null and *out_size 0. */
JBIG_API int jbig_encode(const void* pixels, size_t stride, uint32_t width, uint32_t height, uint32_t planes,
                         const jbig_encode_params* params, void** out, size_t* out_size);

/* As jbig_encode, into the caller's buffer of `capacity` bytes. *written
   receives the stream's length; when it does not fit, the result is
   JBIG_ERR_BUFFER_TOO_SMALL, nothing is stored beyond capacity, the buffer
   holds no usable stream and *written is the length needed. */
JBIG_API int jbig_encode_to(const void* pixels, size_t stride, uint32_t width, uint32_t height, uint32_t planes,
                            const jbig_encode_params* params, void* out, size_t capacity, size_t* written);

/* Frees a buffer from jbig_encode made with the C allocator (no
   params->allocator); null is allowed. */
JBIG_API void jbig_free(void* buffer);

/* The streaming encoder. */
typedef struct jbig_encoder jbig_encoder;

/* Receives the next `size` bytes of the stream, in order. Return 0 to go on,
   non-zero to stop (the call returns JBIG_ERR_CALLBACK; the stream is then
   incomplete and the encoder takes no more rows). */
typedef int (*jbig_write_fn)(void* user, const void* bytes, size_t size);

/* Creates an encoder for an image of width x height pixels of `planes` bits;
   height may be JBIG_HEIGHT_UNKNOWN: the header then says VLENGTH with an
   open height and jbig_encoder_finish writes a NEWLEN marker with the number
   of rows pushed. params: null for jbig_encode_defaults(). A single-layer
   encoding with fixed choices writes the header at once and every stripe as
   soon as its rows are in; a multi-layer encoding with fixed choices writes
   the header and the lowest layer as the rows come in and the higher
   layers at jbig_encoder_finish; a tuned encoding, a multi-layer one of
   an open height, or the parallel preset of an image whose stripe height
   comes from its rows (see parallel), keeps the rows and writes the whole
   stream at jbig_encoder_finish.
   Returns JBIG_OK (*encoder set), JBIG_ERR_INVALID_ARGUMENT,
   JBIG_ERR_UNSUPPORTED, JBIG_ERR_NO_MEMORY, JBIG_ERR_CALLBACK (the header
   could not be written). *encoder is null on failure. */
JBIG_API int jbig_encoder_create(jbig_encoder** encoder, uint32_t width, uint32_t height, uint32_t planes,
                                 const jbig_encode_params* params, jbig_write_fn write_fn, void* user);

/* Pushes the next `count` rows (any number, 0 allowed), `stride` bytes apart
   (0: packed). Returns JBIG_OK, JBIG_ERR_INVALID_ARGUMENT, JBIG_ERR_STATE
   (more rows than a known height; after finish or a failure),
   JBIG_ERR_NO_MEMORY, JBIG_ERR_CALLBACK. */
JBIG_API int jbig_encoder_push_rows(jbig_encoder* encoder, const void* rows, size_t stride, uint32_t count);

/* Ends the image: codes what is left and, for an unknown height, writes the
   NEWLEN marker. Returns JBIG_OK; JBIG_ERR_STATE (fewer rows than a known
   height, no row at all, a second finish, after a failure);
   JBIG_ERR_NO_MEMORY, JBIG_ERR_CALLBACK, JBIG_ERR_UNSUPPORTED (tuned limits). */
JBIG_API int jbig_encoder_finish(jbig_encoder* encoder);

/* Frees the encoder; null is allowed. A stream not finished stays incomplete. */
JBIG_API void jbig_encoder_destroy(jbig_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* JBIG_H */
