/* decode.c - a JBIG file to a PBM or PGM file with one call of jbig.h.
 *   cc decode.c $(pkg-config --cflags --libs jbigcodec) -o decode
 *   ./decode in.jbg out.pnm [max-width [max-pixels]]
 * One plane gives a PBM; 2 to 16 planes a PGM of maxval 2^planes - 1 (the
 * library's rows already hold one or two bytes per pixel for 8 and 16
 * planes; others are unpacked here). A max-width picks the largest
 * resolution layer of a progressive file that fits. */
#include <jbig.h>
#include <stdio.h>
#include <stdlib.h>

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    size_t cap = 1 << 16, n = 0;
    unsigned char* data = malloc(cap);
    while (data != NULL) {
        n += fread(data + n, 1, cap - n, f);
        if (n < cap) break;
        unsigned char* bigger = realloc(data, cap *= 2);
        if (bigger == NULL) free(data);
        data = bigger;
    }
    fclose(f);
    *size = n;
    return data;
}

int main(int argc, char** argv) {
    if (argc < 3) return fprintf(stderr, "usage: decode in.jbg out.pnm [max-width [max-pixels]]\n"), 2;
    size_t size = 0;
    unsigned char* data = read_file(argv[1], &size);
    if (data == NULL) return fprintf(stderr, "decode: cannot read %s\n", argv[1]), 1;
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    if (argc > 3) options.max_width = (uint32_t)strtoul(argv[3], NULL, 10);
    /* The default pixel limit (2^30) guards against a header asking for
       gigabytes; 0 lifts it. */
    if (argc > 4) options.max_pixels = strtoull(argv[4], NULL, 10);
    jbig_image image;
    int r = jbig_decode_size(data, size, &options, &image);
    if (r == JBIG_ERR_TOO_LARGE)
        fprintf(stderr, "decode: %u x %u = %llu pixels, limit %llu\n", image.width, image.height,
                (unsigned long long)image.width * image.height, (unsigned long long)options.max_pixels);
    if (r == JBIG_OK && image.planes > 16) r = JBIG_ERR_UNSUPPORTED;
    unsigned char* pixels = r == JBIG_OK ? malloc(image.row_bytes * image.height) : NULL;
    if (r == JBIG_OK && pixels == NULL) r = JBIG_ERR_NO_MEMORY;
    if (r == JBIG_OK) r = jbig_decode(data, size, &options, pixels, image.row_bytes * image.height, 0, &image);
    FILE* out = r == JBIG_OK ? fopen(argv[2], "wb") : NULL;
    if (out != NULL) {
        const unsigned P = image.planes;
        if (P == 1) {
            fprintf(out, "P4\n%u %u\n", image.width, image.height);
            fwrite(pixels, 1, image.row_bytes * image.height, out);
        } else {
            fprintf(out, "P5\n%u %u\n%u\n", image.width, image.height, (1u << P) - 1);
            for (uint32_t y = 0; y < image.height; ++y)
                for (uint32_t x = 0; x < image.width; ++x) {
                    const unsigned char* row = pixels + y * image.row_bytes;
                    unsigned v = 0;
                    for (unsigned j = 0; j < P; ++j) {
                        const size_t bit = (size_t)x * P + j;
                        v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
                    }
                    if (P > 8) fputc((int)(v >> 8), out);
                    fputc((int)(v & 0xFF), out);
                }
        }
        if (fclose(out) != 0) r = JBIG_ERR_CALLBACK;
    } else if (r == JBIG_OK) {
        r = JBIG_ERR_CALLBACK;
    }
    if (r != JBIG_OK) fprintf(stderr, "decode: %s\n", jbig_strerror(r));
    free(pixels);
    free(data);
    return r == JBIG_OK ? 0 : 1;
}
