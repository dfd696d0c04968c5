// The PNG reader on any bytes, read twice alike (picture_passes.h).
#include "picture_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return picture_fuzz::read_twice("bsb_fuzz_png.png", data, size);
}
