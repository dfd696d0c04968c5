/*
 * Appends chunks to a byte vector: the length goes in first, then type and data, so the CRC can be
 * taken over bytes already in place.
 */
#include "image/png_chunk.h"

#include <libdeflate.h>

void append_be32(std::vector<uint8_t> &out, uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v >> 24U), static_cast<uint8_t>(v >> 16U),
                           static_cast<uint8_t>(v >> 8U), static_cast<uint8_t>(v)});
}

void append_png_chunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, size_t size) {
    append_be32(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) {
        out.insert(out.end(), data, data + size);
    }
    // `start` lies past the length field, which the CRC leaves out; the 4 is the type.
    append_be32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}
