// PNG files written and read by the tests themselves (zlib for the compression), so that
// every colour type, bit depth and damage can be made on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct PngLayout {
    uint32_t width = 1;
    uint32_t height = 1;
    int bit_depth = 8;
    int colour_type = 2;  // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGB + alpha
    bool interlaced = false;
    std::vector<uint32_t> samples;      // per pixel, per channel, row after row
    std::vector<uint8_t> palette;       // PLTE: RGB triples
    std::vector<uint8_t> transparency;  // tRNS as stored (its chunk's bytes)
};

// A PNG's chunk: length, type, data and CRC.
std::string png_chunk(const std::string &type, const std::string &data);

// The whole file.
std::string png_file(const PngLayout &layout);

// A palette PNG of 1, 2, 4 or 8 bits, not interlaced, read back: its header, palette and
// indices. Empty `indices` when it is not such a PNG or does not decode.
struct PalettePng {
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> transparency;  // tRNS: each entry's alpha, as far as it goes
    std::vector<uint8_t> indices;
};

PalettePng read_palette_png(const std::string &file);

}  // namespace testing_support
