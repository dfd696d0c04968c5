// chartpack: makes a BSB chart from a PPM image, with a template chart's header lines
// and the image's own palette and depth.
#include "bsb.h"
#include "common/chart_output.h"
#include "common/cli.h"
#include "common/workers.h"
#include "convert/pack.h"
#include "header/template.h"
#include "image/palette.h"
#include "image/source.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kMaxColors = 127;  // colour values have 7 bits: entry numbers 1 to 127
// An encoded row takes up to width + 8 bytes, and its length is counted in 32 bits.
constexpr int32_t kMaxWidth = INT32_MAX - 8;

constexpr const char *kUsage = "Usage:\n\tchartpack template.kap input.ppm output.kap\n";
constexpr const char *kAbout =
    "\tchartpack [--threads N] template.kap input.ppm output.kap\n"
    "\nMakes a BSB chart from a binary PPM image of at most 127 colours: the template chart's\n"
    "header lines without its palettes and depth, its size made the image's, then the image's\n"
    "own depth and palette, the template's alternate palettes (DAY, DSK, NGT, ...) renumbered\n"
    "for it, and its rows. An output named .NO1 is written shifted. \"-\" as the image reads it\n"
    "from standard input, \"-\" as the output writes the chart to standard output. The template\n"
    "must be a file.\n"
    "--threads N reads and encodes on N threads (default: BSB_THREADS, else\n"
    "the machine's cores, at most 16); the chart is the same for every N.\n"
    "Exit status: 0 when the chart is written, 1 on a failure (a write that fails too).\n";

struct Arguments {
    const char *tmpl = nullptr;
    const char *image = nullptr;
    const char *output = nullptr;
    int threads = 0;
};

// The options, then the three files. Nothing when the program is to end with `status`.
std::optional<Arguments> parse_arguments(int argc, char **argv, int &status) {
    Arguments args;
    while (const char *count = take_option(argc, argv, "--threads")) {
        if (!thread_option("chartpack", count, args.threads)) {
            status = 1;
            return std::nullopt;
        }
    }
    if (const auto done = check_command_line(argc, argv, 3, "chartpack", kUsage, kAbout)) {
        status = *done;
        return std::nullopt;
    }
    args.tmpl = argv[1];
    args.image = argv[2];
    args.output = argv[3];
    return args;
}

// Opening the output empties it: refuse when it is one of the inputs.
void refuse_output_over_input(const Arguments &args) {
    if (is_standard_stream(args.tmpl)) {
        fail("The template cannot be standard input: give a chart or header file\n");
    }
    for (const char *input : {args.tmpl, args.image}) {
        if (same_file(input, args.output)) {
            fail(std::string(args.output) + ": is an input file (" +
                 (input == args.tmpl ? "the template" : "the image") + "); not overwriting it\n");
        }
    }
}

void check_width(const ImageSource &image) {
    if (image.width > kMaxWidth) {
        fail("Image too wide for BSB format: " + std::to_string(image.width) + " pixels a row, at most " +
             std::to_string(kMaxWidth) + "\n");
    }
}

void check_color_limit(const Palette &palette) {
    const int limit = palette.num_colors > 128 ? 128 : kMaxColors;
    if (palette.num_colors > limit) {
        fail("Too many colors for BSB format (" + std::to_string(palette.num_colors) + " > " + std::to_string(limit) +
             " max.)\nTry reducing the colors.\n\tE.g.\n\tconvert -colors " + std::to_string(limit) + " ...\n");
    }
}

// The template is read whole before the output exists, so that a template that cannot be
// used leaves an existing output as it was.
Template read_template_or_fail(const char *path) {
    const File fp = open_input(path);
    Template t;
    if (!read_template(fp.get(), t)) {
        fail("Could not find BSB/ tag in template file\n");
    }
    return t;
}

// The template's lines with the image's size, then the depth and the palettes.
std::string header_text(Template &tmpl, const Palette &palette, const BSBImage &chart) {
    if (set_header_size(tmpl, chart.width, chart.height)) {
        std::fprintf(stderr, "Warning: header size set to the image's, RA=%d,%d; check the template's REF/ points\n",
                     chart.width, chart.height);
    }
    std::vector<std::string> warnings;
    std::string text;
    for (const std::string &line : tmpl.lines) {
        text += line;
    }
    text += palette_lines(tmpl, palette, chart.depth, warnings);
    for (const std::string &warning : warnings) {
        std::fputs(warning.c_str(), stderr);
    }
    return text;
}

int pack(const Arguments &args) {
    refuse_output_over_input(args);
    ImageSource image = open_image(args.image);
    check_width(image);
    const int threads = thread_count(args.threads);
    const Palette palette = collect_palette(image, threads);
    check_color_limit(palette);

    BSBImage chart{};
    chart.width = image.width;
    chart.height = image.height;
    chart.depth = static_cast<int8_t>(depth_for_count(palette.num_colors));
    Template tmpl = read_template_or_fail(args.tmpl);
    const std::string header = header_text(tmpl, palette, chart);

    ChartOutput out = open_chart_output(args.output, chart.height);
    emit(out, header.data(), header.size());
    const unsigned char end_of_text[3] = {0x1A, 0x00, static_cast<unsigned char>(chart.depth)};
    emit(out, end_of_text, sizeof end_of_text);
    write_rows(image, exact_mapper(palette), chart, out, threads);
    finish_chart(out);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    int status = 0;
    const std::optional<Arguments> args = parse_arguments(argc, argv, status);
    if (!args) {
        return status;
    }
    return run_program([&] { return pack(*args); });
}
