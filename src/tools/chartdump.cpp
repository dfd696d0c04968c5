// chartdump: writes a BSB chart's raster as an image in the chart's colours (PPM, PNG, or a
// Cloud Optimized GeoTIFF), and beside it the files that say where it lies.
#include "bsb.h"
#include "common/cli.h"
#include "common/options.h"
#include "convert/dump_image.h"
#include "convert/dump_layout.h"
#include "image/chart_colours.h"
#include "survey/chart_set.h"

#include <cstdio>
#include <string>

namespace {

// Shown for a wrong number of files when no option was given; kOptionsUsage is shown when one was.
constexpr const char *kUsage = "Usage:\n\tchartdump input.kap output.ppm\n";
constexpr const char *kAbout =
    "\tchartdump [--palette TAG] [--format png|ppm|tiff] [--threads N] [--world-file] [--map]\n"
    "\t          [--warp] [--gcps] input.kap output.png|ppm|tif\n"
    "\nWrites the raster of a BSB chart (.kap, or .NO1 with its bytes shifted) as an image in\n"
    "the chart's own colours: a palette PNG when the output's name ends in .png, a Cloud\n"
    "Optimized GeoTIFF when it ends in .tif or .tiff, else a binary PPM; --format png|ppm|tiff\n"
    "decides instead. \"-\" as the input reads the chart from standard input, \"-\" as the output\n"
    "writes the image to standard output (a PPM unless --format says otherwise).\n"
    "--palette TAG writes the image in another of the chart's palettes, in any case: DAY, DSK\n"
    "(dusk), NGT (night), NGR (night, red), GRY (grey), PRC, PRG; RGB is the default.\n"
    "A GeoTIFF is in EPSG:3395 (WGS 84 / World Mercator): a chart whose transform is affine\n"
    "there within a quarter pixel is written as it is, any other drawn onto an EPSG:3395 grid\n"
    "(nearest pixel), or with --gcps kept as it is with its REF/ points as tie points in\n"
    "longitude and latitude. Index 0 is nodata, outside the chart's border (PLY/).\n"
    "--world-file writes a world file (.pgw, .pmw, .tfw) and a .prj beside the image; a chart\n"
    "that is not affine in EPSG:3395 needs --warp, which draws it onto an EPSG:3395 grid in\n"
    "any format. --map writes an OziExplorer .map beside the image (REF/ points, PLY/ border).\n"
    "--threads N decodes rows, and compresses the image, on N threads (default: BSB_THREADS,\n"
    "else the machine's cores, at most 16); the image is the same for every N.\n"
    "Exit status: 0 when the image is written, 1 on a failure (a write that fails too).\n";

// --format png|ppm|tiff; the output's name decides without it.
bool format_option(const char *value, DumpFormat &format) {
    // Upper-casing lets the name be given in any case, and "tif" is taken as well as "tiff". A
    // refusal prints its own message and leaves `format` alone, so the caller has only to stop.
    const std::string name = upper_case(value);
    if (name == "PNG" || name == "PPM" || name == "TIFF" || name == "TIF") {
        format = name == "PNG" ? DumpFormat::kPng : name == "PPM" ? DumpFormat::kPpm : DumpFormat::kTiff;
        return true;
    }
    std::fprintf(stderr, "chartdump: --format takes png, ppm or tiff, not \"%s\"\n", value);
    return false;
}

// Handed to write_dump_image as its warning callback. It goes to stderr because the image itself
// may be going to standard output, and fputs adds no newline, so the line must bring its own.
void print_warning(const char *line) { std::fputs(line, stderr); }

constexpr const char *kOptionsUsage =
    "Usage:\n\tchartdump [--palette TAG] [--format png|ppm|tiff] [--threads N] [--world-file] [--map]\n"
    "\t          [--warp] [--gcps] input.kap output.png|ppm|tif\n";
// True marks an option that takes a value. A name added here also needs handling in read_options,
// whose last branch would otherwise pass over it without a word.
constexpr KnownOption kOptions[] = {{"--palette", true}, {"--format", true}, {"--threads", true}, {"--world-file"},
                                    {"--map"},           {"--warp"},         {"--gcps"}};

// Options apply in the order given, so the last --palette or --format wins. False means a value
// was refused and the run should end with status 1.
bool read_options(const CommandLine &line, DumpRequest &request) {
    for (const GivenOption &option : line.options) {
        if (option.name == "--palette") {
            request.tag = upper_case(option.value);
        } else if (option.name == "--threads") {
            if (!thread_option("chartdump", option.value.c_str(), request.threads)) {
                return false;
            }
        } else if (option.name == "--format") {
            if (!format_option(option.value.c_str(), request.format)) {
                return false;
            }
        } else {
            // Each flag is or-ed with what it was, since this branch runs for every flag: after
            // --map, a later --warp must not clear `map`.
            request.world_file = request.world_file || option.name == "--world-file";
            request.map = request.map || option.name == "--map";
            request.warp = request.warp || option.name == "--warp";
            request.gcps = request.gcps || option.name == "--gcps";
        }
    }
    return true;
}

// Everything that can be refused from the command line comes first, then the chart is opened and
// its palette, output name and layout are settled, and only then is the image written.
int dump(int argc, char **argv) {
    CommandLine line;
    // A status returned here ends the run with that status; none means carry on.
    if (const auto status = parse_command_line(argc, argv, {"chartdump", kUsage, kAbout}, kOptions, line)) {
        return *status;
    }
    DumpRequest request;
    if (!read_options(line, request)) {
        return 1;
    }
    // Counted after the options are read, so a bad option value is reported ahead of a missing
    // file name.
    if (line.files.size() != 2) {
        return usage_failure(line.options.empty() ? kUsage : kOptionsUsage);
    }
    const char *input = line.files[0];
    const char *output = line.files[1];
    BSBImage image{};
    if (!open_chart_named(input, image)) {
        return 1;
    }
    const Colours colours = palette_colours(image, input, request.tag);
    // Must come before write_dump_image: the chart is still open as the source of the rows, and
    // writing over it would destroy what is being read.
    if (same_file(input, output)) {
        fail(std::string(output) + ": is the input chart; not overwriting it\n");
    }
    // From here on the settled `format` is used, not request.format, which may leave the choice to
    // the output's name.
    const DumpFormat format = dump_format_of(request.format, output);
    // Planned once and given to both writers below, so the files beside the image describe the
    // same raster that was written.
    const DumpLayout layout = plan_dump_layout(image, request, format, input, output);
    write_dump_image(image, input, request, layout, format, colours, output, print_warning);
    // Comes after the image, so an image that fails by throwing leaves no world file or .map newly
    // written beside it.
    write_beside_files(image, request, layout, output);
    bsb_close(&image);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Takes argc and argv before anything reads them; the lambda captures both by reference, so
    // dump sees whatever they hold after this call.
    utf8_command_line(argc, argv);
    return run_program([&] { return dump(argc, argv); });
}
