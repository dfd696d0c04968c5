// One row record decoded at any depth 1 to 7 and width up to 4095. The first byte picks
// the depth, the next two the width; the rest is the record.
#include "bsb.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    BSBImage image{};
    image.depth = static_cast<int8_t>(1 + data[0] % 7);
    image.width = (data[1] << 8 | data[2]) & 0xFFF;
    FILE *fp = fmemopen(const_cast<uint8_t *>(data + 3), size - 3, "rb");
    if (fp == nullptr) {
        return 0;  // fmemopen refuses an empty buffer
    }
    image.pFile = fp;
    // Guard bytes past the row catch a write beyond `width`.
    std::vector<uint8_t> buf(static_cast<size_t>(image.width) + 16, 0xA5);
    bsb_read_row(&image, buf.data());
    for (size_t i = static_cast<size_t>(image.width); i < buf.size(); ++i) {
        if (buf[i] != 0xA5) {
            __builtin_trap();
        }
    }
    std::fclose(fp);
    return 0;
}
