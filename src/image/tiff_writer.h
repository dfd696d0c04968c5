// A Cloud Optimized TIFF of 8-bit palette indices, written a row at a time.
//
// The file, little-endian, 32-bit offsets:
//   header            "II", 42, the offset of the first IFD (8)
//   IFD 0 ... IFD n   the full image, then each overview half the size of the one before it
//                     (down to 512 px or less on its longer side), each IFD followed by its
//                     values that do not fit in an entry (tile offsets, colour map, tags)
//   tile data         the smallest overview's tiles first, the full image's last; within a
//                     level row after row of tiles
// so that a reader fetching by ranges has every IFD in its first request, and the coarse
// levels it shows first near the start. Tiles are 512 x 512, deflated (zlib format, tag 259
// value 8), the right and bottom edge tiles padded with index 0.
//
// An overview pixel is the most frequent index of the 2 x 2 pixels under it, the top-left
// one on a tie (so four different indices give the top-left one, as nearest sampling
// would): an index names a colour, not an intensity, so a mean of indices would be an
// unrelated colour, and a mean of colours a colour that is not in the palette. A thin line
// of one colour survives a reduction where it covers two of the four pixels.
//
// The rows of a level are held one tile row (512 rows) at a time; a full tile row's tiles are
// compressed on the workers while the next fills. Each tile is compressed alone at a fixed
// level, so the bytes are the same for every number of threads. The compressed tiles are held until
// the last row, since the IFDs that point at them come first in the file.
#pragma once

#include "common/cli.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <thread>
#include <vector>

inline constexpr int32_t kTiffTileSize = 512;

// An IFD entry: its tag, type (2 ASCII, 3 SHORT, 4 LONG, 12 DOUBLE), count, and its values'
// bytes, little-endian.
struct TiffTag {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

TiffTag tiff_shorts(uint16_t tag, std::span<const uint16_t> values);
TiffTag tiff_doubles(uint16_t tag, std::span<const double> values);
TiffTag tiff_ascii(uint16_t tag, const std::string &text);  // with its final NUL

// The tags a writer adds to the standard ones: `image` in the full image's IFD only (the
// georeference), `every` in every IFD (the nodata value).
struct TiffExtraTags {
    std::vector<TiffTag> image;
    std::vector<TiffTag> every;
};

// One level of the pyramid being made.
struct TiffLevel {
    int32_t width = 0;
    int32_t height = 0;
    int32_t tiles_across = 0;
    int32_t rows = 0;                         // rows taken so far
    std::vector<uint8_t> strip;               // the tile row being filled, tiles_across x 512 wide
    std::vector<uint8_t> compressing;         // the one before it, being compressed by `compressor`
    std::vector<std::vector<uint8_t>> tiles;  // compressed, row after row
    std::vector<uint8_t> pending;             // an even row, waiting for the row under it
    bool has_pending = false;
    std::vector<uint8_t> reduced;  // the next level's row made of two of this one's
    std::exception_ptr failure;    // what stopped `compressor`
    // Joined before the next tile row, and first when the level goes (the last member), so
    // that it never outlives the buffers it works on.
    std::jthread compressor;
};

struct TiffWriter {
    Output *out = nullptr;
    std::vector<uint8_t> palette;  // 256 RGB triples
    TiffExtraTags tags;
    int threads = 1;
    std::vector<TiffLevel> levels;  // the full image first
};

// The sizes of the levels: the full image, then halves (rounded up) while the last one is
// larger than a tile on either side.
std::vector<std::pair<int32_t, int32_t>> tiff_level_sizes(int32_t width, int32_t height);

// Starts the TIFF of `width` x `height` indices with `palette` (RGB triples, 256 at most, the
// rest black). A Failure when the image is empty.
TiffWriter start_tiff(Output &out, int32_t width, int32_t height, const std::vector<uint8_t> &palette,
                      TiffExtraTags tags, int threads);

// Takes the next row of `width` indices; after the last, writes the whole file (a Failure
// when it would pass 4 GiB, which 32-bit offsets cannot reach).
void write_tiff_row(TiffWriter &tiff, const uint8_t *indices);

// The index of the 2 x 2 pixels a, b (top) and c, d (bottom) in an overview.
uint8_t reduce_quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
