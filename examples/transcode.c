/* transcode.c - decode a JBIG file and encode it again through jbig.h.
 *   cc transcode.c $(pkg-config --cflags --libs jbigcodec) -o transcode
 *   ./transcode in.jbg out.jbg */
#include <jbig.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    /* Static because 16 MiB would overflow a typical stack. */
    static unsigned char in[1 << 24];
    FILE* f = argc == 3 ? fopen(argv[1], "rb") : NULL;
    if (f == NULL) return fprintf(stderr, "usage: transcode in.jbg out.jbg\n"), 2;
    size_t size = fread(in, 1, sizeof in, f), out_size = 0;
    fclose(f);
    jbig_image image;
    /* Fills image with the height and row size that the pixel buffer is allocated from, so it has
       to come before jbig_decode. */
    int r = jbig_decode_size(in, size, NULL, &image);
    unsigned char* pixels = r == JBIG_OK ? malloc(image.row_bytes * image.height) : NULL;
    if (pixels != NULL) r = jbig_decode(in, size, NULL, pixels, image.row_bytes * image.height, 0, &image);
    void* out = NULL;
    if (r == JBIG_OK) r = jbig_encode(pixels, 0, image.width, image.height, image.planes, NULL, &out, &out_size);
    /* Opened only once encoding has succeeded, so a failed decode leaves an existing output file
       untouched. */
    f = r == JBIG_OK ? fopen(argv[2], "wb") : NULL;
    if (r == JBIG_OK && (f == NULL || fwrite(out, 1, out_size, f) != out_size)) r = JBIG_ERR_CALLBACK;
    /* fclose flushes what fwrite buffered, so a full disk may show up only here. */
    if (f != NULL && fclose(f) != 0) r = JBIG_ERR_CALLBACK;
    if (r != JBIG_OK) fprintf(stderr, "transcode: %s\n", jbig_strerror(r));
    free(pixels);
    jbig_free(out);
    return r == JBIG_OK ? 0 : 1;
}
