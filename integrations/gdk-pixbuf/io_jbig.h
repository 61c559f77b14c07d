/*
 * io_jbig.h - the gdk-pixbuf JBIG loader's own declarations (internal).
 *
 * The loader is a thin door onto the C library (jbig.h): io_jbig_module.c
 * tells gdk-pixbuf what the module is, io_jbig_load.c decodes (incrementally,
 * whole files, size requests), io_jbig_pixels.c turns decoded rows into
 * pixbuf pixels and io_jbig_save.c encodes pixbufs.
 */
#ifndef IO_JBIG_H
#define IO_JBIG_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "jbig.h"

/* ---- incremental and whole-file loading (io_jbig_load.c) ---- */
gpointer io_jbig_begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                            GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error);
gboolean io_jbig_load_increment(gpointer context, const guchar* buf, guint size, GError** error);
gboolean io_jbig_stop_load(gpointer context, GError** error);
GdkPixbuf* io_jbig_load(FILE* f, GError** error);

/* ---- saving (io_jbig_save.c) ---- */
gboolean io_jbig_save(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error);
gboolean io_jbig_save_to_callback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf* pixbuf,
                                  gchar** keys, gchar** values, GError** error);
gboolean io_jbig_is_save_option_supported(const gchar* key);

/* ---- decoded rows to pixbuf pixels (io_jbig_pixels.c) ---- */

/* How pixel values of a stream become colours: bi-level 1 = black on white,
   a palette comment's colours, grey levels up to the stream's maxval, or the
   bytes of 24 (RGB) and 32 (RGBA) planes as they are. */
typedef struct IoJbigColours {
    guint32 planes;
    guint32 channels;       /* 3, or 4 for 32 planes */
    guint32 grey_max;       /* grey: the value shown as white */
    gboolean alpha;         /* grey and alpha: the high planes / 2 bits grey, the rest alpha */
    guint32 alpha_max;      /* ... the alpha value shown opaque */
    gboolean table;         /* planes <= 8 without alpha: every value through lut */
    guint8 lut[256][3];
    guint8 byte_lut[256][24]; /* one plane: the 8 pixels of each byte value */
} IoJbigColours;

/* The colours for a stream, from what jbig_decoder_info and our private
   comment (jbig_probe_comment: grey and alpha) tell once the comments are
   read. */
void io_jbig_colours_init(IoJbigColours* colours, const jbig_info* info, const jbig_comment_facts* facts);

/* One decoded row into `out_width` pixbuf pixels at `out`, each decoded
   pixel repeated `scale` times across (a lower layer shown at the size of a
   higher one, whose width may be less than `scale` times the lower's). */
void io_jbig_row_to_pixels(const IoJbigColours* colours, const guint8* row, guint32 scale, guint8* out,
                           guint32 out_width);

/* ---- errors ---- */

/* Sets *error (when not null) to the library's message for `result`, in
   gdk-pixbuf's error domain, with `detail` (may be null) after it. */
void io_jbig_set_error(GError** error, int result, const char* detail);

#endif /* IO_JBIG_H */
