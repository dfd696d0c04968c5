#include "convert/chart_pack.h"

#include "bsb.h"
#include "common/chart_output.h"
#include "convert/control_pack.h"
#include "convert/pack.h"
#include "geo/pdf_lgidict.h"
#include "geo/pdf_place.h"
#include "geo/picture_place.h"
#include "image/dither.h"
#include "image/held.h"
#include "image/histogram.h"
#include "image/nearest.h"
#include "image/palette.h"
#include "image/quantize.h"
#include "warp/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kMaxColors = 127;  // colour values have 7 bits: entry numbers 1 to 127
// An encoded row takes up to width + 8 bytes, and its length is counted in 32 bits.
constexpr int32_t kMaxWidth = INT32_MAX - 8;

}  // namespace

void refuse_output_over_input(const PackRequest &args, const char *image_path) {
    if (args.tmpl != nullptr && is_standard_stream(args.tmpl)) {
        fail("The template cannot be standard input: give a chart or header file\n");
    }
    for (const char *input : {args.tmpl, image_path}) {
        if (input != nullptr && same_file(input, args.output)) {
            fail(std::string(args.output) + ": is an input file (" +
                 (input == args.tmpl ? "the template" : "the image") + "); not overwriting it\n");
        }
    }
}

namespace {

void check_width(const ImageSource &image) {
    if (image.width > kMaxWidth) {
        fail("Image too wide for BSB format: " + std::to_string(image.width) + " pixels a row, at most " +
             std::to_string(kMaxWidth) + "\n");
    }
}

// Only a template's form refuses too many colours (the others choose 127), so the hint's last
// line shows that form.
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
    // An exact histogram of the image, with each colour's nearest worked out once.
    std::shared_ptr<const Histogram> histogram;
    std::shared_ptr<const NearestTable> table;
    PackSpool spool;  // what the passes kept of the picture for the last one
};

// The template's lines with the image's size, then the depth and the palettes.
std::string header_text(Template &tmpl, const ChartColours &colours, const BSBImage &chart, const WarningOut &warn) {
    if (set_header_size(tmpl, chart.width, chart.height)) {
        warn("Warning: header size set to the image's, RA=" + std::to_string(chart.width) + "," +
             std::to_string(chart.height) + "; check the template's REF/ points\n");
    }
    std::vector<std::string> warnings;
    std::string text;
    for (const std::string &line : tmpl.lines) {
        text += line;
    }
    text += colours.palette_text.empty() ? palette_lines(tmpl, colours.palette, chart.depth, warnings)
                                         : colours.palette_text;
    for (const std::string &warning : warnings) {
        warn(warning);
    }
    return text;
}

// The mapper of the chart's colours; a dithered one goes row after row on one thread.
PixelMapper mapper_of(const ChartColours &colours, const ImageSource &image, std::shared_ptr<Dither> &dither) {
    if (!colours.by_nearest) {
        return exact_mapper(colours.palette);
    }
    if (!colours.dither) {
        return colours.table ? table_mapper(*colours.table, colours.nearest) : nearest_mapper(colours.nearest);
    }
    dither = std::make_shared<Dither>(start_dither(colours.nearest, image.width));
    return [state = dither](const uint8_t *rgb, size_t count, uint8_t *out, NearestCache &cache) {
        return dither_pixels(*state, cache, rgb, count, out);
    };
}

// Chosen colours: the order in which the mapped image first shows them numbers them.
ChartColours chosen_colours(ImageSource &image, PackSpool spool, const std::shared_ptr<const Histogram> &histogram,
                            int most, bool dither, int threads) {
    ChartColours c;
    c.spool = std::move(spool);
    c.by_nearest = true;
    c.dither = dither;
    c.nearest =
        nearest_colours(choose_colours(histogram_colours(*histogram), most, threads), NearestColours::Metric::kLab);
    if (histogram->exact && !dither) {
        c.histogram = histogram;
        c.table = std::make_shared<const NearestTable>(nearest_table(*histogram, c.nearest, threads));
    }
    std::shared_ptr<Dither> dithering;
    const MappedColours mapped = map_image(image, c.spool, mapper_of(c, image, dithering), dither ? 1 : threads);
    for (size_t i = 0; i < mapped.order.size(); ++i) {
        collect_color(c.palette, c.nearest.keys[mapped.order[i]]);
        c.nearest.output[mapped.order[i]] = static_cast<uint8_t>(i);
    }
    c.depth = depth_for_count(c.palette.num_colors);
    return c;
}

// How many colours the chart may have: at most `most`, chosen when the picture has more.
struct ColourLimit {
    int most = 0;                  // 0: the picture's own, refused beyond 127
    bool given = false;            // by --colors; else 127, said on standard error when chosen
    bool histogram_first = false;  // the picture most likely has more: counted whole at once
};

// A rendered page has thousands of colours (its edges and text are blends), and a bilinear
// drawing's means are new ones.
ColourLimit colour_limit(const PackRequest &args, bool rendered) {
    ColourLimit limit;
    limit.given = args.colours > 0;
    limit.histogram_first = limit.given || ((rendered || args.bilinear) && !args.template_palette);
    limit.most = limit.given ? args.colours : limit.histogram_first || args.reduce_by_default ? kMaxColors : 0;
    return limit;
}

// Colours chosen, from the histogram of the whole picture, when it has more than
// `limit.most`; nothing, the picture rewound, when it has no more.
std::optional<ChartColours> colours_if_more(ImageSource &image, PackSpool &spool, const ColourLimit &limit, bool dither,
                                            int threads, const WarningOut &warn) {
    auto histogram = std::make_shared<const Histogram>(collect_histogram(image, spool, threads));
    if (histogram->exact && histogram->distinct <= static_cast<size_t>(limit.most)) {
        rewind_image(image);
        return std::nullopt;
    }
    if (!limit.given) {
        const std::string count = histogram->exact ? std::to_string(histogram->distinct)
                                                   : "more than " + std::to_string(Histogram::kMaxExactColours);
        warn(image.path + ": " + count + " colours, reduced to " + std::to_string(limit.most) +
             " (--colors N chooses another number)\n");
    }
    return chosen_colours(image, std::move(spool), histogram, limit.most, dither, threads);
}

// The image's own colours, or colours chosen for it when it has more than the limit. Without
// --colors the first pass, which stops at the 257th colour, finds whether it has more than
// 127; only then is it counted whole, as --colors 127 counts it.
ChartColours image_colours(ImageSource &image, const PackRequest &args, const ColourLimit &limit, int threads,
                           const WarningOut &warn) {
    ChartColours c;
    if (!limit.histogram_first) {
        c.palette = collect_palette(image, c.spool, threads);
        if (c.palette.num_colors <= kMaxColors || limit.most == 0) {
            check_color_limit(c.palette);
            c.depth = depth_for_count(c.palette.num_colors);
            return c;
        }
        rewind_image(image);
        c.spool = PackSpool{};  // it holds the first pass's indices, or part of them
    }
    if (std::optional<ChartColours> chosen = colours_if_more(image, c.spool, limit, args.dither, threads, warn)) {
        return std::move(*chosen);
    }
    c.palette = collect_palette(image, c.spool, threads);  // few enough: the image as it is
    check_color_limit(c.palette);
    c.depth = depth_for_count(c.palette.num_colors);
    return c;
}

// The template's palette: each pixel to its exact colour there, else the nearest.
ChartColours template_colours(ImageSource &image, const Template &tmpl, int threads, const WarningOut &warn) {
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
    const MappedColours mapped = map_image(image, c.spool, mapper_of(c, image, none), threads);
    if (mapped.changed > 0) {
        warn("Warning: " + std::to_string(mapped.changed) +
             " pixels changed to the nearest colour of the template's palette\n");
    }
    return c;
}

// A picture that knows where it lies, checked before any pass: its place and PROJ's way to
// WGS84, and whether it is written as it is (north up in Mercator) or drawn onto Mercator.
struct Placed {
    PicturePlace place;
    GeoTransformPtr transform;
    bool as_is = false;
};

// A PDF picture: the page (--page) at the dpi (--dpi), its panel's part of it when it is
// georeferenced and placed, the whole page (its CropBox) otherwise.
struct PdfPicture {
    PicturePlace place;                 // found when the panel is the picture
    std::string lgidict_refusal;        // why the page's place in the older encoding is not read
    std::vector<double> bounds_pixels;  // the panel's Bounds in its pixels
    std::string title;                  // the document's, for NA=
    int dpi = 254;
};

std::unique_ptr<PdfPicture> pdf_picture(ImageSource &picture, const PackRequest &request) {
    const PackRequest::Pdf &asked = request.pdf;
    if (picture.reader->place_facts() != PlaceFacts::kPdfPage) {
        if (!asked.given.empty()) {
            fail("chartpack: " + asked.given + " goes with a PDF picture only\n");
        }
        return nullptr;
    }
    if (!request.crs.empty()) {
        fail("chartpack: --crs goes with a world file or a GeoTIFF: a PDF's viewport names its own CRS\n");
    }
    auto pdf = std::make_unique<PdfPicture>();
    pdf->dpi = asked.dpi;
    PdfPart part;
    part.page = asked.page;
    part.dpi = asked.dpi;
    part.antialias = asked.antialias;
    PdfPageFacts facts = pdf_page_facts(picture, asked.page);
    read_lgidict(facts);
    pdf->title = facts.title;
    pdf->lgidict_refusal = facts.lgidict_refusal;
    if (request.placed && !request.control.given()) {
        if (std::optional<PdfPlacement> panel = place_pdf_panel(facts, part, asked.viewport, picture.path)) {
            part = panel->part;
            pdf->place = panel->place;
            pdf->bounds_pixels = panel->bounds_pixels;
        }
    }
    part.threads = request.threads;
    read_pdf_part(picture, part);
    return pdf;
}

// The header's fields the PDF gives: NA= its Title (unless --name), SC= the panel's scale at
// its middle (unless --scale).
void pdf_header(const PdfPicture &pdf, const Placed *placed, const ImageSource &image, PackRequest &args) {
    std::string title;
    for (const char c : pdf.title) {
        if (c != ',' && c != '\r' && c != '\n' && c != '\x1A') {
            title += c;
        }
    }
    if (!args.pdf.name_given && !title.empty() && (args.bounds || args.placed)) {
        args.header.name = title;
    }
    if (placed != nullptr && !args.header.scale) {
        const int64_t scale = pdf_panel_scale(*placed->transform, placed->place, image.width, image.height, pdf.dpi);
        if (scale > 0) {
            args.header.scale = scale;
        }
    }
    if (args.bounds && !args.header.scale) {
        // The header's own scale, DX x 10000, is for 254 dots an inch: the ground metres of a
        // pixel over the paper's at the page's dpi.
        const GeoBox &b = args.header.bounds;
        const double dx = (b.east - b.west) / image.width *
                          bsb_metres_per_degree((b.north + b.south) / 2.0, args.header.sphere ? 1 : 0);
        args.header.scale = std::llround(dx / (0.0254 / pdf.dpi));
    }
}

// The panel's Bounds as pixel positions to place, x y pairs: its corners when the panel is
// written as it is, each edge traced in kFootprintSteps points from its first corner when it
// is drawn onto Mercator, where its straight edges bend as a picture's do.
std::vector<double> traced_bounds(const std::vector<double> &bounds, bool drawn) {
    const size_t corners = bounds.size() / 2;
    const int steps = drawn ? kFootprintSteps : 1;
    std::vector<double> traced;
    for (size_t i = 0; i < corners; ++i) {
        const double *from = &bounds[i * 2];
        const double *to = &bounds[(i + 1) % corners * 2];
        for (int k = 0; k < steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            traced.push_back(from[0] + (to[0] - from[0]) * t);
            traced.push_back(from[1] + (to[1] - from[1]) * t);
        }
    }
    return traced;
}

// PLY/ the panel's Bounds placed; none when the measure has none.
std::vector<std::string> bounds_lines(const PdfPicture &pdf, const Placed &placed) {
    std::vector<std::string> border;
    const std::vector<double> outline = traced_bounds(pdf.bounds_pixels, !placed.as_is);
    for (size_t i = 0; i + 1 < outline.size(); i += 2) {
        double lat = 0.0;
        double lon = 0.0;
        if (!pixel_latlon(*placed.transform, placed.place, outline[i], outline[i + 1], lat, lon)) {
            fail("chartpack: the panel's Bounds cannot be placed\n");
        }
        char line[96];
        std::snprintf(line, sizeof line, "PLY/%zu,%.9f,%.9f\r\n", border.size() + 1, lat,
                      lon > 180.0    ? lon - 360.0
                      : lon < -180.0 ? lon + 360.0
                                     : lon);
        border.emplace_back(line);
    }
    return border;
}

// The header's lines the PDF changes: DU= its dpi, and PLY/ its panel's Bounds where the
// measure has them.
void pdf_lines(const PdfPicture &pdf, const Placed *placed, Template &t) {
    const std::vector<std::string> border = placed != nullptr ? bounds_lines(pdf, *placed) : std::vector<std::string>{};
    std::vector<std::string> lines;
    for (std::string &line : t.lines) {
        if (line.starts_with("BSB/")) {
            const size_t du = line.find(",DU=254");
            if (du != std::string::npos) {
                line.replace(du, 7, ",DU=" + std::to_string(pdf.dpi));
            }
        }
        if (!border.empty() && line.starts_with("PLY/")) {
            if (line.starts_with("PLY/1,")) {
                lines.insert(lines.end(), border.begin(), border.end());
            }
            continue;
        }
        lines.push_back(std::move(line));
    }
    t.lines = std::move(lines);
}

std::unique_ptr<Placed> place_picture(const ImageSource &image, const PackRequest &args, const PdfPicture *pdf) {
    auto p = std::make_unique<Placed>();
    FILE *tiff = image.reader->place_facts() == PlaceFacts::kTiffTags ? image.file.get() : nullptr;
    p->place = pdf != nullptr ? pdf->place : find_picture_place(image.path, tiff, args.crs);
    if (pdf != nullptr && !p->place.found) {
        fail("chartpack: " + image.path + " does not say where it lies (its page has no geospatial viewport" +
             (pdf->lgidict_refusal.empty() ? "" : "; " + pdf->lgidict_refusal) +
             "): give its edges with --bounds NORTH,WEST,SOUTH,EAST, control points (--gcp PX,PY,LAT,LON three "
             "times or more, or --gcps FILE), or a template: chartpack template.kap input output.kap\n");
    }
    if (!p->place.found) {
        fail("chartpack: " + image.path +
             " does not say where it lies (no GeoTIFF tags, no world file beside it): give its edges with "
             "--bounds NORTH,WEST,SOUTH,EAST, a world file beside it with --crs CODE, or a template: "
             "chartpack template.kap input output.kap\n");
    }
    p->transform = geo_transform(p->place);
    const double *a = p->place.affine;
    p->as_is = is_mercator(*p->transform) && a[1] > 0.0 && a[2] == 0.0 && a[4] == 0.0 && a[5] < 0.0;
    return p;
}

// A picture in another CRS, or turned, drawn onto Mercator: held in memory, its pixels made
// again on the workers at each pass.
struct Warped {
    MercatorFrame frame;
    HeldPicture picture;
    PictureWarp warp;
    ImageSource image;
};

std::unique_ptr<Warped> warp_picture(ImageSource &picture, const PictureToLatLon &at, const LatLonToPicture &to_picture,
                                     bool bilinear) {
    auto w = std::make_unique<Warped>();
    std::string why;
    if (!mercator_frame(picture.width, picture.height, at, w->frame, why)) {
        fail("chartpack: " + picture.path + ": " + why + "\n");
    }
    w->picture = hold_picture(picture);
    w->warp = plan_warp(w->frame, to_picture, w->picture, bilinear);
    w->image = made_image(
        w->frame.width, w->frame.height, picture.path,
        [warp = &w->warp](int64_t first, uint8_t *rgb, size_t count) { warp_pixels(*warp, first, rgb, count); });
    return w;
}

std::unique_ptr<Warped> warp_picture(ImageSource &picture, const PackRequest &args, const Placed &p) {
    return warp_picture(
        picture,
        [&p](double x, double y, double &lat, double &lon) {
            return pixel_latlon(*p.transform, p.place, x, y, lat, lon);
        },
        [&p](std::span<double> x, std::span<double> y) { latlon_pixels(*p.transform, p.place, x, y); }, args.bilinear);
}

// A picture placed by its control points drawn onto Mercator (--north-up) through their fit.
std::unique_ptr<Warped> warp_picture(ImageSource &picture, const PackRequest &args, const ControlPlace &c) {
    const MercatorFit &fit = c.fit.transform;
    return warp_picture(
        picture, [&fit](double x, double y, double &lat, double &lon) { return fit_position(fit, x, y, lat, lon); },
        [&fit](std::span<double> x, std::span<double> y) {
            for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
                fit_pixel(fit, y[i], x[i], x[i], y[i]);
            }
        },
        args.bilinear);
}

// PLY/ the picture's footprint, or the border its control points give.
Template warped_header(const PackRequest &args, const Warped &w, const std::vector<LatLon> &border) {
    BoundsHeader h = args.header;
    h.bounds = w.frame.box;
    h.sphere = false;
    return footprint_template(h, w.frame.width, w.frame.height, border.empty() ? w.frame.footprint : border,
                              std::string("chartpack ") + program_version());
}

Template placed_header(const ImageSource &image, const PackRequest &args, const Placed &p) {
    std::string error;
    Template t = placed_template(
        args.header, image.width, image.height,
        [&](double x, double y, double &lat, double &lon) {
            return pixel_latlon(*p.transform, p.place, x, y, lat, lon);
        },
        std::string("chartpack ") + program_version(), error);
    if (!error.empty()) {
        fail("chartpack: " + image.path + ": " + error + "\n");
    }
    return t;
}

// The chart of the picture's pixels in its colours, under the template's header (given the
// image's size).
void write_chart(ImageSource &image, const ChartColours &colours, Template &tmpl, const PackRequest &args,
                 const WarningOut &warn) {
    const int threads = std::max(1, args.threads);
    BSBImage chart{};
    chart.width = image.width;
    chart.height = image.height;
    chart.depth = static_cast<int8_t>(colours.depth);
    const std::string header = header_text(tmpl, colours, chart, warn);

    const ChartForm form = args.named == nullptr              ? ChartForm::kByName
                           : bsb_is_no1_name(args.named) == 1 ? ChartForm::kNo1
                                                              : ChartForm::kPlain;
    RowPass pass = take_row_pass(image, colours.spool, colours.dither ? 1 : threads);
    ChartOutput out = open_chart_output(args.output, chart.height, form);
    emit(out, header.data(), header.size());
    const unsigned char end_of_text[3] = {0x1A, 0x00, static_cast<unsigned char>(chart.depth)};
    emit(out, end_of_text, sizeof end_of_text);
    std::shared_ptr<Dither> dither;
    write_rows(image, colours.spool, pass, mapper_of(colours, image, dither), chart, out);
    finish_chart(out);
}

}  // namespace

void pack_chart(ImageSource &picture, const PackRequest &request, const WarningOut &warn) {
    const std::unique_ptr<PdfPicture> pdf = pdf_picture(picture, request);
    check_width(picture);
    // Control points first (given, or in a file beside the picture), else the picture's own place.
    // A geospatial PDF's panel is placed by its viewport, never by points of the whole page.
    const bool pdf_panel = pdf && pdf->place.found;
    const std::optional<ControlPlace> control =
        !pdf_panel && (request.control.given() || request.placed)
            ? control_place(request.control, picture.path, picture.width, picture.height,
                            request.placed && !request.control.given(), warn)
            : std::nullopt;
    if (control && request.bilinear && !request.control.north_up) {
        fail(
            "chartpack: --resample goes with --north-up when control points place the picture: the chart keeps "
            "the picture's pixels as they are\n");
    }
    std::unique_ptr<Placed> placed = request.placed && !control ? place_picture(picture, request, pdf.get()) : nullptr;
    std::unique_ptr<Warped> warped = control && request.control.north_up ? warp_picture(picture, request, *control)
                                     : placed && !placed->as_is          ? warp_picture(picture, request, *placed)
                                                                         : nullptr;
    ImageSource &image = warped ? warped->image : picture;
    check_width(image);
    PackRequest args = request;
    if (pdf) {
        pdf_header(*pdf, placed.get(), picture, args);
    }
    const int threads = std::max(1, args.threads);
    const std::string program = std::string("chartpack ") + program_version();
    Template tmpl;
    ChartColours colours;
    if (args.template_palette) {
        tmpl = read_template_or_fail(args.tmpl);
        colours = template_colours(image, tmpl, threads, warn);
    } else {
        colours = image_colours(image, args, colour_limit(args, pdf != nullptr), threads, warn);
        tmpl = args.bounds ? bounds_template(args.header, image.width, image.height, program)
               : warped    ? warped_header(args, *warped, control ? control->border : std::vector<LatLon>{})
                  : control ? control_chart_header(args.header, *control, image.width, image.height, program, warn)
               : placed    ? placed_header(image, args, *placed)
                           : read_template_or_fail(args.tmpl);
    }
    if (pdf) {
        pdf_lines(*pdf, placed.get(), tmpl);
    }
    write_chart(image, colours, tmpl, args, warn);
}
