// A chart made from a picture, as chartpack makes it (and the Python module's write): the
// picture's colours (its own, chosen ones or the template's), the header (the template's
// lines or one made from the corners), then the rows, each step checked.
#pragma once

#include "header/bounds.h"
#include "image/source.h"

#include <functional>
#include <string>

struct PackRequest {
    const char *tmpl = nullptr;  // the template's path; none with bounds
    const char *output = nullptr;
    const char *named = nullptr;  // the name that decides a ".NO1" chart, when not the output's
    int threads = 0;              // 0: the default
    int colours = 0;              // --colors: at most this many, chosen when the image has more
    bool dither = false;
    bool template_palette = false;
    bool bounds = false;    // a header made from the picture's corners, no template
    bool placed = false;    // a header made from where the picture says it lies (GeoTIFF, world file)
    std::string crs;        // --crs: the picture's CRS, over its GeoTIFF keys or .prj
    bool bilinear = false;  // --resample bilinear: a picture drawn onto Mercator takes the mean of 4 pixels
    BoundsHeader header;
};

// Takes one of chartpack's options with a value: --colors, --bounds, --resample, and the
// header options of --bounds (--name, --number, --scale, --units, --sounding-datum,
// --projection). False,
// with chartpack's message in `error` ("chartpack: ..."), for a value it refuses, and for
// an option that is none of these.
bool take_pack_option(PackRequest &request, const std::string &option, const std::string &value, std::string &error);

// The options take_pack_option takes that make the header of --bounds.
inline constexpr const char *kHeaderOptions[] = {"--name",  "--number",         "--scale",
                                                 "--units", "--sounding-datum", "--projection"};

// A chart's name when --name does not give one: the output's base name without its
// extension ("UNKNOWN" for standard output).
std::string default_chart_name(const std::string &output);

// Where a warning goes, whole lines, as it arises.
using WarningOut = std::function<void(const std::string &line)>;

// Opening the output empties it: a Failure when it is one of the inputs, or the template is
// standard input.
void refuse_output_over_input(const PackRequest &args, const char *image_path);

// Writes the chart. The image and the template are read and checked before the output is
// created; any failure is a Failure.
void pack_chart(ImageSource &picture, const PackRequest &request, const WarningOut &warn);
