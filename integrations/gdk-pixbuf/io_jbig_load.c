/* Loading JBIG images into pixbufs, whole or in any chunks, through the
 * library's streaming decoder.
 *
 * Once the 20 header bytes are in, the size request (size_func) picks the
 * layer to deliver: the smallest resolution layer at least as large as the
 * size asked for. The decoder is told that layer, so it reads the stream only
 * up to the end of that layer's data and decodes nothing above it; gdk-pixbuf
 * scales the result to the size asked for. The pixbuf is made and announced
 * (prepared_func) as soon as the header passed the decoder's checks and its
 * leading comments (palette, our private comment) are read, and rows
 * are announced (updated_func) as their stripes complete. The decoder hands
 * out every layer up to the delivered one (every-layer mode): a progressive
 * page shows its lowest layer first, scaled up into the pixbuf, and each
 * higher layer then refines it.
 *
 * A stream whose height a NEWLEN marker may still lower (VLENGTH) cannot
 * announce a pixbuf of its final size before its end: its rows are collected
 * and the pixbuf is announced at the end, at the full resolution (the size
 * request is then answered by gdk-pixbuf's scaling alone).
 *
 * On a fault the rows decoded before it stay in the pixbuf (rows not reached
 * are white, or transparent with alpha) and the GError carries the library's
 * message with the row count.
 */
#include <stdio.h>
#include <string.h>

#include "io_jbig.h"

enum { HEADER_BYTES = 20 };

typedef struct IoJbigLoad {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;

    guint8 header[HEADER_BYTES];
    guint32 header_bytes;
    gboolean started;     /* the decoder has the header */
    gboolean size_only;   /* the caller asked for the size alone */
    gboolean done;
    int failure;          /* JBIG_OK, or what stopped the load */
    int own_failure;      /* a fault of ours inside the row callback */
    gchar* failure_detail;

    jbig_decoder* decoder;
    jbig_info info;
    guint32 layer;         /* delivered */
    guint32 width;         /* of the delivered layer */
    guint32 height;        /* JBIG_HEIGHT_UNKNOWN while a NEWLEN may state it */
    guint32 channels;
    gboolean colours_ready;  /* the leading comments were read: colours, alpha, dpi */
    jbig_comment_facts facts;
    guint8* prefix;          /* the stream's first bytes, until its comments are read */
    gsize prefix_size;
    IoJbigColours colours;
    guint32 rows_done;

    GdkPixbuf* pixbuf;     /* announced, or made at the end (held rows) */
    gboolean hold_rows;    /* VLENGTH: rows go to `held` until the end */
    guint8* held;
    gsize held_size;
    gsize held_capacity;
    guint32 dirty_first;   /* rows written since the last update */
    guint32 dirty_end;
} IoJbigLoad;

static GdkPixbufError pixbuf_error_code(int result) {
    switch (result) {
    case JBIG_ERR_NO_MEMORY:
    case JBIG_ERR_TOO_LARGE: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case JBIG_ERR_UNSUPPORTED: return GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION;
    case JBIG_ERR_NOT_JBIG:
    case JBIG_ERR_CORRUPT:
    case JBIG_ERR_TRUNCATED:
    case JBIG_ERR_ABORTED: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    default: return GDK_PIXBUF_ERROR_FAILED;
    }
}

void io_jbig_set_error(GError** error, int result, const char* detail) {
    if (error == NULL || *error != NULL) return;
    if (detail != NULL && *detail != '\0')
        g_set_error(error, GDK_PIXBUF_ERROR, pixbuf_error_code(result), "JBIG: %s (%s)", jbig_strerror(result),
                    detail);
    else
        g_set_error(error, GDK_PIXBUF_ERROR, pixbuf_error_code(result), "JBIG: %s", jbig_strerror(result));
}

/* ---- the pixbuf ---- */

static GdkPixbuf* new_pixbuf(guint32 width, guint32 height, guint32 channels) {
    if (width == 0 || height == 0 || width > G_MAXINT / 4 || height > G_MAXINT) return NULL;
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, channels == 4, 8, (int)width, (int)height);
    if (p != NULL) gdk_pixbuf_fill(p, channels == 4 ? 0x00000000u : 0xFFFFFFFFu);
    return p;
}

static void announce(IoJbigLoad* ld) {
    if (ld->prepared_func != NULL) ld->prepared_func(ld->pixbuf, NULL, ld->user_data);
}

static void update(IoJbigLoad* ld, guint32 first, guint32 end) {
    if (end > first && ld->updated_func != NULL && ld->pixbuf != NULL)
        ld->updated_func(ld->pixbuf, 0, (int)first, gdk_pixbuf_get_width(ld->pixbuf), (int)(end - first),
                         ld->user_data);
}

static void flush_updates(IoJbigLoad* ld) {
    if (ld->hold_rows) return;
    update(ld, ld->dirty_first, ld->dirty_end);
    ld->dirty_first = ld->dirty_end = 0;
}

enum { PREFIX_LIMIT = 65536 };  /* as far as the library looks for leading comments */

/* What the leading comments say: palette and maxval (jbig_decoder_info),
   grey and alpha, and the resolution (our private comment in the bytes
   kept so far). */
static void learn_comments(IoJbigLoad* ld) {
    if (ld->colours_ready) return;
    jbig_decoder_info(ld->decoder, &ld->info, NULL);
    memset(&ld->facts, 0, sizeof ld->facts);
    ld->facts.size = sizeof ld->facts;
    if (jbig_probe_comment(ld->prefix, ld->prefix_size, &ld->facts) != JBIG_OK) {
        memset(&ld->facts, 0, sizeof ld->facts);
        ld->facts.size = sizeof ld->facts;
    }
    io_jbig_colours_init(&ld->colours, &ld->info, &ld->facts);
    ld->channels = ld->colours.channels;
    ld->colours_ready = TRUE;
    g_free(ld->prefix);
    ld->prefix = NULL;
    ld->prefix_size = 0;
}

static void keep_prefix(IoJbigLoad* ld, const guchar* buf, gsize size) {
    if (ld->colours_ready || ld->prefix_size >= PREFIX_LIMIT) return;
    const gsize take = MIN(size, PREFIX_LIMIT - ld->prefix_size);
    guint8* grown = g_try_realloc(ld->prefix, ld->prefix_size + take);
    if (grown == NULL) return;  /* the comment's facts are then not read */
    memcpy(grown + ld->prefix_size, buf, take);
    ld->prefix = grown;
    ld->prefix_size += take;
}

/* The resolution our private comment gives, as gdk-pixbuf's options. */
static void set_resolution(IoJbigLoad* ld) {
    if (ld->facts.x_dpi <= 0 || ld->facts.y_dpi <= 0) return;
    gchar* x = g_strdup_printf("%d", (int)(ld->facts.x_dpi + 0.5));
    gchar* y = g_strdup_printf("%d", (int)(ld->facts.y_dpi + 0.5));
    gdk_pixbuf_set_option(ld->pixbuf, "x-dpi", x);
    gdk_pixbuf_set_option(ld->pixbuf, "y-dpi", y);
    g_free(x);
    g_free(y);
}

/* The pixbuf, made and announced once the header's leading comments are
   read (they are right after the header: what they say, such as a palette,
   is known before the first row), or at the first row. */
static gboolean ensure_pixbuf(IoJbigLoad* ld) {
    if (ld->pixbuf != NULL || ld->hold_rows) return TRUE;
    learn_comments(ld);
    ld->pixbuf = new_pixbuf(ld->width, ld->height, ld->channels);
    if (ld->pixbuf == NULL) {
        ld->own_failure = JBIG_ERR_NO_MEMORY;
        return FALSE;
    }
    set_resolution(ld);
    announce(ld);
    return TRUE;
}

/* Held rows (VLENGTH) into a pixbuf of the height reached or stated, which
   is then announced whole. */
static void publish_held(IoJbigLoad* ld) {
    if (!ld->hold_rows || ld->pixbuf != NULL) return;
    guint32 height = ld->height != JBIG_HEIGHT_UNKNOWN && ld->height >= ld->rows_done ? ld->height : ld->rows_done;
    if (ld->rows_done == 0) learn_comments(ld);
    ld->pixbuf = new_pixbuf(ld->width, height, ld->channels);
    if (ld->pixbuf == NULL) {
        if (ld->failure == JBIG_OK && height != 0) ld->failure = JBIG_ERR_NO_MEMORY;
        return;
    }
    set_resolution(ld);
    const gsize line = (gsize)ld->width * ld->channels;
    guint8* pixels = gdk_pixbuf_get_pixels(ld->pixbuf);
    const gsize stride = (gsize)gdk_pixbuf_get_rowstride(ld->pixbuf);
    for (guint32 y = 0; y < ld->rows_done; ++y) memcpy(pixels + y * stride, ld->held + y * line, line);
    g_free(ld->held);
    ld->held = NULL;
    ld->held_size = ld->held_capacity = 0;
    announce(ld);
    update(ld, 0, height);
}

/* ---- rows from the decoder ---- */

static guint8* held_row(IoJbigLoad* ld, guint32 row) {
    const gsize line = (gsize)ld->width * ld->channels;
    if (line != 0 && row >= G_MAXSIZE / line - 1) return NULL;
    const gsize need = (gsize)(row + 1) * line;
    if (need > ld->held_capacity) {
        gsize capacity = ld->held_capacity != 0 ? ld->held_capacity : line * 64;
        while (capacity < need) capacity = capacity > G_MAXSIZE / 2 ? need : capacity * 2;
        guint8* grown = g_try_realloc(ld->held, capacity);
        if (grown == NULL) return NULL;
        ld->held = grown;
        ld->held_capacity = capacity;
    }
    if (need > ld->held_size) ld->held_size = need;
    return ld->held + (gsize)row * line;
}

/* A row of layer `layer`: the delivered layer's rows are the pixbuf's; a
   lower layer's row (every-layer decoding of a progressive stream) is shown
   scaled up over the pixbuf rows it covers, until the next layer's rows
   replace it. */
static int on_row(void* user, uint32_t layer, uint32_t row, const uint8_t* pixels, size_t row_bytes) {
    (void)row_bytes;
    IoJbigLoad* ld = user;
    if (layer > ld->layer || (ld->hold_rows && layer != ld->layer)) return 0;
    /* The comments are final once a row is delivered. */
    learn_comments(ld);
    if (ld->hold_rows) {
        guint8* out = held_row(ld, row);
        if (out == NULL) {
            ld->own_failure = JBIG_ERR_NO_MEMORY;
            return 1;
        }
        io_jbig_row_to_pixels(&ld->colours, pixels, 1, out, ld->width);
        if (row + 1 > ld->rows_done) ld->rows_done = row + 1;
        return 0;
    }
    if (!ensure_pixbuf(ld)) return 1;
    const guint32 scale = 1u << (ld->layer - layer);
    const guint32 height = (guint32)gdk_pixbuf_get_height(ld->pixbuf);
    const guint64 first = (guint64)row * scale;
    if (first >= height) return 0;
    const guint32 y0 = (guint32)first, y1 = MIN(y0 + scale, height);
    const gsize stride = (gsize)gdk_pixbuf_get_rowstride(ld->pixbuf);
    const gsize line = (gsize)ld->width * ld->channels;
    guint8* out = gdk_pixbuf_get_pixels(ld->pixbuf) + (gsize)y0 * stride;
    io_jbig_row_to_pixels(&ld->colours, pixels, scale, out, ld->width);
    for (guint32 y = y0 + 1; y < y1; ++y) memcpy(out + (gsize)(y - y0) * stride, out, line);
    if (ld->dirty_end == ld->dirty_first || y0 < ld->dirty_first) ld->dirty_first = y0;
    if (y1 > ld->dirty_end) ld->dirty_end = y1;
    if (layer == ld->layer && row + 1 > ld->rows_done) ld->rows_done = row + 1;
    return 0;
}

/* ---- failure ---- */

static gboolean fail(IoJbigLoad* ld, int result, GError** error) {
    if (result == JBIG_ERR_CALLBACK && ld->own_failure != JBIG_OK) result = ld->own_failure;
    if (ld->failure == JBIG_OK) {
        ld->failure = result;
        g_free(ld->failure_detail);
        if (result == JBIG_ERR_NO_MEMORY && ld->pixbuf == NULL && !ld->hold_rows)
            ld->failure_detail = g_strdup_printf("no room for a pixbuf of %u x %u pixels", ld->width, ld->height);
        else if (ld->started && ld->height != JBIG_HEIGHT_UNKNOWN)
            ld->failure_detail = g_strdup_printf("%u of %u rows decoded", ld->rows_done, ld->height);
        else if (ld->started)
            ld->failure_detail = g_strdup_printf("%u rows decoded", ld->rows_done);
        flush_updates(ld);
        publish_held(ld);
    }
    io_jbig_set_error(error, ld->failure, ld->failure_detail);
    return FALSE;
}

static gboolean fail_with(IoJbigLoad* ld, int result, gchar* detail, GError** error) {
    if (ld->failure == JBIG_OK) {
        ld->failure = result;
        g_free(ld->failure_detail);
        ld->failure_detail = detail;
    } else {
        g_free(detail);
    }
    io_jbig_set_error(error, ld->failure, ld->failure_detail);
    return FALSE;
}

/* ---- the header: size request, layer, decoder, pixbuf ---- */

/* The smallest layer at least `want_w` x `want_h`; the full image when the
   request is the full size or more. */
static guint32 layer_for_size(const jbig_info* info, gint want_w, gint want_h) {
    const guint32 full = info->highest_layer;
    if ((guint32)want_w >= info->width && (guint32)want_h >= info->height) return full;
    for (guint32 d = 0; d < full; ++d) {
        uint32_t w = 0, h = 0;
        if (jbig_layer_size(info, d, &w, &h) == JBIG_OK && w >= (guint32)want_w && h >= (guint32)want_h) return d;
    }
    return full;
}

static gboolean start(IoJbigLoad* ld, GError** error) {
    int r = jbig_probe(ld->header, HEADER_BYTES, &ld->info);
    if (r != JBIG_OK) return fail(ld, r, error);
    const jbig_info* info = &ld->info;
    if (info->width > G_MAXINT || (info->height != JBIG_HEIGHT_UNKNOWN && info->height > G_MAXINT))
        return fail_with(ld, JBIG_ERR_TOO_LARGE, g_strdup_printf("%u x %u pixels", info->width, info->height),
                         error);
    ld->hold_rows = (info->options & JBIG_OPT_VLENGTH) != 0;
    ld->channels = info->planes == 32 ? 4 : 3;
    ld->layer = info->highest_layer;
    if (!ld->hold_rows && ld->size_func != NULL) {
        gint w = (gint)info->width, h = (gint)info->height;
        ld->size_func(&w, &h, ld->user_data);
        if (w == 0 || h == 0) {
            ld->size_only = TRUE;
            return TRUE;
        }
        if (w > 0 && h > 0) ld->layer = layer_for_size(info, w, h);
    }
    uint32_t lw = 0, lh = 0;
    jbig_layer_size(info, ld->layer, &lw, &lh);
    ld->width = lw;
    ld->height = info->height == JBIG_HEIGHT_UNKNOWN ? JBIG_HEIGHT_UNKNOWN : lh;

    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.layer = ld->layer;
    r = jbig_decoder_create_layers(&ld->decoder, &options, on_row, ld);
    if (r != JBIG_OK) return fail(ld, r, error);
    ld->started = TRUE;
    /* The decoder checks the header (planes it decodes, the pixel limit)
       before anything is allocated for the image. */
    keep_prefix(ld, ld->header, HEADER_BYTES);
    r = jbig_decoder_push(ld->decoder, ld->header, HEADER_BYTES, NULL);
    if (r < 0) return fail(ld, r, error);
    return TRUE;
}

static gboolean complete(IoJbigLoad* ld, GError** error) {
    ld->done = TRUE;
    if (!ensure_pixbuf(ld)) return fail(ld, JBIG_ERR_NO_MEMORY, error);
    flush_updates(ld);
    if (ld->hold_rows) {
        jbig_image image;
        if (jbig_decoder_info(ld->decoder, NULL, &image) == JBIG_OK) ld->height = image.height;
        publish_held(ld);
        if (ld->pixbuf == NULL) return fail(ld, JBIG_ERR_NO_MEMORY, error);
    }
    return TRUE;
}

static gboolean feed(IoJbigLoad* ld, const guchar* buf, gsize size, GError** error) {
    keep_prefix(ld, buf, size);
    const int r = jbig_decoder_push(ld->decoder, buf, size, NULL);
    jbig_info info;
    if (r >= 0 && ld->pixbuf == NULL && jbig_decoder_info(ld->decoder, &info, NULL) == JBIG_OK &&
        info.comments_complete && !ensure_pixbuf(ld))
        return fail(ld, JBIG_ERR_NO_MEMORY, error);
    flush_updates(ld);
    if (r == JBIG_DONE) return complete(ld, error);
    if (r < 0) return fail(ld, r, error);
    return TRUE;
}

/* ---- gdk-pixbuf's entry points ---- */

gpointer io_jbig_begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                            GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    (void)error;
    IoJbigLoad* ld = g_new0(IoJbigLoad, 1);
    ld->size_func = size_func;
    ld->prepared_func = prepared_func;
    ld->updated_func = updated_func;
    ld->user_data = user_data;
    ld->failure = JBIG_OK;
    ld->own_failure = JBIG_OK;
    return ld;
}

gboolean io_jbig_load_increment(gpointer context, const guchar* buf, guint size, GError** error) {
    IoJbigLoad* ld = context;
    if (ld->failure != JBIG_OK) return fail(ld, ld->failure, error);
    if (ld->size_only || ld->done) return TRUE;
    if (!ld->started) {
        const guint take = MIN(size, (guint)(HEADER_BYTES - ld->header_bytes));
        memcpy(ld->header + ld->header_bytes, buf, take);
        ld->header_bytes += take;
        buf += take;
        size -= take;
        if (ld->header_bytes < HEADER_BYTES) return TRUE;
        if (!start(ld, error)) return FALSE;
        if (ld->size_only) return TRUE;
    }
    if (size == 0) return TRUE;
    return feed(ld, buf, size, error);
}

static void release(IoJbigLoad* ld) {
    jbig_decoder_destroy(ld->decoder);
    if (ld->pixbuf != NULL) g_object_unref(ld->pixbuf);
    g_free(ld->held);
    g_free(ld->prefix);
    g_free(ld->failure_detail);
    g_free(ld);
}

gboolean io_jbig_stop_load(gpointer context, GError** error) {
    IoJbigLoad* ld = context;
    gboolean ok = TRUE;
    if (ld->failure != JBIG_OK) {
        ok = fail(ld, ld->failure, error);
    } else if (ld->size_only || ld->done) {
        ok = TRUE;
    } else if (!ld->started) {
        ok = fail_with(ld, JBIG_ERR_TRUNCATED,
                       g_strdup_printf("%u bytes, fewer than the %d of a JBIG header", ld->header_bytes,
                                       HEADER_BYTES),
                       error);
    } else {
        /* The end of the data: the last held rows of a VLENGTH stream, or
           the news that the image is cut off. */
        const int r = jbig_decoder_finish(ld->decoder);
        flush_updates(ld);
        ok = r == JBIG_OK ? complete(ld, error) : fail(ld, r, error);
    }
    release(ld);
    return ok;
}

static void keep_pixbuf(GdkPixbuf* pixbuf, GdkPixbufAnimation* anim, gpointer user_data) {
    (void)anim;
    GdkPixbuf** kept = user_data;
    if (*kept == NULL) *kept = g_object_ref(pixbuf);
}

GdkPixbuf* io_jbig_load(FILE* f, GError** error) {
    GdkPixbuf* pixbuf = NULL;
    IoJbigLoad* ld = io_jbig_begin_load(NULL, keep_pixbuf, NULL, &pixbuf, error);
    guchar chunk[65536];
    gboolean ok = TRUE;
    size_t n;
    while (ok && (n = fread(chunk, 1, sizeof chunk, f)) > 0) ok = io_jbig_load_increment(ld, chunk, (guint)n, error);
    if (ok && ferror(f)) {
        ok = fail_with(ld, JBIG_ERR_TRUNCATED, g_strdup("the file could not be read to its end"), error);
    }
    if (!io_jbig_stop_load(ld, ok ? error : NULL)) ok = FALSE;
    if (!ok && pixbuf != NULL) {
        g_object_unref(pixbuf);
        pixbuf = NULL;
    }
    return pixbuf;
}
