/* Decoded JBIG rows to pixbuf pixels: see io_jbig.h. */
#include <string.h>

#include "io_jbig.h"

/* Rounds to the nearest of 256 levels: 500 with a grey_max of 1000 gives (127500 + 500) / 1000 =
   128. The 64-bit value keeps the product from wrapping for wide samples, and the early return
   also clamps values above grey_max. */
static guint32 grey_level(guint64 value, guint32 grey_max) {
    if (value >= grey_max) return 255;
    return (guint32)((value * 255 + grey_max / 2) / grey_max);
}

void io_jbig_colours_init(IoJbigColours* colours, const jbig_info* info, const jbig_comment_facts* facts) {
    memset(colours, 0, sizeof *colours);
    const guint32 planes = info->planes;
    colours->planes = planes;
    colours->alpha = facts->alpha != 0 && planes % 2 == 0 && planes != 32 && info->palette_count == 0;
    colours->channels = planes == 32 || colours->alpha ? 4 : 3;
    const guint32 grey_planes = colours->alpha ? planes / 2 : planes;
    const guint64 top = grey_planes >= 32 ? 0xFFFFFFFFu : (((guint64)1 << grey_planes) - 1);
    colours->alpha_max = (guint32)top;
    /* Our private comment's maxval says which value is white (a PGM of
       maxval 1000 stored in 10 planes); without it, the largest value is. */
    colours->grey_max = info->maxval != 0 && info->maxval < top ? info->maxval : (guint32)top;
    /* Leaves table FALSE, so each pixel is computed instead; lut has room for the values of 8
       planes at most. */
    if (planes > 8 || colours->alpha) return;
    colours->table = TRUE;
    const guint32 values = 1u << planes;
    for (guint32 v = 0; v < values; ++v) {
        guint8* c = colours->lut[v];
        if (info->palette_count != 0) {
            /* Values the palette does not reach are shown black. */
            if (v < info->palette_count) memcpy(c, info->palette[v], 3);
        } else if (planes == 1) {
            memset(c, v ? 0 : 255, 3);
        } else {
            memset(c, (int)grey_level(v, colours->grey_max), 3);
        }
    }
    /* Built from lut, so a palette on a single plane carries over: byte 0x80 becomes lut[1]
       followed by seven copies of lut[0]. */
    if (planes == 1)
        for (guint32 b = 0; b < 256; ++b)
            for (guint32 i = 0; i < 8; ++i) memcpy(colours->byte_lut[b] + i * 3, colours->lut[(b >> (7 - i)) & 1], 3);
}

/* The value of pixel x of a row of `planes` bits a pixel, most significant
   bit first. */
static guint32 pixel_value(const guint8* row, guint32 x, guint32 planes) {
    guint64 bit = (guint64)x * planes;
    guint32 value = 0;
    /* Each pass takes what the current byte still offers. With 12 planes, pixel 1 starts at bit
       12: first the low 4 bits of byte 1, then all 8 of byte 2. */
    for (guint32 left = planes; left > 0;) {
        const guint32 in_byte = 8 - (guint32)(bit & 7);
        const guint32 take = left < in_byte ? left : in_byte;
        const guint32 bits = (row[bit >> 3] >> (in_byte - take)) & ((1u << take) - 1);
        value = (guint32)(((guint64)value << take) | bits);
        left -= take;
        bit += take;
    }
    return value;
}

void io_jbig_row_to_pixels(const IoJbigColours* colours, const guint8* row, guint32 scale, guint8* out,
                           guint32 out_width) {
    const guint32 planes = colours->planes;
    const guint32 channels = colours->channels;
    if (planes == 1 && scale == 1) {
        /* Pages at full size: the common case, a byte (8 pixels) at a time. */
        const guint32 whole = out_width / 8;
        for (guint32 i = 0; i < whole; ++i) memcpy(out + (gsize)i * 24, colours->byte_lut[row[i]], 24);
        /* A width of 10 takes 6 bytes from the second entry, which drops the padding bits. The
           test keeps a width divisible by 8 from reading a byte past the pixels. */
        if (whole * 8 < out_width) memcpy(out + (gsize)whole * 24, colours->byte_lut[row[whole]], (out_width - whole * 8) * 3);
        return;
    }
    if (planes == 1) {
        for (guint32 x = 0; x < out_width; ++x) {
            /* Scale must not be 0. At scale 4 a width of 10 shows source pixels 0 and 1 four times
               and pixel 2 twice. */
            const guint32 source = x / scale;
            memcpy(out + (gsize)x * 3, colours->lut[(row[source >> 3] >> (7 - (source & 7))) & 1], 3);
        }
        return;
    }
    for (guint32 x = 0; x < out_width; ++x) {
        const guint32 source = x / scale;
        guint8* p = out + (gsize)x * channels;
        if (planes == 24 || planes == 32) {
            memcpy(p, row + (gsize)source * channels, channels);
        } else if (colours->alpha) {
            /* With 4 planes, 1101 splits into grey 3 and alpha 1, which is stored as (255 + 1) / 3
               = 85. The alpha has its own maximum because the comment's maxval lowers only the
               grey one. */
            const guint32 v = pixel_value(row, source, planes), half = planes / 2;
            memset(p, (int)grey_level(v >> half, colours->grey_max), 3);
            p[3] = (guint8)grey_level(v & ((1u << half) - 1), colours->alpha_max);
        } else if (colours->table) {
            memcpy(p, colours->lut[pixel_value(row, source, planes)], 3);
        } else {
            memset(p, (int)grey_level(pixel_value(row, source, planes), colours->grey_max), 3);
        }
    }
}
