// Encoder property: any row of valid indices at any depth, encoded then decoded, is the
// same row, and its record is never longer than width + 5 bytes. The first byte picks the
// depth, the next three the row index; each further byte is one pixel, folded into range.
#include "bsb.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    BSBImage image{};
    image.depth = static_cast<int8_t>(1 + data[0] % 7);
    const int32_t row = data[1] << 16 | data[2] << 8 | data[3];
    const int colours = (1 << image.depth) - 1;
    std::vector<uint8_t> pixels(data + 4, data + size);
    // Long runs matter as much as varied bytes: a byte with the top bit set repeats the
    // previous pixel (low 7 bits + 1) * 37 times.
    std::vector<uint8_t> row_pixels;
    for (const uint8_t b : pixels) {
        if ((b & 0x80U) != 0 && !row_pixels.empty()) {
            row_pixels.insert(row_pixels.end(), static_cast<size_t>((b & 0x7FU) + 1U) * 37U, row_pixels.back());
        } else {
            row_pixels.push_back(static_cast<uint8_t>(b % colours));
        }
    }
    image.width = static_cast<int32_t>(row_pixels.size());
    std::vector<uint8_t> record(row_pixels.size() + 5);
    const int32_t len = bsb_compress_row(&image, row, row_pixels.data(), record.data());
    if (len < 2 || len > image.width + 5) {
        __builtin_trap();
    }
    FILE *fp = fmemopen(record.data(), static_cast<size_t>(len), "rb");
    image.pFile = fp;
    std::vector<uint8_t> back(row_pixels.size() + 1, 0xA5);
    if (bsb_read_row(&image, back.data()) != 1 || std::ftell(fp) != len) {
        __builtin_trap();
    }
    back.pop_back();
    if (back != row_pixels) {
        __builtin_trap();
    }
    std::fclose(fp);
    return 0;
}
