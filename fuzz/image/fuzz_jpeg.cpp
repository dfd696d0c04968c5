// The JPEG reader on any bytes, read twice alike (picture_passes.h). Pictures whose frame
// header claims more than a million pixels are skipped: a progressive one is held whole by
// libjpeg, and would only take (or fail to take) that much memory.
#include "picture_passes.h"

namespace {

// The size in the first frame header (SOF0 to SOF15 but DHT, JPG and DAC), walking the
// markers' segments; true when there is none to find.
bool small_enough(const uint8_t *data, size_t size) {
    for (size_t at = 2; at + 9 <= size;) {
        if (data[at] != 0xFF) {
            return true;
        }
        const uint8_t marker = data[at + 1];
        const size_t length = static_cast<size_t>(data[at + 2]) << 8U | data[at + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            const uint32_t height = static_cast<uint32_t>(data[at + 5]) << 8U | data[at + 6];
            const uint32_t width = static_cast<uint32_t>(data[at + 7]) << 8U | data[at + 8];
            return int64_t{width} * height <= picture_fuzz::kMaxPixels;
        }
        at += 2 + length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return small_enough(data, size) ? picture_fuzz::read_twice("bsb_fuzz_jpeg.jpg", data, size) : 0;
}
