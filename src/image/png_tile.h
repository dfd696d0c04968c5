// A small picture as one whole PNG in memory, compressed in one call by libdeflate (a web-map
// tile is one worker's): a palette with transparency (tRNS) when it has at most 256 colours,
// as a chart's tiles do, else 8-bit RGBA. Transparent pixels all count as one colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;
struct DeflateCompressorFree {
    void operator()(libdeflate_compressor *c) const;
};
using DeflateCompressor = std::unique_ptr<libdeflate_compressor, DeflateCompressorFree>;

// A compressor for one thread's pictures.
DeflateCompressor tile_compressor();

// The PNG of `width` x `height` RGBA pixels (4 bytes each, not premultiplied).
std::vector<uint8_t> encode_rgba_png(libdeflate_compressor *compressor, const uint8_t *rgba, uint32_t width,
                                     uint32_t height);
