// chartpack: makes a BSB chart from a PNG or PPM image, with a template chart's header
// lines (or a header made from the picture's corners) and the image's own palette and depth.
#include "common/cli.h"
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
    "\nMakes a BSB chart from a PNG or binary PPM image of at most 127 colours: the template\n"
    "chart's header lines without its palettes and depth, its size made the image's, then the\n"
    "image's own depth and palette, the template's alternate palettes (DAY, DSK, NGT, ...)\n"
    "renumbered for it, and its rows. A PNG's transparency is laid over white. An output named\n"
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
    "--threads N reads and encodes on N threads (default: BSB_THREADS, else\n"
    "the machine's cores, at most 16); the chart is the same for every N.\n"
    "Exit status: 0 when the chart is written, 1 on a failure (a write that fails too).\n";

struct Arguments {
    PackRequest pack;
    const char *image = nullptr;
    const char *header_option = nullptr;  // the first option that needs --bounds
};

// One of the options with a value that chartpack's conversion takes, when it comes first.
// Nothing taken when none does.
bool pack_option(int &argc, char **&argv, Arguments &args, bool &taken) {
    std::vector<const char *> names = {"--colors", "--bounds"};
    names.insert(names.end(), std::begin(kHeaderOptions), std::end(kHeaderOptions));
    for (const char *name : names) {
        if (const char *value = take_option(argc, argv, name)) {
            taken = true;
            if (names[0] != name && names[1] != name && args.header_option == nullptr) {
                args.header_option = name;
            }
            std::string error;
            if (!take_pack_option(args.pack, name, value, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return false;
            }
            return true;
        }
    }
    taken = false;
    return true;
}

// Options without a value, before the files: true when the first argument is `name`.
bool take_flag(int &argc, char **&argv, const char *name) {
    if (argc < 2 || std::strcmp(argv[1], name) != 0) {
        return false;
    }
    --argc;
    ++argv;
    return true;
}

// The options, then the three files. Nothing when the program is to end with `status`.
std::optional<Arguments> parse_arguments(int argc, char **argv, int &status) {
    Arguments args;
    status = 1;
    for (;;) {
        if (const char *count = take_option(argc, argv, "--threads")) {
            if (!thread_option("chartpack", count, args.pack.threads)) {
                return std::nullopt;
            }
        } else if (take_flag(argc, argv, "--dither")) {
            args.pack.dither = true;
        } else if (take_flag(argc, argv, "--template-palette")) {
            args.pack.template_palette = true;
        } else {
            bool taken = false;
            if (!pack_option(argc, argv, args, taken)) {
                return std::nullopt;
            }
            if (!taken) {
                break;
            }
        }
    }
    if (args.header_option != nullptr && !args.pack.bounds) {
        std::fprintf(stderr, "chartpack: %s goes with --bounds only\n", args.header_option);
        return std::nullopt;
    }
    if (args.pack.bounds && argc == 4) {
        std::fputs("chartpack: --bounds makes the header: give the image and the output, no template\n", stderr);
        return std::nullopt;
    }
    if (const auto done = check_command_line(argc, argv, args.pack.bounds ? 2 : 3, "chartpack", kUsage, kAbout)) {
        status = *done;
        return std::nullopt;
    }
    if (args.pack.bounds) {
        args.image = argv[1];
        args.pack.output = argv[2];
        if (args.pack.header.name.empty()) {
            args.pack.header.name = default_chart_name(args.pack.output);
        }
        if (args.pack.template_palette) {
            std::fputs(kUsage, stderr);
            return std::nullopt;
        }
        status = 0;
        return args;
    }
    if (args.pack.template_palette && args.pack.colours > 0) {
        std::fputs(kUsage, stderr);
        return std::nullopt;
    }
    if (args.pack.dither && args.pack.colours == 0) {
        std::fputs("chartpack: --dither works with --colors N only\n", stderr);
        return std::nullopt;
    }
    args.pack.tmpl = argv[1];
    args.image = argv[2];
    args.pack.output = argv[3];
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
