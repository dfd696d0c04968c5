/* BSB raster chart I/O: reading and writing the chart format.
 *
 * A chart file (".kap") is laid out as
 *
 *   text header   lines of 8-bit text ended by LF (CR ignored), with tags such as
 *                 "BSB/NA=...,RA=w,h", "KNP/...,DX=,DY=", "RGB/n,r,g,b", "IFM/d", "VER/v"
 *   0x1A          end of the text header
 *   0x00          one byte the reader skips
 *   depth         bits per colour value, 1 to 7, as the "IFM/" line says
 *   row records   one per row, back to back, row 0 first
 *   index table   one big-endian signed 32-bit offset per row record, then the
 *                 index pointer: the offset of the table itself, in the last 4 bytes
 *
 * A ".NO1" chart holds every byte of that layout as (byte + 9) mod 256.
 *
 * Row record: a row number (row index + 1) as a 7-bit-group integer, run entries,
 * and the end byte 0x00. A 7-bit-group integer is most significant group first,
 * bit 7 set on every byte but the last: 1 is 01, 200 is 81 48, 16384 is 81 80 00.
 *
 * Run entry at depth d (first byte, then count bytes while bit 7 is set):
 *
 *   first byte   | 7 | 6 ... 7-d      | 6-d ... 0          |
 *                |cont| colour value   | high run-count bits |
 *   count byte   | 7 | 6 ... 0 |
 *                |cont| next 7 run-count bits |
 *
 * The run is (run count + 1) pixels of palette index (colour value - 1). A colour
 * value is never 0, so a first byte is never 0x00 and 0x00 there is the end byte.
 *
 * Limits and why:
 *   depth 1 to 7          a colour value has at most 7 bits next to the flag bit, so a
 *                         chart carries at most 127 colours (entry numbers 1 to 127)
 *   offsets < 2^31        the index table holds signed 32-bit offsets
 *   record <= width + 5   a run of n pixels never takes more than n bytes, plus a row
 *                         number of at most 4 bytes and the end byte
 *
 * This header compiles as C and as C++.
 */
#ifndef BSB_H
#define BSB_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything known about one chart. The caller owns the record; between a
 * successful bsb_open_header and bsb_close it owns the chart's stream. */
typedef struct BSBImage {
    FILE *pFile;        /* the open chart (for ".NO1", a decoded temporary copy) */
    int8_t depth;       /* bits per colour value, 1 to 7 */
    int8_t num_colors;  /* accepted "RGB/" lines, counted in 8 bits */
    float version;      /* "VER/" value, -1.0 when absent */
    int32_t width;      /* pixels per row */
    int32_t height;     /* number of rows */
    double xresolution; /* "DX=" value */
    double yresolution; /* "DY=" value */
    uint8_t red[256];   /* palette index n-1 holds "RGB/" entry n */
    uint8_t green[256];
    uint8_t blue[256];
} BSBImage;

/* Opens a chart (".NO1" in any case is decoded first) and parses its text header.
 * Returns 1 with the stream just past the depth byte, 0 on failure (reported on
 * standard error where a message is due). */
int bsb_open_header(const char *filename, BSBImage *p);

/* The same for a chart already open for reading (seekable, standing at its first byte),
 * such as a spooled copy of standard input. The record takes the stream over, also when
 * the open fails: close it with bsb_close. No ".NO1" shift is undone. */
int bsb_open_stream(FILE *fp, BSBImage *p);

/* Bytes from the stream's position up to the first 0x1A or the end; the 0x1A is
 * consumed. */
int bsb_get_header_size(FILE *fp);

/* Reads the palette of the header lines that begin with `tag` and a slash ("RGB", "NGT",
 * "DSK", ...) into `red`, `green` and `blue`, 256 entries each, as "RGB/" lines are read:
 * entry n at index n - 1, positions that no line names 0. Returns how many lines were taken,
 * 0 when the chart has none. The stream's position is kept. */
int bsb_read_palette(BSBImage *p, const char *tag, uint8_t *red, uint8_t *green, uint8_t *blue);

/* 1 when a file name marks a ".NO1" chart: its last extension, after any backslash, is
 * ".NO1" in any case. */
int bsb_is_no1_name(const char *filename);

/* Closes the chart's stream. Always 1. */
int bsb_close(BSBImage *p);

/* Positions the chart's stream at row `row`'s record through the index table.
 * Returns 1 on success, 0 otherwise. */
int32_t bsb_seek_to_row(BSBImage *p, int32_t row);

/* Decodes the row record at the stream's position into `buf` (at least `width`
 * bytes of palette indices). Returns 1 for a complete row, 0 otherwise. */
int32_t bsb_read_row(BSBImage *p, uint8_t *buf);

/* What reading a row record came to: its row number, the pixels stored from buf[0] on, and
 * whether a warning is due (the rest of the buffer keeps what it held). */
enum { BSB_ROW_COMPLETE = 0, BSB_ROW_EOF = 1, BSB_ROW_SHORT = 2 };
typedef struct BSBRowStatus {
    int32_t row_number; /* as the record gives it; -1 when the chart ended before it */
    int32_t written;    /* pixels stored; width when the row is complete */
    int32_t warning;    /* BSB_ROW_COMPLETE, BSB_ROW_EOF or BSB_ROW_SHORT */
    int64_t end;        /* bsb_read_row_at: the offset just past the last byte read */
} BSBRowStatus;

/* Where bsb_seek_to_row would leave the stream for `row`, without moving it: *offset is the
 * record's offset when 1 is returned; after a failure, the position the failed seek leaves
 * (the file's end, or just past an index entry that holds a negative offset), or -1 when
 * that position depends on earlier reads. Safe to call from several threads at once. */
int32_t bsb_locate_row(BSBImage *p, int32_t row, int64_t *offset);

/* Decodes the row record at `offset` as bsb_read_row would from there, without moving the
 * stream and without writing any warning: `status` tells what it would be. buf[0] to
 * buf[written - 1] hold what bsb_read_row would store; after a failed read the rest of `buf`
 * may have changed too. With `buf` NULL nothing is stored: the record is only checked, in
 * no memory of the row's width. Safe to call from several threads at once, each with its
 * own `buf`. */
int32_t bsb_read_row_at(BSBImage *p, int64_t offset, uint8_t *buf, BSBRowStatus *status);

/* The warning line that bsb_read_row writes for `status` into `text`; returns its length,
 * 0 when no warning is due. */
int bsb_row_warning(const BSBImage *p, const BSBRowStatus *status, char *text, size_t size);

/* Encodes `width` palette indices as the record of row `row` into `buf`, which needs
 * room for width + 5 bytes. Returns the record's length; 0 when the row has pixels and
 * the depth is outside 1 to 7, or when the length does not fit 32 bits. */
int32_t bsb_compress_row(const BSBImage *p, int32_t row, const uint8_t *aPixel, uint8_t *buf);

/* Writes the row number of a record (row index + 1) at `out` as the format does: 7-bit groups,
 * most significant first, in the fewest bytes and 4 at most (bits above 27 dropped). Returns
 * the number of bytes written, 1 to 4. */
int32_t bsb_store_row_number(int32_t row_number, uint8_t *out);

/* Writes height + 1 big-endian offsets from `index` (row records, then the index
 * pointer). Returns 1 when every byte was written, 0 otherwise. */
int32_t bsb_write_index(FILE *fp, int32_t height, const int32_t *index);

/* --- Where a chart lies ------------------------------------------------------------------
 *
 * Pixel positions: x to the right, y down, (0,0) the top-left corner of the first pixel,
 * (width,height) the bottom-right corner of the last. Latitude and longitude in decimal
 * degrees, south and west negative. */

/* One "REF/n,x,y,lat,lon" line of the header. */
typedef struct BSBRefPoint {
    int32_t number;
    double x, y, lat, lon;
} BSBRefPoint;

/* Reads the header's reference points into `points`, at most `max_points` of them; returns
 * how many the header has. A line whose numbers cannot be read, or whose position is off the
 * Earth (a latitude past 90, a longitude past 360 either way), is not a point. The stream's
 * position is kept. */
int bsb_read_ref_points(BSBImage *p, BSBRefPoint *points, int max_points);

/* How a chart's pixels map to latitude and longitude:
 *   BSB_GEO_POLYNOMIALS     the chart's own PWX/ and PWY/ lines: longitude and latitude as
 *                           c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2 + c6 x^3 + c7 x^2 y +
 *                           c8 x y^2 + c9 y^3 (order 1, 2 or 3: 3, 6 or 10 terms)
 *   BSB_GEO_MERCATOR_FIT    a least-squares fit of the REF/ points, affine in longitude and
 *                           Mercator northing on the WGS84 ellipsoid (charts with PR=MERCATOR)
 *   BSB_GEO_SPHERE_FIT      the same on the sphere of web-map tiles, when it fits better
 *   BSB_GEO_POLYNOMIAL_FIT  a least-squares fit of longitude and latitude as polynomials of
 *                           x and y: order 1 for fewer than 10 points, else order 2 */
enum {
    BSB_GEO_NONE = 0,
    BSB_GEO_POLYNOMIALS = 1,
    BSB_GEO_MERCATOR_FIT = 2,
    BSB_GEO_SPHERE_FIT = 3,
    BSB_GEO_POLYNOMIAL_FIT = 4
};

typedef struct BSBGeoref {
    int32_t method; /* BSB_GEO_... */
    int32_t order;  /* of the polynomials, 1 to 3 */
    double lon[10]; /* longitude from x and y; for the Mercator fits, longitude (order 1) */
    double lat[10]; /* latitude from x and y; for the Mercator fits, the northing in metres */
    /* bsb_latlon_to_pixel takes a longitude as the one within 180 degrees of this: the
     * longitude at the chart's middle. A chart that spans 360 degrees holds its edge meridian
     * twice; set this near the edge wanted. */
    double mid_lon;
} BSBGeoref;

/* The chart's transform: its polynomials when it has both, else a fit of its REF/ points
 * (3 at least). Returns 1, or 0 when the chart has neither. */
int bsb_georeference(BSBImage *p, BSBGeoref *g);

/* Pixel position to latitude and longitude, and back (the exact inverse, to the last few
 * bits: solved by Newton's method where the transform is not affine). Return 1, or 0 when
 * the transform cannot be inverted there. */
int bsb_pixel_to_latlon(const BSBGeoref *g, double x, double y, double *lat, double *lon);
int bsb_latlon_to_pixel(const BSBGeoref *g, double lat, double lon, double *x, double *y);

/* Mercator northing in metres of a latitude, and the latitude of a northing: on the WGS84
 * ellipsoid (a = 6378137, f = 1/298.257223563), or with `sphere` on the sphere of radius
 * 6378137 of web-map tiles. */
double bsb_mercator_northing(double lat, int sphere);
double bsb_mercator_latitude(double northing, int sphere);

/* Metres a degree of longitude spans along the parallel of latitude `lat`. */
double bsb_metres_per_degree(double lat, int sphere);

#ifdef __cplusplus
}
#endif

#endif /* BSB_H */
