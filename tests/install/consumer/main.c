/* A C program using the installed chart library: prints a chart's size, its colour count
 * and its first palette entry, then decodes its first row. */
#include <bsb.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    BSBImage image;
    if (argc != 2 || !bsb_open_header(argv[1], &image)) {
        return 1;
    }
    unsigned char *row = malloc((size_t)image.width + 1);
    int ok = row != NULL && bsb_seek_to_row(&image, 0) && bsb_read_row(&image, row);
    printf("%d %d %d %d,%d,%d %s\n", image.width, image.height, image.num_colors, image.red[0], image.green[0],
           image.blue[0], ok ? "row0" : "no-row0");
    free(row);
    bsb_close(&image);
    return 0;
}
