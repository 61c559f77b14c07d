/* Saving pixbufs as JBIG (gdk_pixbuf_save(..., "jbig", ...)).
 *
 * The stream is as small as the pixels allow: a pixbuf whose pixels are all
 * black or white (and opaque) becomes one plane (1 = black), one of opaque
 * greys 8 grey planes, anything else 24 planes of RGB, or 32 of RGBA when
 * some pixel is not opaque. Our private comment records the netpbm kind and
 * maxval, so `jbig decode` writes the PBM, PGM, PPM or PAM it came from.
 * Options: "layers" (1 to 28 resolution layers; default 1); "x-dpi" and
 * "y-dpi" (the resolution, kept in our private comment; by default the one
 * the pixbuf was loaded with).
 */
#include <stdlib.h>
#include <string.h>

#include "io_jbig.h"

typedef enum PixelKind { KIND_BILEVEL, KIND_GREY, KIND_RGB, KIND_RGBA } PixelKind;

static PixelKind kind_of(const GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const gsize stride = (gsize)gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    gboolean bilevel = TRUE, grey = TRUE;
    for (int y = 0; y < height; ++y) {
        const guint8* p = pixels + (gsize)y * stride;
        for (int x = 0; x < width; ++x, p += channels) {
            if (channels == 4 && p[3] != 255) return KIND_RGBA;
            if (p[0] != p[1] || p[1] != p[2]) grey = bilevel = FALSE;
            else if (p[0] != 0 && p[0] != 255) bilevel = FALSE;
        }
    }
    return bilevel ? KIND_BILEVEL : grey ? KIND_GREY : KIND_RGB;
}

/* The pixbuf's pixels as the rows jbig_encode takes for `kind`. */
static guint8* rows_for(const GdkPixbuf* pixbuf, PixelKind kind, guint32* planes, gsize* row_bytes) {
    const guint32 width = (guint32)gdk_pixbuf_get_width(pixbuf), height = (guint32)gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const gsize stride = (gsize)gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    *planes = kind == KIND_BILEVEL ? 1 : kind == KIND_GREY ? 8 : kind == KIND_RGB ? 24 : 32;
    *row_bytes = jbig_row_bytes(width, *planes);
    guint8* rows = g_try_malloc0_n(height, *row_bytes);
    if (rows == NULL) return NULL;
    for (guint32 y = 0; y < height; ++y) {
        const guint8* p = pixels + (gsize)y * stride;
        guint8* o = rows + (gsize)y * *row_bytes;
        for (guint32 x = 0; x < width; ++x, p += channels) {
            switch (kind) {
            case KIND_BILEVEL:
                if (p[0] == 0) o[x >> 3] |= (guint8)(0x80u >> (x & 7));
                break;
            case KIND_GREY: o[x] = p[0]; break;
            case KIND_RGB: memcpy(o + (gsize)x * 3, p, 3); break;
            case KIND_RGBA: memcpy(o + (gsize)x * 4, p, 4); break;
            }
        }
    }
    return rows;
}

/* A resolution in dots per inch, above 0 and at most 10^6. */
static gboolean parse_dpi(const char* key, const char* text, double* dpi, GError** error) {
    char* end = NULL;
    const double v = text != NULL ? g_ascii_strtod(text, &end) : 0;
    if (text == NULL || end == text || *end != '\0' || !(v > 0 && v <= 1e6)) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                    "JBIG: %s must be a resolution above 0 and at most 1000000 dots per inch, not \"%s\"", key,
                    text != NULL ? text : "");
        return FALSE;
    }
    *dpi = v;
    return TRUE;
}

static gboolean parse_options(gchar** keys, gchar** values, jbig_encode_params* params, GError** error) {
    for (gsize i = 0; keys != NULL && keys[i] != NULL; ++i) {
        if (strcmp(keys[i], "x-dpi") == 0) {
            if (!parse_dpi(keys[i], values[i], &params->x_dpi, error)) return FALSE;
        } else if (strcmp(keys[i], "y-dpi") == 0) {
            if (!parse_dpi(keys[i], values[i], &params->y_dpi, error)) return FALSE;
        } else if (strcmp(keys[i], "layers") == 0) {
            char* end = NULL;
            const long layers = strtol(values[i], &end, 10);
            if (end == values[i] || *end != '\0' || layers < 1 || layers > 28) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "JBIG: layers must be a number from 1 to 28, not \"%s\"", values[i]);
                return FALSE;
            }
            params->layers = (uint32_t)layers;
        } else {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION, "JBIG: unknown save option \"%s\"",
                        keys[i]);
            return FALSE;
        }
    }
    return TRUE;
}

/* The stream for the pixbuf, in a buffer to free with jbig_free. */
static gboolean encode(GdkPixbuf* pixbuf, gchar** keys, gchar** values, void** out, size_t* out_size,
                       GError** error) {
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    /* The resolution the pixbuf was loaded with goes on unless the options
       give another; one of the two alone stands for both. */
    const char* x_dpi = gdk_pixbuf_get_option(pixbuf, "x-dpi");
    const char* y_dpi = gdk_pixbuf_get_option(pixbuf, "y-dpi");
    if (x_dpi != NULL && y_dpi != NULL && !(parse_dpi("x-dpi", x_dpi, &params.x_dpi, NULL) &&
                                            parse_dpi("y-dpi", y_dpi, &params.y_dpi, NULL)))
        params.x_dpi = params.y_dpi = 0;
    if (!parse_options(keys, values, &params, error)) return FALSE;
    if (params.x_dpi == 0) params.x_dpi = params.y_dpi;
    if (params.y_dpi == 0) params.y_dpi = params.x_dpi;
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                    "JBIG: only 8-bit RGB pixbufs can be saved");
        return FALSE;
    }
    const PixelKind kind = kind_of(pixbuf);
    static const char* const kinds[] = {"pbm", "pgm", "ppm", "pam"};
    memcpy(params.source_kind, kinds[kind], 4);
    params.maxval = kind == KIND_BILEVEL ? 0 : 255;
    guint32 planes = 0;
    gsize row_bytes = 0;
    guint8* rows = rows_for(pixbuf, kind, &planes, &row_bytes);
    if (rows == NULL) {
        io_jbig_set_error(error, JBIG_ERR_NO_MEMORY, "no room for the rows to encode");
        return FALSE;
    }
    const int r = jbig_encode(rows, row_bytes, (uint32_t)gdk_pixbuf_get_width(pixbuf),
                              (uint32_t)gdk_pixbuf_get_height(pixbuf), planes, &params, out, out_size);
    g_free(rows);
    if (r != JBIG_OK) {
        io_jbig_set_error(error, r, NULL);
        return FALSE;
    }
    return TRUE;
}

gboolean io_jbig_save_to_callback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf* pixbuf,
                                  gchar** keys, gchar** values, GError** error) {
    void* stream = NULL;
    size_t size = 0;
    if (!encode(pixbuf, keys, values, &stream, &size, error)) return FALSE;
    const gboolean ok = save_func((const gchar*)stream, size, error, user_data);
    jbig_free(stream);
    if (!ok && error != NULL && *error == NULL)
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "JBIG: the stream could not be written");
    return ok;
}

gboolean io_jbig_save(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    void* stream = NULL;
    size_t size = 0;
    if (!encode(pixbuf, keys, values, &stream, &size, error)) return FALSE;
    const gboolean ok = fwrite(stream, 1, size, f) == size;
    jbig_free(stream);
    if (!ok)
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, "JBIG: the stream could not be written (%zu bytes)",
                    size);
    return ok;
}

gboolean io_jbig_is_save_option_supported(const gchar* key) {
    return g_strcmp0(key, "layers") == 0 || g_strcmp0(key, "x-dpi") == 0 || g_strcmp0(key, "y-dpi") == 0;
}
