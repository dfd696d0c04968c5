// The floor for chartpack from a TIFF: decodes every strip or tile of the first image with
// libtiff, one after another into one strip's or tile's memory, and nothing else.
#include <tiffio.h>

#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("Usage: decode_tiff input.tif\n", stderr);
        return 1;
    }
    TIFF *tif = TIFFOpen(argv[1], "r");
    if (tif == nullptr) {
        return 1;
    }
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<unsigned char> block(static_cast<size_t>(size));
    unsigned checksum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const tmsize_t got =
            tiled ? TIFFReadEncodedTile(tif, i, block.data(), size) : TIFFReadEncodedStrip(tif, i, block.data(), size);
        if (got < 0) {
            TIFFClose(tif);
            return 1;
        }
        checksum += block[static_cast<size_t>(i) % block.size()];
    }
    TIFFClose(tif);
    std::printf("%u blocks, %u\n", count, checksum);
    return 0;
}
