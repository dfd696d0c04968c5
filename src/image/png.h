// PNG pictures in and out. Reading takes the samples as the file stores them (through
// libspng, big-endian, no conversion) and applies the rules here, the same on every host:
// 16-bit samples to 8 bits as (s x 255 + 32767) / 65535, gray of 1, 2 or 4 bits scaled to
// 0..255 as PNG defines (times 255, 85 or 17), palette entries looked up, and alpha (also
// from tRNS) composited over white, (c a + 255 (255 - a) + 127) / 255, since a chart's
// paper is white. Rows come as they are decoded; an interlaced picture is decoded whole.
// Writing makes a palette PNG of a chart's indices, a row at a time.
#pragma once

#include "common/cli.h"
#include "image/reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The PNG reader (reader.h): a PNG by its signature. Its rows are staged: inflated in order,
// unpacked on any thread.
ImageFormat png_format();

struct PngDecoder;  // libspng's context and what the rules need of the header
struct PngDecoderFree {
    void operator()(PngDecoder *decoder) const;
};

struct PngReader {
    std::unique_ptr<PngDecoder, PngDecoderFree> decoder;
    FILE *file = nullptr;
    std::string path;
    int32_t width = 0;
    int32_t height = 0;
    int64_t next_row = 0;        // the next row to decode
    std::vector<uint8_t> row;    // the row being handed out, RGB
    size_t handed = 0;           // pixels of it handed out
    std::vector<uint8_t> whole;  // an interlaced picture's stored rows, all of them
    bool ended = false;          // read to its end (IEND) and checked
};

// Reads the PNG's header from the stream's start. A picture that cannot be read is a
// Failure "path: reason".
PngReader open_png(FILE *fp, const std::string &path);

// Reads the next `count` pixels as RGB; returns how many came. Fewer when the picture is
// broken, with the reason, "path: reason", in `error`. After the last pixel the rest of the
// file is read to its end marker and checked.
size_t read_png_pixels(PngReader &png, uint8_t *rgb, size_t count, std::string &error);

// Rows as the file stores them, for the workers to make RGB: the bytes of one stored row.
size_t png_stored_row_bytes(const PngReader &png);

// Decodes the next `rows` rows as stored (inflated and unfiltered) into `stored`; returns
// how many came whole. Fewer when the picture is broken, with the reason, "path: reason", in
// `error`. After the last row the rest of the file is read to its end marker and checked.
int64_t read_png_stored_rows(PngReader &png, uint8_t *stored, int64_t rows, std::string &error);

// One stored row made RGB by the rules above. Safe on several threads at once.
void png_stored_to_rgb(const PngReader &png, const uint8_t *stored, uint8_t *rgb);

// A palette PNG's colours, each index's RGB (laid over white by its alpha) as rows of
// three; null for another kind of PNG.
const uint8_t *png_palette(const PngReader &png);

// A palette PNG's stored row as one index a byte. Safe on several threads at once.
void png_stored_indices(const PngReader &png, const uint8_t *stored, uint8_t *indices);

// A palette PNG being written: 1, 2, 4 or 8 bits an index.
struct PngEncoder;
struct PngEncoderFree {
    void operator()(PngEncoder *encoder) const;
};

struct PngWriter {
    std::unique_ptr<PngEncoder, PngEncoderFree> encoder;
    int bit_depth = 8;
    size_t row_bytes = 0;
};

// The bit depth for indices of `depth` bits: the least of 1, 2, 4 and 8 that holds them.
int png_bit_depth(int depth);

// Starts a PNG of `width` x `height` palette indices of `bit_depth` bits, with the colours of
// `palette` (RGB triples, 2^bit_depth of them at most) on `out`, its rows compressed in bands
// on `threads` workers (the same bytes for any number). Every write is checked.
PngWriter start_png(Output &out, int32_t width, int32_t height, int bit_depth, const std::vector<uint8_t> &palette,
                    int threads);

// Writes the next row of packed indices (row_bytes of them); after the last, the rest of the
// compressed rows and the end marker.
void write_png_row(PngWriter &png, const uint8_t *packed);
