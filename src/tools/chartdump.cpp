// chartdump: writes a BSB chart's raster as a binary PPM image in the chart's colours.
#include "bsb.h"
#include "common/cli.h"
#include "common/workers.h"
#include "convert/dump.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr const char *kUsage = "Usage:\n\tchartdump input.kap output.ppm\n";
constexpr const char *kAbout =
    "\tchartdump [--palette TAG] [--threads N] input.kap output.ppm\n"
    "\nWrites the raster of a BSB chart (.kap, or .NO1 with its bytes shifted) as a binary PPM\n"
    "image in the chart's own colours. \"-\" as the input reads the chart from standard input,\n"
    "\"-\" as the output writes the image to standard output.\n"
    "--palette TAG writes the image in another of the chart's palettes, in any case: DAY, DSK\n"
    "(dusk), NGT (night), NGR (night, red), GRY (grey), PRC, PRG; RGB is the default.\n"
    "--threads N decodes rows on N threads (default: BSB_THREADS, else the machine's cores, at\n"
    "most 16); the image is the same for every N.\n"
    "Exit status: 0 when the image is written, 1 on a failure (a write that fails too).\n";

std::string upper_case(const char *text) {
    std::string upper(text);
    for (char &c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

int dump(int argc, char **argv) {
    // Options come first; the rest of the command line is the same without them.
    std::string tag = "RGB";
    int threads = 0;
    for (;;) {
        if (const char *value = take_option(argc, argv, "--palette")) {
            tag = upper_case(value);
        } else if (const char *count = take_option(argc, argv, "--threads")) {
            if (!thread_option("chartdump", count, threads)) {
                return 1;
            }
        } else {
            break;
        }
    }
    if (const auto status = check_command_line(argc, argv, 2, "chartdump", kUsage, kAbout)) {
        return *status;
    }
    BSBImage image{};
    if (!open_chart(argv[1], image)) {
        return 1;
    }
    const Colours colours = palette_colours(image, argv[1], tag);
    if (same_file(argv[1], argv[2])) {
        fail(std::string(argv[2]) + ": is the input chart; not overwriting it\n");
    }
    const RowFormat format = rgb_format(colours, image.width);
    DumpPlan plan = plan_dump(image, format, thread_count(threads));
    Output ppm = open_output(argv[2]);
    char header[64];
    const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image.width, image.height);
    write_output(ppm, header, static_cast<size_t>(header_len));
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            write_output(ppm, bytes, static_cast<size_t>(rows) * format.bytes_per_row);
        },
        [](const char *line) { std::fputs(line, stderr); });
    finish_output(ppm);
    bsb_close(&image);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    return run_program([&] { return dump(argc, argv); });
}
