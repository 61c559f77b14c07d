/* stream_encode.c - a PBM read row by row from standard input, written as a
 * JBIG stream to standard output while the rows arrive, through jbig.h's
 * streaming encoder. The height is not given to the encoder: as a scanner or
 * fax driver would, it announces it at the end (VLENGTH and NEWLEN), so the
 * header's height in the PBM is only used to know where the input ends.
 *   cc stream_encode.c $(pkg-config --cflags --libs jbigcodec) -o stream_encode
 *   ./stream_encode < page.pbm > page.jbg */
#include <jbig.h>
#include <stdio.h>
#include <stdlib.h>

enum { CHUNK = 17 };  /* rows pushed at a time */

static int write_out(void* user, const void* bytes, size_t size) {
    return fwrite(bytes, 1, size, (FILE*)user) == size ? 0 : 1;
}

int main(void) {
    unsigned width = 0, height = 0;
    if (scanf("P4 %u %u", &width, &height) != 2 || getchar() == EOF || width == 0)
        return fprintf(stderr, "stream_encode: a binary PBM (P4) on standard input, please\n"), 2;
    const size_t row_bytes = jbig_row_bytes(width, 1);
    unsigned char* rows = malloc(row_bytes * CHUNK);
    jbig_encoder* encoder = NULL;
    int r = rows != NULL ? jbig_encoder_create(&encoder, width, JBIG_HEIGHT_UNKNOWN, 1, NULL, write_out, stdout)
                         : JBIG_ERR_NO_MEMORY;
    for (unsigned y = 0; r == JBIG_OK && y < height; y += CHUNK) {
        const unsigned n = height - y < CHUNK ? height - y : CHUNK;
        if (fread(rows, row_bytes, n, stdin) != n) break;  /* a short file: encode what came */
        r = jbig_encoder_push_rows(encoder, rows, row_bytes, n);
    }
    if (r == JBIG_OK) r = jbig_encoder_finish(encoder);
    if (r == JBIG_OK && fflush(stdout) != 0) r = JBIG_ERR_CALLBACK;
    if (r != JBIG_OK) fprintf(stderr, "stream_encode: %s\n", jbig_strerror(r));
    jbig_encoder_destroy(encoder);
    free(rows);
    return r == JBIG_OK ? 0 : 1;
}
