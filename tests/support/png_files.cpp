/*
 * Writes PNG files from a layout of samples and reads palette PNGs back. For writing, the samples
 * are packed into filter-less rows, in one pass or in Adam7 order, compressed as a single zlib
 * stream and wrapped in chunks with their CRCs. Reading walks the chunks, gathers the compressed
 * data, expands it and unpacks the indices. The layout's values go in largely as given, so the
 * caller can describe files that break the format's rules.
 */
#include "png_files.h"

#include <zlib.h>

#include <cstring>

namespace testing_support {

namespace {

void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFFU));
    }
}

// Needs four bytes from `at` on. The unsigned cast keeps bytes of 0x80 and above from being
// sign-extended over the higher ones.
uint32_t get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    }
    return v;
}

// Samples per pixel. A palette image stores one index, like gray; type 6 and unlisted types count
// as four.
int channels(int colour_type) {
    switch (colour_type) {
        case 0:
        case 3:
            return 1;
        case 4:
            return 2;
        case 2:
            return 3;
        default:
            return 4;
    }
}

// One row of samples as stored: packed when below 8 bits, big-endian at 16, after a filter
// byte of 0 (none).
std::string stored_row(const PngLayout &layout, const std::vector<uint32_t> &samples) {
    std::string row(1, '\0');
    if (layout.bit_depth == 16) {
        for (const uint32_t s : samples) {
            row.push_back(static_cast<char>(s >> 8));
            row.push_back(static_cast<char>(s & 0xFFU));
        }
    } else if (layout.bit_depth == 8) {
        for (const uint32_t s : samples) {
            row.push_back(static_cast<char>(s));
        }
    } else {
        // The first sample takes the highest bits. At depth 2, samples 1, 2, 3 become 0x6C, with
        // the missing fourth as 0. A sample must fit its depth, or it runs into its neighbour's
        // bits.
        const int per_byte = 8 / layout.bit_depth;
        for (size_t i = 0; i < samples.size(); i += static_cast<size_t>(per_byte)) {
            unsigned byte = 0;
            for (int k = 0; k < per_byte; ++k) {
                const uint32_t s =
                    i + static_cast<size_t>(k) < samples.size() ? samples[i + static_cast<size_t>(k)] : 0;
                byte |= s << (8 - layout.bit_depth * (k + 1));
            }
            row.push_back(static_cast<char>(byte));
        }
    }
    return row;
}

// The image's rows as stored: one pass, or Adam7's seven passes of sub-images.
std::string stored_image(const PngLayout &layout) {
    const auto n = static_cast<size_t>(channels(layout.colour_type));
    auto pixel = [&](uint32_t x, uint32_t y, std::vector<uint32_t> &row) {
        for (size_t k = 0; k < n; ++k) {
            // `samples` must hold width * height * channels values; no bound is checked here.
            row.push_back(layout.samples[(static_cast<size_t>(y) * layout.width + x) * n + k]);
        }
    };
    std::string out;
    if (!layout.interlaced) {
        for (uint32_t y = 0; y < layout.height; ++y) {
            std::vector<uint32_t> row;
            for (uint32_t x = 0; x < layout.width; ++x) {
                pixel(x, y, row);
            }
            out += stored_row(layout, row);
        }
        return out;
    }
    // Where each Adam7 pass starts and how far it steps. Together the seven passes visit each
    // pixel once.
    const uint32_t start_x[7] = {0, 4, 0, 2, 0, 1, 0};
    const uint32_t start_y[7] = {0, 0, 4, 0, 2, 0, 1};
    const uint32_t step_x[7] = {8, 8, 4, 4, 2, 2, 1};
    const uint32_t step_y[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
        for (uint32_t y = start_y[pass]; y < layout.height; y += step_y[pass]) {
            std::vector<uint32_t> row;
            for (uint32_t x = start_x[pass]; x < layout.width; x += step_x[pass]) {
                pixel(x, y, row);
            }
            // A narrow image has passes without columns: at width 4 the second pass starts at x =
            // 4. Such a pass must add nothing, not even the filter byte, or the later rows would
            // be misplaced for a decoder.
            if (!row.empty()) {
                out += stored_row(layout, row);
            }
        }
    }
    return out;
}

}  // namespace

std::string png_chunk(const std::string &type, const std::string &data) {
    std::string chunk;
    put32(chunk, static_cast<uint32_t>(data.size()));
    chunk += type + data;
    // The CRC covers type and data but not the length, hence the start at 4 and the 4 added bytes.
    const auto crc = crc32(0L, reinterpret_cast<const Bytef *>(chunk.data() + 4), static_cast<uInt>(data.size() + 4));
    put32(chunk, static_cast<uint32_t>(crc));
    return chunk;
}

std::string png_file(const PngLayout &layout) {
    std::string ihdr;
    put32(ihdr, layout.width);
    put32(ihdr, layout.height);
    // The two zeros are the compression and filter methods, the only ones PNG defines.
    ihdr += {static_cast<char>(layout.bit_depth), static_cast<char>(layout.colour_type), 0, 0,
             static_cast<char>(layout.interlaced ? 1 : 0)};
    const std::string raw = stored_image(layout);
    // `size` goes in as the buffer's capacity and comes back as the compressed length, so the
    // string is cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string idat(size, '\0');
    compress2(reinterpret_cast<Bytef *>(idat.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    idat.resize(size);
    // The order of the chunks below matters: PNG wants the palette before the transparency and
    // both before the image data.
    std::string file("\x89PNG\r\n\x1A\n", 8);
    file += png_chunk("IHDR", ihdr);
    if (!layout.palette.empty()) {
        file += png_chunk("PLTE", std::string(layout.palette.begin(), layout.palette.end()));
    }
    if (!layout.transparency.empty()) {
        file += png_chunk("tRNS", std::string(layout.transparency.begin(), layout.transparency.end()));
    }
    file += png_chunk("IDAT", idat) + png_chunk("IEND", "");
    return file;
}

PalettePng read_palette_png(const std::string &file) {
    PalettePng png;
    std::string idat;
    // Starts after the 8-byte signature. A chunk has 12 bytes besides its data: length, type and
    // CRC. The signature and CRCs are not compared.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = get32(file, at);
        const std::string type = file.substr(at + 4, 4);
        const std::string data = file.substr(at + 8, length);
        if (type == "IHDR") {
            png.width = get32(data, 0);
            png.height = get32(data, 4);
            png.bit_depth = static_cast<unsigned char>(data[8]);
            png.colour_type = static_cast<unsigned char>(data[9]);
        } else if (type == "PLTE") {
            png.palette.assign(data.begin(), data.end());
        } else if (type == "tRNS") {
            png.transparency.assign(data.begin(), data.end());
        } else if (type == "IDAT") {
            // Image data may be split over several chunks, which form one zlib stream and must be
            // joined before expanding.
            idat += data;
        }
        at += 12 + length;
    }
    // Rows are rounded up to whole bytes: 5 pixels of 2 bits need 10 bits, so 2 bytes. The filter
    // byte is added separately.
    const size_t row_bytes = (static_cast<size_t>(png.width) * static_cast<size_t>(png.bit_depth) + 7) / 8;
    std::string raw((row_bytes + 1) * png.height, '\0');
    uLongf size = static_cast<uLongf>(raw.size());
    // The expanded size must match exactly. Otherwise the header and palette are returned with no
    // indices.
    if (png.colour_type != 3 ||
        uncompress(reinterpret_cast<Bytef *>(raw.data()), &size, reinterpret_cast<const Bytef *>(idat.data()),
                   static_cast<uLong>(idat.size())) != Z_OK ||
        size != raw.size()) {
        return png;
    }
    for (uint32_t y = 0; y < png.height; ++y) {
        const char *row = raw.data() + y * (row_bytes + 1);
        if (row[0] != 0) {
            png.indices.clear();  // the writer uses no filter
            return png;
        }
        for (uint32_t x = 0; x < png.width; ++x) {
            const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(png.bit_depth);
            const auto byte = static_cast<unsigned char>(row[1 + bit / 8]);
            // Counts down from the top of the byte: at 2 bits, pixel 1 starts at bit 2 and is
            // shifted right by 4.
            const int shift = 8 - png.bit_depth - static_cast<int>(bit % 8);
            png.indices.push_back(static_cast<uint8_t>((byte >> shift) & ((1U << png.bit_depth) - 1U)));
        }
    }
    return png;
}

}  // namespace testing_support
