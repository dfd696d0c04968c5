// What a pack is asked for, checked once for chartpack's command line and the Python
// module's write: each option's value, then the rules between the options and the files.
// Both give the options by chartpack's names, so a refusal reads the same in both.
#pragma once

#include "common/options.h"
#include "convert/control_pack.h"
#include "header/bounds.h"

#include <optional>
#include <span>
#include <string>

struct PackRequest {
    const char *tmpl = nullptr;  // the template's path; none with bounds
    const char *output = nullptr;
    const char *named = nullptr;  // the name that decides a ".NO1" chart, when not the output's
    int threads = 0;              // as given (0: not given); the programs' mains settle it, at least 1
    int colours = 0;              // --colors: at most this many, chosen when the image has more
    bool dither = false;
    bool template_palette = false;
    // Without --colors, 127 are chosen for a picture of more: in every form but a template's.
    bool reduce_by_default = false;
    bool bounds = false;    // a header made from the picture's corners, no template
    bool placed = false;    // a header made from where the picture says it lies (GeoTIFF, world file)
    std::string crs;        // --crs: the picture's CRS, over its GeoTIFF keys or .prj
    bool bilinear = false;  // --resample bilinear: a picture drawn onto Mercator takes the mean of 4 pixels
    BoundsHeader header;
    ControlRequest control;  // --gcp, --gcps, --order, --max-error, --border, --north-up
    // A PDF picture's page, how it is rendered and which viewport is its panel.
    struct Pdf {
        int page = 1;             // --page
        int dpi = 254;            // --dpi, written as DU=
        int viewport = 0;         // --viewport: the Nth of /VP; 0: the largest geospatial one
        bool antialias = false;   // --antialias on|off: off keeps a page's colours exact (README)
        std::string given;        // the first of these options given, for the refusal of another picture
        bool name_given = false;  // --name, over the document's Title
    } pdf;
};

// The options take_pack_option takes that make the header of --bounds.
inline constexpr const char *kHeaderOptions[] = {"--name",  "--number",         "--scale",
                                                 "--units", "--sounding-datum", "--projection"};

// Takes one of chartpack's options: --threads, --colors, --dither, --template-palette,
// --bounds, --crs, --resample, the header options, the control points' (kControlOptions
// and --north-up; a flag's value is empty) and a PDF's --page, --dpi, --viewport and
// --antialias. False, with the refusal in `error` ("chartpack: ..."), for a value it
// refuses, and for an option that is none of these.
bool take_pack_option(PackRequest &request, const std::string &option, const std::string &value, std::string &error);

// Takes every option in the order given (a later one overrides an earlier): the first refusal,
// or nothing.
std::optional<std::string> take_pack_options(PackRequest &request, std::span<const GivenOption> options);

// What the request names besides its options.
struct PackInputs {
    bool template_named = false;
    bool picture_file = false;  // the picture is a file, which may say where it lies; else pixels in memory
    std::string output;         // the output as named, whose base name names a chart by default
};

// Settles the request's form (a template, --bounds, or a picture that says where it lies) and
// checks the options against it and each other, after take_pack_options: the refusal, one
// line "chartpack: ..." without its line end, or nothing.
std::optional<std::string> check_pack_form(PackRequest &request, std::span<const GivenOption> options,
                                           const PackInputs &inputs);

// A chart's name when --name does not give one: the output's base name without its
// extension ("UNKNOWN" for standard output).
std::string default_chart_name(const std::string &output);

// Whether the file is a chart (a template) rather than a picture: a line of its text header
// begins with "BSB/" or "NOS/", its bytes as they are or shifted as a ".NO1" chart's.
bool is_chart_file(const char *path);
