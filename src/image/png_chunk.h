// A PNG chunk as the file holds it, written once for every PNG this program makes (a chart's
// rows in bands, a web-map tile whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the chunk to `out`: the data's length (big-endian), the type, the data and the CRC
// of type and data.
void append_png_chunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, size_t size);

// Appends `v` big-endian, as PNG stores its numbers.
void append_be32(std::vector<uint8_t> &out, uint32_t v);
