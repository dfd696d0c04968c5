// chartpack: makes a BSB chart from a PNG or PPM image, with a template chart's header
// lines (or a header made from the picture's corners) and the image's own palette and depth.
#include "common/cli.h"
#include "common/options.h"
#include "common/workers.h"
#include "convert/chart_pack.h"
#include "convert/pack_request.h"
#include "image/source.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Complete in itself, heading included. The two strings after it have no heading, so that they can
// be joined in different combinations behind "Usage:" or into the help text.
constexpr const char *kUsage = "Usage:\n\tchartpack template.kap input.ppm output.kap\n";
constexpr const char *kTemplateForm =
    "\tchartpack [--threads N] [--colors N [--dither] | --template-palette]\n"
    "\t          template.kap input.png|input.ppm output.kap\n";
constexpr const char *kOtherForms =
    "\tchartpack --bounds NORTH,WEST,SOUTH,EAST [--name TEXT] [--number TEXT] [--scale N]\n"
    "\t          [--units METRES|FEET|FATHOMS] [--sounding-datum TEXT]\n"
    "\t          [--projection mercator|web-mercator] [--colors N [--dither]] [--threads N]\n"
    "\t          input output.kap\n"
    "\tchartpack [--crs CODE] [--resample nearest|bilinear] [--name TEXT] [--number TEXT]\n"
    "\t          [--scale N] [--units ...] [--sounding-datum TEXT] [--colors N [--dither]]\n"
    "\t          [--threads N] georeferenced-input output.kap\n"
    "\tchartpack [--gcp PX,PY,LAT,LON ... | --gcps FILE] [--order 1|2|3] [--max-error PX]\n"
    "\t          [--border LAT,LON;LAT,LON;...] [--north-up [--resample ...]] [--name TEXT]\n"
    "\t          [--number TEXT] [--scale N] [--units ...] [--sounding-datum TEXT] [--colors N]\n"
    "\t          [--threads N] picture output.kap\n"

    "\tchartpack [--page N] [--dpi D] [--viewport N] [--antialias on|off] [...] input.pdf output.kap\n";
// Follows both lists of forms in the text parse_arguments builds for the help, hence the newline
// it starts with.
constexpr const char *kDescription =
    "\nMakes a BSB chart from a PNG, JPEG, TIFF or binary PPM image of at most 127 colours: the\n"
    "template chart's header lines without its palettes and depth, its size made the image's,\n"
    "then the image's own depth and palette, the template's alternate palettes (DAY, DSK, NGT,\n"
    "...) renumbered for it, and its rows. Transparency is laid over white. An output named\n"
    ".NO1 is written shifted. \"-\" as the image reads it from standard input, \"-\" as the\n"
    "output writes the chart to standard output. The template must be a file.\n"
    "--colors N chooses at most N colours (1 to 127) for an image of more, each pixel to the\n"
    "nearest as the eye sees it; an image of at most N colours is packed as it is. Without a\n"
    "template an image of more than 127 has 127 chosen, said on standard error; with one it is\n"
    "refused.\n"
    "--dither diffuses the error (with --colors only): for photographs and shaded relief.\n"
    "--template-palette keeps the template's palette lines (RGB/, IFM/, DAY/ ... PRG/) and\n"
    "maps each pixel to its colour there, or the nearest: for a chart corrected in an editor.\n"
    "--bounds makes the header from the picture's edges (decimal degrees, south and west\n"
    "negative; west above east crosses the 180th meridian), the picture north up in Mercator\n"
    "on WGS84 (web-mercator: the sphere of web-map tiles); no template.\n"
    "With two files and no --bounds the picture says where it lies: a GeoTIFF, or a picture with\n"
    "a world file beside it (.pgw, .jgw, .tfw, .pmw, .wld) and --crs CODE (EPSG:n or a PROJ\n"
    "string) or a .prj; a north-up Mercator one is written as it is, its REF/ points from PROJ.\n"
    "Any other (geographic, UTM, Lambert, ..., or turned) is drawn onto Mercator at its own pixel\n"
    "size, held in memory: each pixel takes the picture's pixel it falls in, white outside the\n"
    "picture (PLY/ follows its edges); --resample bilinear takes the mean of the four around it\n"
    "(photographs, shaded relief) and chooses 127 colours unless --colors says how many.\n"
    "Control points place a scan or an atlas tool's export: --gcp PX,PY,LAT,LON (repeatable; the\n"
    "pixel from the top-left corner, decimal degrees), --gcps FILE (a QGIS .points or OziExplorer\n"
    ".map file), or such a file beside the picture (PICTURE.points, PICTURE.map), named when\n"
    "found; other datums go to WGS84 through PROJ. They are fitted in Mercator by least squares\n"
    "(--order 1, affine, the default; 2 for paper stretch, 6 points; 3, 10 points), each point's\n"
    "residual and distance from the others, the RMS and the worst reported; a likely typing error\n"
    "(over 5 px from the others and 6 x the median of theirs) is refused unless --max-error PX\n"
    "takes it; --max-error refuses a worse fit. The chart keeps the picture's pixels, with REF/ the\n"
    "points, SK= the skew and PWX/PWY/WPX/WPY the fit; PLY/ the .map's MMPLL, --border, or the\n"
    "picture's outline.\n"
    "--north-up draws it onto a north-up Mercator grid instead.\n"
    "Control points in a browser: share/bsb-chart-tools/calibrate.html (Windows: beside the .exe).\n"
    "A PDF (a geospatial one: NOAA Custom Chart, ...) is rendered by poppler: --page N (default 1)\n"
    "at --dpi D (default 254, written as DU=), anti-aliased with --antialias on, in 127\n"
    "colours unless --colors or --template-palette says otherwise. With two files its largest\n"
    "geospatial viewport is the chart panel (--viewport N: the Nth of the page's /VP), the\n"
    "margins left out; NA= is its Title unless --name. Without one, the whole page is the\n"
    "picture, placed by --bounds or a template. A PDF poppler or qpdf reads only by repairing\n"
    "it is refused, as is a band of a page that takes over BSB_PDF_SECONDS (default 120).\n"
    "--threads N reads and encodes on N threads (default: BSB_THREADS, else\n"
    "the machine's cores, at most 16); the chart is the same for every N.\n"
    "Exit status: 0 when the chart is written, 1 on a failure (a write that fails too).\n";

// True marks an option that is followed by a value. Being listed here only lets parse_command_line
// accept the name; take_pack_options gives it its meaning.
constexpr KnownOption kOptions[] = {
    {"--threads", true},    {"--colors", true},
    {"--dither", false},    {"--template-palette", false},
    {"--bounds", true},     {"--name", true},
    {"--number", true},     {"--scale", true},
    {"--units", true},      {"--sounding-datum", true},
    {"--projection", true}, {"--crs", true},
    {"--resample", true},   {"--gcp", true},
    {"--gcps", true},       {"--order", true},
    {"--max-error", true},  {"--border", true},
    {"--north-up", false},  {"--page", true},
    {"--dpi", true},        {"--viewport", true},
    {"--antialias", true},
};

// What parse_arguments hands to main. The image name is a bare pointer copied from a CommandLine
// that is gone by then, so it must point at text that outlives the parsing, as the program's own
// arguments do.
struct Arguments {
    PackRequest pack;
    const char *image = nullptr;
};

// A wrong number of files: the form without options as it always was; with options, every
// form, since they do not say which was meant.
void wrong_file_count(const CommandLine &line) {
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // the call to use its c_str(). The status usage_failure returns is dropped, because
    // parse_arguments has already set 1.
    usage_failure(line.options.empty() ? kUsage : (std::string("Usage:\n") + kTemplateForm + kOtherForms).c_str());
}

// Two files whose first is a chart: the output was left out of the template's form.
bool chart_first_of_two(const CommandLine &line, const PackRequest &request) {
    // With two files the first should be the picture, so a chart there suggests a call such as
    // "chartpack template.kap picture.png" with the output forgotten. --bounds rules the template
    // form out, so the test is skipped then. is_chart_file comes last and is asked only when the
    // cheaper tests leave the question open.
    if (line.files.size() != 2 || request.bounds || !is_chart_file(line.files[0])) {
        return false;
    }
    std::fprintf(stderr, "chartpack: %s is a chart (a template): give the image and the output after it\n",
                 line.files[0]);
    // Shows only the template form, the one the command line resembles, rather than every form as
    // wrong_file_count does.
    usage_failure(line.options.empty() ? kUsage : (std::string("Usage:\n") + kTemplateForm).c_str());
    return true;
}

// Turns an optional refusal into a yes or no and prints it on the way, so that calls can be
// chained in a condition. An empty optional means the check passed and prints nothing.
bool refused(const std::optional<std::string> &refusal) {
    if (refusal) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
    }
    return refusal.has_value();
}

// The options, then the files: three with a template, two with --bounds or a picture that
// says where it lies. Nothing when the program is to end with `status`.
std::optional<Arguments> parse_arguments(int argc, char **argv, int &status) {
    // Failure is assumed from the start, so the early returns below need not set it. Only the
    // parser's own ending and full success change it.
    status = 1;
    CommandLine line;
    // Kept in a named string because the parser is given a plain pointer into it, which must stay
    // valid throughout the call.
    const std::string about = std::string(kTemplateForm) + kOtherForms + kDescription;
    // Here the parser has decided that the program ends, and its own status replaces the preset 1.
    if (const auto done = parse_command_line(argc, argv, {"chartpack", kUsage, about.c_str()}, kOptions, line)) {
        status = *done;
        return std::nullopt;
    }
    Arguments args;
    // The options are taken before the files are judged, since both checks further down read what
    // this call puts in args.pack, the bounds among it.
    if (refused(take_pack_options(args.pack, line.options))) {
        return std::nullopt;
    }
    const size_t files = line.files.size();
    // Settled before anything is indexed: the lines below rely on there being two or three files.
    if (files != 2 && files != 3) {
        wrong_file_count(line);
        return std::nullopt;
    }
    // Order matters for the message. A forgotten output is recognised first and explained as such;
    // because || stops at the first refusal, check_pack_form then adds no second complaint about
    // the same mistake.
    if (chart_first_of_two(line, args.pack) ||
        refused(check_pack_form(args.pack, line.options, {files == 3, true, line.files.back()}))) {
        return std::nullopt;
    }
    args.pack.tmpl = files == 3 ? line.files[0] : nullptr;
    // Counting from the end serves both forms. With three files the template is 0, the image 1 and
    // the output 2; with two the image is 0 and the output 1, and the template stays null.
    args.image = line.files[files - 2];
    args.pack.output = line.files[files - 1];
    status = 0;
    return args;
}

}  // namespace

// Runs in two stages: the command line is turned into Arguments, or into a status to end with, and
// only then is the packing done, inside run_program.
int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    int status = 0;
    std::optional<Arguments> args = parse_arguments(argc, argv, status);
    // No arguments means that whatever had to be said has been printed, so the status is passed on
    // without another message.
    if (!args) {
        return status;
    }
    // Replaces the number asked for with the one thread_count settles on, so pack_chart sees only
    // the settled value.
    args->pack.threads = thread_count(args->pack.threads);
    return run_program(
        [&] {
            // Must come before the image is opened and the chart packed, so that an output naming
            // one of the inputs is refused while that input is still intact.
            refuse_output_over_input(args->pack, args->image);
            ImageSource image = open_image(args->image);
            // Messages go to standard error, which keeps standard output free for the chart when
            // the output is "-". fputs adds no newline, so each line has to bring its own.
            pack_chart(image, args->pack, [](const std::string &line) { std::fputs(line.c_str(), stderr); });
            return 0;
        },
        args->image);
}
