// chartdump: writes a BSB chart's raster as a binary PPM image in the chart's colours.
#include "bsb.h"
#include "common/cli.h"
#include "common/options.h"
#include "common/workers.h"
#include "convert/dump.h"
#include "image/png.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "Usage:\n\tchartdump input.kap output.ppm\n";
constexpr const char *kAbout =
    "\tchartdump [--palette TAG] [--format png|ppm] [--threads N] input.kap output.png|ppm\n"
    "\nWrites the raster of a BSB chart (.kap, or .NO1 with its bytes shifted) as an image in\n"
    "the chart's own colours: a palette PNG when the output's name ends in .png, else a binary\n"
    "PPM; --format png|ppm decides instead. \"-\" as the input reads the chart from standard\n"
    "input, \"-\" as the output writes the image to standard output (a PPM unless --format png).\n"
    "--palette TAG writes the image in another of the chart's palettes, in any case: DAY, DSK\n"
    "(dusk), NGT (night), NGR (night, red), GRY (grey), PRC, PRG; RGB is the default.\n"
    "--threads N decodes rows, and compresses a PNG's, on N threads (default: BSB_THREADS,\n"
    "else the machine's cores, at most 16); the image is the same for every N.\n"
    "Exit status: 0 when the image is written, 1 on a failure (a write that fails too).\n";

enum class Format { kByName, kPpm, kPng };

// --format png|ppm; the output's name decides without it.
bool format_option(const char *value, Format &format) {
    const std::string name = upper_case(value);
    if (name == "PNG" || name == "PPM") {
        format = name == "PNG" ? Format::kPng : Format::kPpm;
        return true;
    }
    std::fprintf(stderr, "chartdump: --format takes png or ppm, not \"%s\"\n", value);
    return false;
}

// A name ending in ".png" (any case) is written as a PNG; standard output stays PPM.
bool writes_png(Format format, const char *path) {
    if (format != Format::kByName) {
        return format == Format::kPng;
    }
    const std::string name = upper_case(path);
    return !is_standard_stream(path) && name.size() >= 4 && name.compare(name.size() - 4, 4, ".PNG") == 0;
}

void print_warning(const char *line) { std::fputs(line, stderr); }

// Without the memory for the rows chartdump ends with status 1 and no output, saying nothing.
DumpPlan plan_or_exit(BSBImage &image, const RowFormat &format, int threads) {
    try {
        return plan_dump(image, format, threads);
    } catch (const std::bad_alloc &) {
        std::exit(1);
    }
}

void dump_ppm(BSBImage &image, const Colours &colours, int threads, const char *path) {
    const RowFormat format = rgb_format(colours, image.width);
    DumpPlan plan = plan_or_exit(image, format, threads);
    Output ppm = open_output(path);
    char header[64];
    const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image.width, image.height);
    write_output(ppm, header, static_cast<size_t>(header_len));
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            write_output(ppm, bytes, static_cast<size_t>(rows) * format.bytes_per_row);
        },
        print_warning);
    finish_output(ppm);
}

// A palette PNG: index i holds the palette's entry i + 1, the last index black for pixels
// that no row record sets, so that every pixel has its entry.
void dump_png(BSBImage &image, const Colours &colours, int threads, const char *path) {
    if (image.width == 0 || image.height == 0) {
        fail(std::string(path) + ": a PNG cannot hold a chart of " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " pixels\n");
    }
    const int bits = png_bit_depth(std::max<int>(image.depth, 1));
    const size_t entries = size_t{1} << std::max<int>(image.depth, 1);
    std::vector<uint8_t> palette(entries * 3, 0);
    for (size_t i = 0; i + 1 < entries; ++i) {
        std::memcpy(&palette[3 * i], &colours.rgb[i], 3);
    }
    const RowFormat format = packed_format(image.width, bits);
    DumpPlan plan = plan_or_exit(image, format, threads);
    Output out = open_output(path);
    PngWriter png = start_png(out, image.width, image.height, bits, palette, threads);
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            for (int64_t r = 0; r < rows; ++r) {
                write_png_row(png, bytes + static_cast<size_t>(r) * format.bytes_per_row);
            }
        },
        print_warning);
    finish_output(out);
}

constexpr const char *kOptionsUsage =
    "Usage:\n\tchartdump [--palette TAG] [--format png|ppm] [--threads N] input.kap output.png|ppm\n";
constexpr KnownOption kOptions[] = {{"--palette", true}, {"--format", true}, {"--threads", true}};

int dump(int argc, char **argv) {
    CommandLine line;
    if (const auto status = parse_command_line(argc, argv, {"chartdump", kUsage, kAbout}, kOptions, line)) {
        return *status;
    }
    std::string tag = "RGB";
    int threads = 0;
    Format format = Format::kByName;
    for (const GivenOption &option : line.options) {
        if (option.name == "--palette") {
            tag = upper_case(option.value);
        } else if (option.name == "--threads") {
            if (!thread_option("chartdump", option.value.c_str(), threads)) {
                return 1;
            }
        } else if (!format_option(option.value.c_str(), format)) {
            return 1;
        }
    }
    if (line.files.size() != 2) {
        return usage_failure(line.options.empty() ? kUsage : kOptionsUsage);
    }
    const char *input = line.files[0];
    const char *output = line.files[1];
    BSBImage image{};
    if (!open_chart(input, image)) {
        return 1;
    }
    const Colours colours = palette_colours(image, input, tag);
    if (same_file(input, output)) {
        fail(std::string(output) + ": is the input chart; not overwriting it\n");
    }
    if (writes_png(format, output)) {
        dump_png(image, colours, thread_count(threads), output);
    } else {
        dump_ppm(image, colours, thread_count(threads), output);
    }
    bsb_close(&image);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    return run_program([&] { return dump(argc, argv); });
}
