/* A C program using the installed chart library: prints a chart's size, its colour count
 * and its first palette entry, decodes its first row, and says where its top-left corner
 * lies. */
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
    BSBGeoref where;
    double lat = 0.0;
    double lon = 0.0;
    if (bsb_georeference(&image, &where) == 1) {
        bsb_pixel_to_latlon(&where, 0.0, 0.0, &lat, &lon);
    }
    printf("%d %d %d %d,%d,%d %s %.4f,%.4f\n", image.width, image.height, image.num_colors, image.red[0],
           image.green[0], image.blue[0], ok ? "row0" : "no-row0", lat, lon);
    free(row);
    bsb_close(&image);
    return 0;
}
