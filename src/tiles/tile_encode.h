// A tile's bytes from its RGBA pixels, by the format asked for: PNG (image/png_tile.h),
// WebP lossless (libwebp) or JPEG (libjpeg-turbo). Every encoder is set the same way on
// every run and encodes on the calling thread, so a tile's bytes depend on its pixels alone.
#pragma once

#include "image/png_tile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TileFormat { kPng, kWebp, kJpeg };

struct TileEncoding {
    TileFormat format = TileFormat::kPng;
    int quality = 85;  // JPEG's, 1 to 100
    int size = 256;    // pixels a tile's edge: 256, or 512 for high-density screens
};

// The format by its name on the command line (png, webp, jpeg or jpg, in any case);
// false for any other.
bool tile_format_named(const std::string &name, TileFormat &format);

// Takes --format, --quality or --tile-size into `encoding` (any other option: nothing); the
// refusal of a value it cannot take ("--quality takes 1 to 100, not \"0\"") or nothing.
std::optional<std::string> take_encoding_option(const std::string &option, const std::string &value,
                                                TileEncoding &encoding);

// The file extension and MBTiles/TileJSON format name: png, webp, jpg.
const char *tile_format_extension(TileFormat format);

// The PMTiles header's tile type: 2 PNG, 3 JPEG, 4 WebP.
uint8_t pmtiles_tile_type(TileFormat format);

// What one thread keeps from tile to tile.
struct TileEncoder {
    TileEncoding encoding;
    DeflateCompressor png = tile_compressor();
};

// The tile of `size` x `size` RGBA pixels (not premultiplied). JPEG has no alpha: a pixel
// is laid over white by its alpha, as a chart's paper is white.
std::vector<uint8_t> encode_tile(TileEncoder &encoder, const uint8_t *rgba, uint32_t size);
