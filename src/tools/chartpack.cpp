// chartpack: makes a BSB chart from a PNG or PPM image, with a template chart's header
// lines (or a header made from the picture's corners) and the image's own palette and depth.
#include "common/cli.h"
#include "common/options.h"
#include "convert/chart_pack.h"
#include "header/bounds.h"
#include "image/source.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "Usage:\n\tchartpack template.kap input.ppm output.kap\n";
constexpr const char *kAbout =
    "\tchartpack [--threads N] [--colors N [--dither] | --template-palette]\n"
    "\t          template.kap input.png|input.ppm output.kap\n"
    "\tchartpack --bounds NORTH,WEST,SOUTH,EAST [--name TEXT] [--number TEXT] [--scale N]\n"
    "\t          [--units METRES|FEET|FATHOMS] [--sounding-datum TEXT]\n"
    "\t          [--projection mercator|web-mercator] [--colors N] input output.kap\n"
    "\tchartpack [--crs CODE] [--resample nearest|bilinear] [--name TEXT] [--number TEXT]\n"
    "\t          [--scale N] [--units ...] [--sounding-datum TEXT] [--colors N]\n"
    "\t          georeferenced-input output.kap\n"
    "\nMakes a BSB chart from a PNG, JPEG, TIFF or binary PPM image of at most 127 colours: the\n"
    "template chart's header lines without its palettes and depth, its size made the image's,\n"
    "then the image's own depth and palette, the template's alternate palettes (DAY, DSK, NGT,\n"
    "...) renumbered for it, and its rows. Transparency is laid over white. An output named\n"
    ".NO1 is written shifted. \"-\" as the image reads it from standard input, \"-\" as the\n"
    "output writes the chart to standard output. The template must be a file.\n"
    "--colors N chooses at most N colours (1 to 127) for an image of more, each pixel to the\n"
    "nearest as the eye sees it; an image of at most N colours is packed as it is.\n"
    "--dither diffuses the error (with --colors only): for photographs and shaded relief.\n"
    "--template-palette keeps the template's palette lines (RGB/, IFM/, DAY/ ... PRG/) and\n"
    "maps each pixel to its colour there, or the nearest: for a chart corrected in an editor.\n"
    "--bounds makes the header from the picture's edges (decimal degrees, south and west\n"
    "negative; west above east crosses the 180th meridian), the picture north up in Mercator\n"
    "on WGS84 (web-mercator: the sphere of web-map tiles); no template.\n"
    "With two files and no --bounds the picture says where it lies: a GeoTIFF, or a picture with\n"
    "a world file beside it (.pgw, .jgw, .tfw, .wld) and --crs CODE (EPSG:n or a PROJ string) or\n"
    "a .prj; a north-up Mercator one is written as it is, its REF/ points from PROJ. Any other\n"
    "(geographic, UTM, Lambert, ..., or turned) is drawn onto Mercator at its own pixel size, held\n"
    "in memory: each pixel takes the picture's pixel it falls in, white outside the picture (PLY/\n"
    "follows its edges); --resample bilinear takes the mean of the four around it (photographs,\n"
    "shaded relief) and chooses 127 colours unless --colors says how many.\n"
    "--threads N reads and encodes on N threads (default: BSB_THREADS, else\n"
    "the machine's cores, at most 16); the chart is the same for every N.\n"
    "Exit status: 0 when the chart is written, 1 on a failure (a write that fails too).\n";

constexpr const char *kTemplateUsage =
    "Usage:\n\tchartpack [--threads N] [--colors N [--dither] | --template-palette]\n"
    "\t          template.kap input.png|input.ppm output.kap\n";
constexpr const char *kBoundsUsage =
    "Usage:\n\tchartpack --bounds NORTH,WEST,SOUTH,EAST [--name TEXT] [--number TEXT] [--scale N]\n"
    "\t          [--units METRES|FEET|FATHOMS] [--sounding-datum TEXT]\n"
    "\t          [--projection mercator|web-mercator] [--colors N] [--threads N] input output.kap\n";

constexpr KnownOption kOptions[] = {
    {"--threads", true},  {"--colors", true},         {"--dither", false},    {"--template-palette", false},
    {"--bounds", true},   {"--name", true},           {"--number", true},     {"--scale", true},
    {"--units", true},    {"--sounding-datum", true}, {"--projection", true}, {"--crs", true},
    {"--resample", true},
};

struct Arguments {
    PackRequest pack;
    const char *image = nullptr;
};

bool is_header_option(const std::string &name) {
    return std::find_if(std::begin(kHeaderOptions), std::end(kHeaderOptions),
                        [&](const char *option) { return name == option; }) != std::end(kHeaderOptions);
}

// Takes each option in the order given (a later one overrides an earlier). False after the
// message for a value that cannot be taken.
bool take_options(const CommandLine &line, Arguments &args, std::string &header_option) {
    for (const GivenOption &option : line.options) {
        if (option.name == "--threads") {
            if (!thread_option("chartpack", option.value.c_str(), args.pack.threads)) {
                return false;
            }
            continue;
        }
        if (option.name == "--crs") {
            args.pack.crs = option.value;
            continue;
        }
        if (option.name == "--dither" || option.name == "--template-palette") {
            (option.name == "--dither" ? args.pack.dither : args.pack.template_palette) = true;
            continue;
        }
        if (is_header_option(option.name) && header_option.empty()) {
            header_option = option.name;
        }
        std::string error;
        if (!take_pack_option(args.pack, option.name, option.value, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// The options, then the files: three with a template, two with --bounds. Nothing when the
// program is to end with `status`.
std::optional<Arguments> parse_arguments(int argc, char **argv, int &status) {
    status = 1;
    CommandLine line;
    if (const auto done = parse_command_line(argc, argv, {"chartpack", kUsage, kAbout}, kOptions, line)) {
        status = *done;
        return std::nullopt;
    }
    Arguments args;
    std::string header_option;  // the first option that needs --bounds
    if (!take_options(line, args, header_option)) {
        return std::nullopt;
    }
    const size_t files = line.files.size();
    // Two files and no --bounds: a picture that knows where it lies.
    args.pack.placed = files == 2 && !args.pack.bounds;
    if (args.pack.placed && args.pack.header.sphere_given) {
        std::fputs(
            "chartpack: --projection goes with --bounds only: a georeferenced picture's CRS says its "
            "projection\n",
            stderr);
        return std::nullopt;
    }
    if (!header_option.empty() && !args.pack.bounds && !args.pack.placed) {
        std::fprintf(stderr, "chartpack: %s goes with --bounds or a georeferenced picture only\n",
                     header_option.c_str());
        return std::nullopt;
    }
    for (const char *option : {"--crs", "--resample"}) {
        const bool given = std::any_of(line.options.begin(), line.options.end(),
                                       [&](const GivenOption &o) { return o.name == option; });
        if (given && !args.pack.placed) {
            std::fprintf(stderr, "chartpack: %s goes with a georeferenced picture only (two files, no --bounds)\n",
                         option);
            return std::nullopt;
        }
    }
    if (args.pack.bounds && files == 3) {
        std::fputs("chartpack: --bounds makes the header: give the image and the output, no template\n", stderr);
        return std::nullopt;
    }
    if (files != (args.pack.bounds || args.pack.placed ? 2U : 3U)) {
        usage_failure(line.options.empty() ? kUsage : args.pack.bounds ? kBoundsUsage : kTemplateUsage);
        return std::nullopt;
    }
    if (args.pack.bounds || args.pack.placed) {
        args.image = line.files[0];
        args.pack.output = line.files[1];
        if (args.pack.header.name.empty()) {
            args.pack.header.name = default_chart_name(args.pack.output);
        }
        if (args.pack.template_palette) {
            usage_failure(kBoundsUsage);
            return std::nullopt;
        }
        status = 0;
        return args;
    }
    if (args.pack.template_palette && args.pack.colours > 0) {
        usage_failure(kTemplateUsage);
        return std::nullopt;
    }
    if (args.pack.dither && args.pack.colours == 0) {
        std::fputs("chartpack: --dither works with --colors N only\n", stderr);
        return std::nullopt;
    }
    args.pack.tmpl = line.files[0];
    args.image = line.files[1];
    args.pack.output = line.files[2];
    return args;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    int status = 0;
    const std::optional<Arguments> args = parse_arguments(argc, argv, status);
    if (!args) {
        return status;
    }
    return run_program([&] {
        refuse_output_over_input(args->pack, args->image);
        ImageSource image = open_image(args->image);
        pack_chart(image, args->pack, [](const std::string &line) { std::fputs(line.c_str(), stderr); });
        return 0;
    });
}
