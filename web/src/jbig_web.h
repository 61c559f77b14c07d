/*
 * jbig_web.h - the browser build's export layer over jbig.h.
 *
 * JavaScript sees only these plain functions and 32-bit or double values:
 * no jbig.h struct is ever read at an offset from JavaScript (size_t and
 * pointers are 4 bytes in wasm32, 8 natively). A handle is the address of a
 * decoder (0: none); addresses are offsets into the module's memory.
 *
 * One decoder is one every-layer decoding (jbig_decoder_create_layers): each
 * layer from 0 up to the delivered one is converted, row by row as its
 * stripes complete, into RGBA pixels (red, green, blue, alpha bytes):
 * bi-level black 0,0,0,255 and white 255,255,255,255; a palette comment's
 * colours; grey for other plane counts up to 16 (the value scaled from its
 * maxval: our private comment's, else 2^planes - 1, to 0 .. 255); 24 planes
 * as RGB, 32 as RGBA (red in the most significant byte); any other count
 * grey from its 8 most significant bits.
 */
#ifndef JBIG_WEB_H
#define JBIG_WEB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keys of jbig_web_info (stream facts once the header is in). The values are
   the order of the table in jbig_web.cpp and of INFO_KEYS in jbig-wasm.js;
   jbig_web_info_key_count() lets JavaScript check that both agree. */
enum {
    JBIG_WEB_WIDTH = 0,        /* full image */
    JBIG_WEB_HEIGHT,           /* full image, as the stream states it now */
    JBIG_WEB_HEADER_HEIGHT,
    JBIG_WEB_PLANES,
    JBIG_WEB_LAYERS,
    JBIG_WEB_HIGHEST_LAYER,    /* D */
    JBIG_WEB_STRIPE_ROWS,      /* L0 */
    JBIG_WEB_STRIPES,
    JBIG_WEB_MAX_TX,
    JBIG_WEB_MAX_TY,
    JBIG_WEB_ORDER,
    JBIG_WEB_OPTIONS,
    JBIG_WEB_PLANE_CODING,     /* jbig_plane_coding of the delivered rows */
    JBIG_WEB_PLANE_SOURCE,     /* jbig_plane_source */
    JBIG_WEB_PALETTE_COUNT,
    JBIG_WEB_MAXVAL,           /* our private comment's maxval, 0 when not given */
    JBIG_WEB_COMMENTS_COMPLETE,
    JBIG_WEB_DELIVERED_LAYER,  /* the deepest layer this decoder delivers */
    JBIG_WEB_KEY_COUNT
};

/* Memory for JavaScript to fill (the bytes to push) and to give back. */
uint32_t jbig_web_alloc(uint32_t size);
void jbig_web_free(uint32_t address);

/* jbig_web_open flags: count the rows of every layer but keep no pixels (a
   check that a file decodes, and the benchmark of the decoding alone). */
#define JBIG_WEB_ROWS_ONLY 1u

/* A decoder that stops at `layer` (0xFFFFFFFF: the full image) and refuses a
   delivered layer of more than max_pixels pixels (0: no limit). 0 when it
   cannot be had. */
uint32_t jbig_web_open(uint32_t layer, double max_pixels, uint32_t flags);
/* jbig_decoder_push of `size` bytes at `address`: a jbig_result. */
int32_t jbig_web_push(uint32_t handle, uint32_t address, uint32_t size);
/* jbig_decoder_finish: a jbig_result. */
int32_t jbig_web_finish(uint32_t handle);
void jbig_web_close(uint32_t handle);

/* 1 once the header is in (and the facts below valid), else 0. */
int32_t jbig_web_ready(uint32_t handle);
uint32_t jbig_web_info(uint32_t handle, uint32_t key);
uint32_t jbig_web_info_key_count(void);
/* The palette comment's entry i as red << 24 | green << 16 | blue << 8. */
uint32_t jbig_web_palette(uint32_t handle, uint32_t index);
/* The source kind of our private comment ("pbm", ...) as up to 4 bytes, the
   first in the lowest byte; 0 when not given. */
uint32_t jbig_web_source_kind(uint32_t handle);

/* Layer d (0 .. DELIVERED_LAYER): its width and height (as the stream states
   them now), the rows delivered so far, and the address of its RGBA pixels
   (4 x width bytes a row, rows delivered so far; 0 before the first row, or
   once released). */
uint32_t jbig_web_layer_width(uint32_t handle, uint32_t layer);
uint32_t jbig_web_layer_height(uint32_t handle, uint32_t layer);
uint32_t jbig_web_layer_rows(uint32_t handle, uint32_t layer);
uint32_t jbig_web_layer_pixels(uint32_t handle, uint32_t layer);
/* Frees a layer's pixels (a viewer that has drawn a higher layer). */
void jbig_web_release_layer(uint32_t handle, uint32_t layer);

/* Area-averaged reduction of RGBA pixels (w x h) to dw x dh (each at most
   its source side, at least 1): every output pixel is the mean of the source
   area it covers, partial pixels weighted by their share; bi-level pages
   come out grey, so thin strokes stay visible. grey 1: the pixels are grey
   (red = green = blue, alpha 255), so one channel is averaged, four times
   faster. 0 on success, -1 for sizes out of range or no memory. */
int32_t jbig_web_reduce(uint32_t src, uint32_t w, uint32_t h, uint32_t dst, uint32_t dw, uint32_t dh,
                        uint32_t grey);

/* jbig_strerror. */
uint32_t jbig_web_strerror(int32_t result);

#ifdef __cplusplus
}
#endif

#endif /* JBIG_WEB_H */
