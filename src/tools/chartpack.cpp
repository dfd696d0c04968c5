// chartpack: makes a BSB chart from a PPM image, with a template chart's header lines
// and the image's own palette and depth.
#include "bsb.h"
#include "common/chart_output.h"
#include "common/cli.h"
#include "common/workers.h"
#include "convert/pack.h"
#include "header/bounds.h"
#include "header/template.h"
#include "image/dither.h"
#include "image/histogram.h"
#include "image/nearest.h"
#include "image/palette.h"
#include "image/quantize.h"
#include "image/source.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kMaxColors = 127;  // colour values have 7 bits: entry numbers 1 to 127
// An encoded row takes up to width + 8 bytes, and its length is counted in 32 bits.
constexpr int32_t kMaxWidth = INT32_MAX - 8;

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
    const char *tmpl = nullptr;
    const char *image = nullptr;
    const char *output = nullptr;
    int threads = 0;
    int colours = 0;  // --colors: at most this many, chosen when the image has more
    bool dither = false;
    bool template_palette = false;
    bool bounds = false;  // --bounds: a header made from the picture's corners, no template
    BoundsHeader header;
    const char *header_option = nullptr;  // the first option that needs --bounds
};

// A header field's text: one field of a tag's line, so no comma and no line end.
bool text_option(const char *option, const char *value, std::string &field) {
    if (*value == '\0' || std::strpbrk(value, ",\r\n\x1A") != nullptr) {
        std::fprintf(stderr, "chartpack: %s takes a text without commas or line ends, not \"%s\"\n", option, value);
        return false;
    }
    field = value;
    return true;
}

bool scale_option(const char *value, std::optional<int64_t> &scale) {
    char *end = nullptr;
    const long long n = std::strtoll(value, &end, 10);
    if (end == value || *end != '\0' || n < 1 || *value == '+' || *value == ' ') {
        std::fprintf(stderr, "chartpack: --scale takes a whole number, not \"%s\"\n", value);
        return false;
    }
    scale = n;
    return true;
}

bool choice_option(const char *option, const char *value, std::initializer_list<const char *> choices,
                   std::string &field) {
    for (const char *choice : choices) {
        if (std::strcmp(value, choice) == 0) {
            field = value;
            return true;
        }
    }
    std::string list;
    for (const char *choice : choices) {
        list += (list.empty() ? "" : ", ") + std::string(choice);
    }
    std::fprintf(stderr, "chartpack: %s takes %s, not \"%s\"\n", option, list.c_str(), value);
    return false;
}

// The options of a header made from the corners. Nothing taken when none is first.
bool header_option(int &argc, char **&argv, Arguments &args, bool &taken) {
    taken = true;
    std::string projection;
    if (const char *bounds = take_option(argc, argv, "--bounds")) {
        std::string error;
        if (!parse_bounds(bounds, args.header.bounds, error)) {
            std::fprintf(stderr, "chartpack: %s\n", error.c_str());
            return false;
        }
        args.bounds = true;
        return true;
    }
    const char *names[] = {"--name", "--number", "--scale", "--units", "--sounding-datum", "--projection"};
    for (const char *name : names) {
        const char *value = take_option(argc, argv, name);
        if (value == nullptr) {
            continue;
        }
        args.header_option = args.header_option != nullptr ? args.header_option : name;
        const std::string option = name;
        if (option == "--name") {
            return text_option(name, value, args.header.name);
        }
        if (option == "--number") {
            return text_option(name, value, args.header.number);
        }
        if (option == "--scale") {
            return scale_option(value, args.header.scale);
        }
        if (option == "--units") {
            return choice_option(name, value, {"METRES", "FEET", "FATHOMS"}, args.header.units);
        }
        if (option == "--sounding-datum") {
            return text_option(name, value, args.header.sounding_datum);
        }
        if (!choice_option(name, value, {"mercator", "web-mercator"}, projection)) {
            return false;
        }
        args.header.sphere = projection == "web-mercator";
        return true;
    }
    taken = false;
    return true;
}

// The chart's name by default: the output's base name without its extension.
std::string base_name(const char *path) {
    std::string name = path;
    const size_t slash = name.find_last_of("/\\");
    name = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    name = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    name.erase(std::remove(name.begin(), name.end(), ','), name.end());
    return is_standard_stream(path) || name.empty() ? "UNKNOWN" : name;
}

bool colours_option(const char *value, int &colours) {
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || n < 1 || n > kMaxColors) {
        std::fprintf(stderr, "chartpack: --colors takes a number from 1 to %d, not \"%s\"\n", kMaxColors, value);
        return false;
    }
    colours = static_cast<int>(n);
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
            if (!thread_option("chartpack", count, args.threads)) {
                return std::nullopt;
            }
        } else if (const char *colours = take_option(argc, argv, "--colors")) {
            if (!colours_option(colours, args.colours)) {
                return std::nullopt;
            }
        } else if (take_flag(argc, argv, "--dither")) {
            args.dither = true;
        } else if (take_flag(argc, argv, "--template-palette")) {
            args.template_palette = true;
        } else {
            bool taken = false;
            if (!header_option(argc, argv, args, taken)) {
                return std::nullopt;
            }
            if (!taken) {
                break;
            }
        }
    }
    if (args.header_option != nullptr && !args.bounds) {
        std::fprintf(stderr, "chartpack: %s goes with --bounds only\n", args.header_option);
        return std::nullopt;
    }
    if (args.bounds && argc == 4) {
        std::fputs("chartpack: --bounds makes the header: give the image and the output, no template\n", stderr);
        return std::nullopt;
    }
    if (const auto done = check_command_line(argc, argv, args.bounds ? 2 : 3, "chartpack", kUsage, kAbout)) {
        status = *done;
        return std::nullopt;
    }
    if (args.bounds) {
        args.image = argv[1];
        args.output = argv[2];
        if (args.header.name.empty()) {
            args.header.name = base_name(args.output);
        }
        if (args.template_palette) {
            std::fputs(kUsage, stderr);
            return std::nullopt;
        }
        status = 0;
        return args;
    }
    if (args.template_palette && args.colours > 0) {
        std::fputs(kUsage, stderr);
        return std::nullopt;
    }
    if (args.dither && args.colours == 0) {
        std::fputs("chartpack: --dither works with --colors N only\n", stderr);
        return std::nullopt;
    }
    args.tmpl = argv[1];
    args.image = argv[2];
    args.output = argv[3];
    return args;
}

// Opening the output empties it: refuse when it is one of the inputs.
void refuse_output_over_input(const Arguments &args) {
    if (args.tmpl != nullptr && is_standard_stream(args.tmpl)) {
        fail("The template cannot be standard input: give a chart or header file\n");
    }
    for (const char *input : {args.tmpl, args.image}) {
        if (input != nullptr && same_file(input, args.output)) {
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
             " max.)\nTry reducing the colors.\n\tE.g.\n\tconvert -colors " + std::to_string(limit) +
             " ...\nOr let chartpack choose them: chartpack --colors 127 template.kap input.ppm output.kap\n");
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

// The chart's colours and how pixels become their indices.
struct ChartColours {
    Palette palette;         // in the order the chart numbers them
    NearestColours nearest;  // when pixels go to the nearest of them
    bool by_nearest = false;
    bool dither = false;
    int depth = 0;
    std::string palette_text;  // the template's own palette lines, with its palette
};

// The template's lines with the image's size, then the depth and the palettes.
std::string header_text(Template &tmpl, const ChartColours &colours, const BSBImage &chart) {
    if (set_header_size(tmpl, chart.width, chart.height)) {
        std::fprintf(stderr, "Warning: header size set to the image's, RA=%d,%d; check the template's REF/ points\n",
                     chart.width, chart.height);
    }
    std::vector<std::string> warnings;
    std::string text;
    for (const std::string &line : tmpl.lines) {
        text += line;
    }
    text += colours.palette_text.empty() ? palette_lines(tmpl, colours.palette, chart.depth, warnings)
                                         : colours.palette_text;
    for (const std::string &warning : warnings) {
        std::fputs(warning.c_str(), stderr);
    }
    return text;
}

// The mapper of the chart's colours; a dithered one goes row after row on one thread.
PixelMapper mapper_of(const ChartColours &colours, const ImageSource &image, std::shared_ptr<Dither> &dither) {
    if (!colours.by_nearest) {
        return exact_mapper(colours.palette);
    }
    if (!colours.dither) {
        return nearest_mapper(colours.nearest);
    }
    dither = std::make_shared<Dither>(start_dither(colours.nearest, image.width));
    return [state = dither](const uint8_t *rgb, size_t count, uint8_t *out, NearestCache &cache) {
        return dither_pixels(*state, cache, rgb, count, out);
    };
}

// Chosen colours: the order in which the mapped image first shows them numbers them.
ChartColours chosen_colours(ImageSource &image, const Histogram &histogram, const Arguments &args, int threads) {
    ChartColours c;
    c.by_nearest = true;
    c.dither = args.dither;
    c.nearest = nearest_colours(choose_colours(histogram_colours(histogram), args.colours, threads),
                                NearestColours::Metric::kLab);
    std::shared_ptr<Dither> dither;
    const MappedColours mapped = map_image(image, mapper_of(c, image, dither), args.dither ? 1 : threads);
    for (size_t i = 0; i < mapped.order.size(); ++i) {
        collect_color(c.palette, c.nearest.keys[mapped.order[i]]);
        c.nearest.output[mapped.order[i]] = static_cast<uint8_t>(i);
    }
    c.depth = depth_for_count(c.palette.num_colors);
    return c;
}

// The image's own colours, or colours chosen for it when it has more than --colors.
ChartColours image_colours(ImageSource &image, const Arguments &args, int threads) {
    if (args.colours > 0) {
        const Histogram histogram = collect_histogram(image, threads);
        if (!histogram.exact || histogram.distinct > static_cast<size_t>(args.colours)) {
            return chosen_colours(image, histogram, args, threads);
        }
        rewind_image(image);  // few enough: the image as it is
    }
    ChartColours c;
    c.palette = collect_palette(image, threads);
    check_color_limit(c.palette);
    c.depth = depth_for_count(c.palette.num_colors);
    return c;
}

// The template's palette: each pixel to its exact colour there, else the nearest.
ChartColours template_colours(ImageSource &image, const Template &tmpl, int threads) {
    ChartColours c;
    std::string error;
    if (!template_palette_lines(tmpl, c.palette_text, c.depth, error)) {
        fail(error);
    }
    std::vector<uint32_t> keys;
    std::vector<uint8_t> entries;
    for (int n = 1; n < 256; ++n) {
        if (tmpl.rgb.named[n]) {
            const uint8_t *rgb = tmpl.rgb.colour[n];
            keys.push_back(static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 8 |
                           static_cast<uint32_t>(rgb[2]) << 16);
            entries.push_back(static_cast<uint8_t>(n - 1));
        }
    }
    c.by_nearest = true;
    c.nearest = nearest_colours(keys, NearestColours::Metric::kRgb);
    for (size_t i = 0; i < entries.size(); ++i) {
        c.nearest.output[i] = entries[i];
    }
    std::shared_ptr<Dither> none;
    const MappedColours mapped = map_image(image, mapper_of(c, image, none), threads);
    if (mapped.changed > 0) {
        std::fprintf(stderr, "Warning: %llu pixels changed to the nearest colour of the template's palette\n",
                     static_cast<unsigned long long>(mapped.changed));
    }
    return c;
}

int pack(const Arguments &args) {
    refuse_output_over_input(args);
    ImageSource image = open_image(args.image);
    check_width(image);
    const int threads = thread_count(args.threads);
    Template tmpl;
    ChartColours colours;
    if (args.template_palette) {
        tmpl = read_template_or_fail(args.tmpl);
        colours = template_colours(image, tmpl, threads);
    } else {
        colours = image_colours(image, args, threads);
        tmpl = args.bounds ? bounds_template(args.header, image.width, image.height,
                                             std::string("chartpack ") + program_version())
                           : read_template_or_fail(args.tmpl);
    }

    BSBImage chart{};
    chart.width = image.width;
    chart.height = image.height;
    chart.depth = static_cast<int8_t>(colours.depth);
    const std::string header = header_text(tmpl, colours, chart);

    ChartOutput out = open_chart_output(args.output, chart.height);
    emit(out, header.data(), header.size());
    const unsigned char end_of_text[3] = {0x1A, 0x00, static_cast<unsigned char>(chart.depth)};
    emit(out, end_of_text, sizeof end_of_text);
    std::shared_ptr<Dither> dither;
    write_rows(image, mapper_of(colours, image, dither), chart, out, colours.dither ? 1 : threads);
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
