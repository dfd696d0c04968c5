// The TIFF reader on any bytes, read twice alike (picture_passes.h). Pictures whose header
// claims more than a million pixels, or rows or tiles of more than 64 MiB, are skipped: the
// reader would only take (or fail to take) that much memory.
#include "picture_passes.h"

#include <tiffio.h>

namespace {

bool small_enough(const std::string &name) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(name.c_str(), "r");
    if (t == nullptr) {
        return true;  // the reader refuses it
    }
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    const auto block = static_cast<uint64_t>(TIFFIsTiled(t) != 0 ? TIFFTileSize64(t) : TIFFScanlineSize64(t));
    TIFFClose(t);
    return uint64_t{width} * height <= picture_fuzz::kMaxPixels && block <= (uint64_t{64} << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name = write_chart_file("bsb_fuzz_tiff_probe.tif", data, size);
    const bool small = !name.empty() && small_enough(name);
    std::remove(name.c_str());
    return small ? picture_fuzz::read_twice("bsb_fuzz_tiff.tif", data, size) : 0;
}
