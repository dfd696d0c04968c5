// chartdump: writes a BSB chart's raster as a binary PPM image in the chart's colours.
#include "bsb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace {

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr uint8_t kUnfilledIndex = 255;
constexpr size_t kChunkPixels = 16384;  // pixels expanded per write call

void usage() { std::fputs("Usage:\n\tchartdump input.kap output.ppm\n", stderr); }

void report_errno(const char *path) { std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno)); }

// Opening the output empties it: refuse when it is the chart being read.
bool output_is_input(const char *input, const char *output) {
    std::error_code ec;
    return std::filesystem::equivalent(input, output, ec) && !ec;
}

// Each palette index as its three bytes and a spare one, so that a pixel is one 4-byte copy.
struct Colours {
    uint32_t rgb[256];
};

Colours colours_of(const BSBImage &image) {
    Colours c{};
    for (size_t v = 0; v < 256; ++v) {
        const uint8_t bytes[4] = {image.red[v], image.green[v], image.blue[v], 0};
        std::memcpy(&c.rgb[v], bytes, 4);
    }
    return c;
}

// Writes one row of palette indices as RGB triples, a chunk of pixels per write. The chunk
// has a spare byte at its end for the last 4-byte copy.
void write_row(FILE *ppm, const Colours &colours, const uint8_t *row, size_t width, uint8_t *chunk) {
    for (size_t start = 0; start < width; start += kChunkPixels) {
        const size_t count = std::min(kChunkPixels, width - start);
        uint8_t *out = chunk;
        for (size_t x = start; x < start + count; ++x, out += 3) {
            std::memcpy(out, &colours.rgb[row[x]], 4);
        }
        std::fwrite(chunk, 1, count * 3, ppm);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        usage();
        return 1;
    }
    BSBImage image{};
    if (bsb_open_header(argv[1], &image) == 0) {
        return 1;
    }
    if (output_is_input(argv[1], argv[2])) {
        std::fprintf(stderr, "%s: is the input chart; not overwriting it\n", argv[2]);
        return 1;
    }
    const auto width = static_cast<size_t>(image.width);
    std::vector<uint8_t> buf;
    std::vector<uint8_t> chunk;
    try {
        // Position 255 is one that no "RGB/" line can fill, so it is always black: the
        // part of the first row that a failed read does not reach shows black.
        buf.assign(width, kUnfilledIndex);
        chunk.resize(kChunkPixels * 3 + 1);
    } catch (const std::bad_alloc &) {
        return 1;
    }
    const File ppm(std::fopen(argv[2], "wb"));
    if (!ppm) {
        report_errno(argv[2]);
        return 1;
    }
    std::fprintf(ppm.get(), "P6\n%d %d\n255\n", image.width, image.height);
    const Colours colours = colours_of(image);
    for (int32_t y = 0; y < image.height; ++y) {
        bsb_seek_to_row(&image, y);  // a failed seek or read still writes the row as it stands
        bsb_read_row(&image, buf.data());
        write_row(ppm.get(), colours, buf.data(), width, chunk.data());
    }
    bsb_close(&image);
    return 0;
}
