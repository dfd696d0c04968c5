/*
 * Turns RGBA pixels into the bytes of a PNG. It first tries to index the colours, and falls back
 * to the pixels as they are when a 257th turns up. Either way the signature and IHDR come first,
 * then PLTE and tRNS if used, then a single IDAT and IEND, the order PNG requires. The caller owns
 * the compressor and can pass it again for the next picture.
 */
#include "image/png_tile.h"

#include "image/png_chunk.h"

#include <libdeflate.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace {

constexpr int kLevel = 6;  // a tile is small: the default level costs little

// Replaces whatever `out` held, so it must run before the other chunks are appended.
void header(std::vector<uint8_t> &out, uint32_t width, uint32_t height, uint8_t colour_type) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.assign(kSignature, kSignature + sizeof kSignature);
    std::vector<uint8_t> ihdr;
    append_be32(ihdr, width);
    append_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
    append_png_chunk(out, "IHDR", ihdr.data(), ihdr.size());
}

void image_data(std::vector<uint8_t> &out, libdeflate_compressor *compressor, const std::vector<uint8_t> &rows) {
    // The bound is the worst case for this many bytes, so compression cannot run out of room;
    // `size` is what was really used.
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(compressor, rows.size()));
    const size_t size = libdeflate_zlib_compress(compressor, rows.data(), rows.size(), packed.data(), packed.size());
    append_png_chunk(out, "IDAT", packed.data(), size);
    append_png_chunk(out, "IEND", nullptr, 0);
}

// Rows of palette indices (filter None), or nothing when there are more than 256 colours.
bool palette_rows(const uint8_t *rgba, uint32_t width, uint32_t height, std::vector<uint8_t> &rows,
                  std::vector<uint32_t> &colours) {
    std::unordered_map<uint32_t, uint8_t> index;
    rows.clear();
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = rgba + (static_cast<size_t>(y) * width + x) * 4;
            uint32_t key = 0;
            // RGB hidden under alpha 0 would otherwise use up palette entries: (255,0,0,0) and
            // (0,0,255,0) both get key 0.
            if (p[3] != 0) {
                std::memcpy(&key, p, 4);
            }
            // A new colour's index is the number of colours before it. For a 257th the cast wraps
            // to 0, but that entry is never used, as the function returns false.
            auto [at, added] = index.try_emplace(key, static_cast<uint8_t>(colours.size()));
            if (added) {
                if (colours.size() == 256) {
                    return false;
                }
                colours.push_back(key);
            }
            rows.push_back(at->second);
        }
    }
    return true;
}

}  // namespace

void DeflateCompressorFree::operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }

DeflateCompressor tile_compressor() {
    DeflateCompressor c(libdeflate_alloc_compressor(kLevel));
    if (!c) {
        throw std::bad_alloc();
    }
    return c;
}

std::vector<uint8_t> encode_rgba_png(libdeflate_compressor *compressor, const uint8_t *rgba, uint32_t width,
                                     uint32_t height) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> rows;
    std::vector<uint32_t> colours;
    if (palette_rows(rgba, width, height, rows, colours)) {
        header(out, width, height, 3);
        std::vector<uint8_t> plte;
        std::vector<uint8_t> trns;
        for (const uint32_t key : colours) {
            uint8_t p[4];
            // Copied out the way it was copied in, so the bytes are R, G, B, A on a host of either
            // byte order.
            std::memcpy(p, &key, 4);
            plte.insert(plte.end(), p, p + 3);
            trns.push_back(p[3]);
        }
        // Alphas 0, 255, 128, 255, 255 are cut to 0, 255, 128; an opaque picture ends up with no
        // tRNS.
        while (!trns.empty() && trns.back() == 255) {
            trns.pop_back();  // entries past the list are opaque
        }
        append_png_chunk(out, "PLTE", plte.data(), plte.size());
        if (!trns.empty()) {
            append_png_chunk(out, "tRNS", trns.data(), trns.size());
        }
    } else {
        header(out, width, height, 6);
        // palette_rows gave up partway and left its index rows here.
        rows.clear();
        for (uint32_t y = 0; y < height; ++y) {
            rows.push_back(0);
            const uint8_t *row = rgba + static_cast<size_t>(y) * width * 4;
            rows.insert(rows.end(), row, row + static_cast<size_t>(width) * 4);
        }
    }
    image_data(out, compressor, rows);
    return out;
}
