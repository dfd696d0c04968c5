// chartdump: writes a BSB chart's raster as a binary PPM image in the chart's colours.
#include "bsb.h"
#include "cli.h"
#include "palettes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kUnfilledIndex = 255;
constexpr size_t kChunkPixels = 16384;  // pixels expanded per write call

constexpr const char *kUsage = "Usage:\n\tchartdump input.kap output.ppm\n";
constexpr const char *kAbout =
    "\tchartdump --palette TAG input.kap output.ppm\n"
    "\nWrites the raster of a BSB chart (.kap, or .NO1 with its bytes shifted) as a binary PPM\n"
    "image in the chart's own colours. \"-\" as the input reads the chart from standard input,\n"
    "\"-\" as the output writes the image to standard output.\n"
    "--palette TAG writes the image in another of the chart's palettes, in any case: DAY, DSK\n"
    "(dusk), NGT (night), NGR (night, red), GRY (grey), PRC, PRG; RGB is the default.\n"
    "Exit status: 0 when the image is written, 1 on a failure (a write that fails too).\n";

// Each palette index as its three bytes and a spare one, so that a pixel is one 4-byte copy.
struct Colours {
    uint32_t rgb[256];
};

Colours colours_of(const uint8_t *red, const uint8_t *green, const uint8_t *blue) {
    Colours c{};
    for (size_t v = 0; v < 256; ++v) {
        const uint8_t bytes[4] = {red[v], green[v], blue[v], 0};
        std::memcpy(&c.rgb[v], bytes, 4);
    }
    return c;
}

// Writes one row of palette indices as RGB triples, a chunk of pixels per write. The chunk
// has a spare byte at its end for the last 4-byte copy.
void write_row(Output &ppm, const Colours &colours, const uint8_t *row, size_t width, uint8_t *chunk) {
    for (size_t start = 0; start < width; start += kChunkPixels) {
        const size_t count = std::min(kChunkPixels, width - start);
        uint8_t *out = chunk;
        for (size_t x = start; x < start + count; ++x, out += 3) {
            std::memcpy(out, &colours.rgb[row[x]], 4);
        }
        write_output(ppm, chunk, count * 3);
    }
}

// Opens the chart named on the command line, or the spooled standard input for "-".
bool open_chart(const char *path, BSBImage &image) {
    if (!is_standard_stream(path)) {
        return bsb_open_header(path, &image) == 1;
    }
    File spool = open_input(path);
    return spool && bsb_open_stream(spool.release(), &image) == 1;
}

// The colours of the palette named on the command line: the record's "RGB/" palette, or
// another one read from the header. Fails, naming the palettes the chart has, when the chart
// has no line for it.
bool palette_colours(BSBImage &image, const char *path, const std::string &tag, Colours &colours) {
    if (tag == "RGB") {
        colours = colours_of(image.red, image.green, image.blue);
        return true;
    }
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    if (bsb_read_palette(&image, tag.c_str(), red, green, blue) > 0) {
        colours = colours_of(red, green, blue);
        return true;
    }
    std::string present = image.num_colors != 0 ? "RGB" : "";
    for (const char *known : kAlternatePalettes) {
        if (bsb_read_palette(&image, known, red, green, blue) > 0) {
            present += present.empty() ? known : std::string(", ") + known;
        }
    }
    std::fprintf(stderr, "%s: no %s palette in the chart; it has %s\n", path, tag.c_str(),
                 present.empty() ? "none" : present.c_str());
    return false;
}

std::string upper_case(const char *text) {
    std::string upper(text);
    for (char &c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

}  // namespace

int main(int argc, char **argv) {
    // "--palette TAG" comes first; the rest of the command line is the same without it.
    std::string tag = "RGB";
    if (argc >= 2 && std::strcmp(argv[1], "--palette") == 0) {
        if (argc != 5) {
            std::fputs(kUsage, stderr);
            return 1;
        }
        tag = upper_case(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (const auto status = check_command_line(argc, argv, 2, "chartdump", kUsage, kAbout)) {
        return *status;
    }
    BSBImage image{};
    if (!open_chart(argv[1], image)) {
        return 1;
    }
    Colours colours{};
    if (!palette_colours(image, argv[1], tag, colours)) {
        return 1;
    }
    if (same_file(argv[1], argv[2])) {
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
    Output ppm = open_output(argv[2]);
    char header[64];
    const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image.width, image.height);
    write_output(ppm, header, static_cast<size_t>(header_len));
    for (int32_t y = 0; y < image.height; ++y) {
        bsb_seek_to_row(&image, y);  // a failed seek or read still writes the row as it stands
        bsb_read_row(&image, buf.data());
        write_row(ppm, colours, buf.data(), width, chunk.data());
    }
    finish_output(ppm);
    bsb_close(&image);
    return 0;
}
