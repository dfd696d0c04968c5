// chartdump: writes a BSB chart's raster as an image in the chart's colours (PPM, PNG, or a
// Cloud Optimized GeoTIFF), and beside it the files that say where it lies.
#include "bsb.h"
#include "common/cli.h"
#include "common/options.h"
#include "common/workers.h"
#include "convert/dump.h"
#include "convert/dump_place.h"
#include "geo/world_file.h"
#include "image/png.h"
#include "image/tiff_writer.h"
#include "survey/chart_set.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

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

enum class Format { kByName, kPpm, kPng, kTiff };

// --format png|ppm|tiff; the output's name decides without it.
bool format_option(const char *value, Format &format) {
    const std::string name = upper_case(value);
    if (name == "PNG" || name == "PPM" || name == "TIFF" || name == "TIF") {
        format = name == "PNG" ? Format::kPng : name == "PPM" ? Format::kPpm : Format::kTiff;
        return true;
    }
    std::fprintf(stderr, "chartdump: --format takes png, ppm or tiff, not \"%s\"\n", value);
    return false;
}

bool ends_with(const std::string &name, const char *end) {
    const size_t n = std::strlen(end);
    return name.size() >= n && name.compare(name.size() - n, n, end) == 0;
}

// A name ending in ".png" is written as a PNG, ".tif" or ".tiff" as a GeoTIFF (any case);
// standard output stays PPM.
Format format_of(Format format, const char *path) {
    if (format != Format::kByName) {
        return format;
    }
    const std::string name = upper_case(path);
    if (is_standard_stream(path)) {
        return Format::kPpm;
    }
    if (ends_with(name, ".PNG")) {
        return Format::kPng;
    }
    return ends_with(name, ".TIF") || ends_with(name, ".TIFF") ? Format::kTiff : Format::kPpm;
}

void print_warning(const char *line) { std::fputs(line, stderr); }

// Without the memory for the rows chartdump ends with status 1 and no output, saying nothing.
DumpPlan plan_or_fail(BSBImage &image, const RowFormat &format, int threads, const char *chart) {
    try {
        return plan_dump(image, format, threads);
    } catch (const std::bad_alloc &) {
        fail(std::string(chart) + ": cannot allocate " + std::to_string(dump_plan_bytes(image, format, threads)) +
             " bytes for the chart's rows\n");
    } catch (const std::length_error &) {
        fail(std::string(chart) + ": cannot allocate " + std::to_string(dump_plan_bytes(image, format, threads)) +
             " bytes for the chart's rows\n");
    }
}

// Where the image's rows go, one row of `width` bytes at a time, and what ends it.
using RowSink = std::function<void(const uint8_t *row)>;

void dump_ppm(BSBImage &image, const char *chart, const Colours &colours, int threads, const char *path) {
    const RowFormat format = rgb_format(colours, image.width);
    DumpPlan plan = plan_or_fail(image, format, threads, chart);
    Output ppm = open_output(path);
    char header[64];
    const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image.width, image.height);
    write_output(ppm, header, static_cast<size_t>(header_len));
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            write_output(ppm, bytes, static_cast<size_t>(rows) * format.bytes_per_row);
        },
        print_warning);
    finish_output(ppm);
}

// A palette PNG: index i holds the palette's entry i + 1, the last index black for pixels
// that no row record sets, so that every pixel has its entry.
void dump_png(BSBImage &image, const char *chart, const Colours &colours, int threads, const char *path) {
    if (image.width == 0 || image.height == 0) {
        fail(std::string(path) + ": a PNG cannot hold a chart of " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " pixels\n");
    }
    const int bits = png_bit_depth(std::max<int>(image.depth, 1));
    const size_t entries = size_t{1} << std::max<int>(image.depth, 1);
    std::vector<uint8_t> palette(entries * 3, 0);
    for (size_t i = 0; i + 1 < entries; ++i) {
        std::memcpy(&palette[3 * i], &colours.rgb[i], 3);
    }
    const RowFormat format = packed_format(image.width, bits);
    DumpPlan plan = plan_or_fail(image, format, threads, chart);
    Output out = open_output(path);
    PngWriter png = start_png(out, image.width, image.height, bits, palette, threads);
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            for (int64_t r = 0; r < rows; ++r) {
                write_png_row(png, bytes + static_cast<size_t>(r) * format.bytes_per_row);
            }
        },
        print_warning);
    finish_output(out);
}

// The palette of an image in nodata_format: 0 white (outside the chart), v + 1 the chart's
// index v, 255 black (pixels no row record sets).
std::vector<uint8_t> nodata_palette(const Colours &colours) {
    std::vector<uint8_t> palette(size_t{256} * 3, 0);
    palette[0] = palette[1] = palette[2] = 255;
    for (size_t i = 0; i + 2 < 256; ++i) {
        std::memcpy(&palette[3 * (i + 1)], &colours.rgb[i], 3);
    }
    return palette;
}

// A writer of `width` x `height` rows in nodata_format, in the output's format.
struct ImageSink {
    Output out;
    RowSink row;
    std::unique_ptr<PngWriter> png;
    std::unique_ptr<TiffWriter> tiff;
    std::vector<uint8_t> rgb;
};

void open_sink(ImageSink &sink, Format format, const char *path, int32_t width, int32_t height, const Colours &colours,
               TiffExtraTags tags, int threads) {
    const std::vector<uint8_t> palette = nodata_palette(colours);
    sink.out = open_output(path);
    if (format == Format::kTiff) {
        sink.tiff =
            std::make_unique<TiffWriter>(start_tiff(sink.out, width, height, palette, std::move(tags), threads));
        sink.row = [&sink](const uint8_t *row) { write_tiff_row(*sink.tiff, row); };
    } else if (format == Format::kPng) {
        if (width == 0 || height == 0) {
            fail(std::string(path) + ": a PNG cannot hold an image of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels\n");
        }
        sink.png = std::make_unique<PngWriter>(start_png(sink.out, width, height, 8, palette, threads));
        sink.row = [&sink](const uint8_t *row) { write_png_row(*sink.png, row); };
    } else {
        char header[64];
        const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
        write_output(sink.out, header, static_cast<size_t>(header_len));
        sink.rgb.resize(static_cast<size_t>(width) * 3);
        sink.row = [&sink, palette, width](const uint8_t *row) {
            for (int32_t x = 0; x < width; ++x) {
                std::memcpy(&sink.rgb[3 * static_cast<size_t>(x)], &palette[3 * size_t{row[x]}], 3);
            }
            write_output(sink.out, sink.rgb.data(), sink.rgb.size());
        };
    }
}

// The chart's own pixels, in nodata_format, as a GeoTIFF: those outside its border 0.
void dump_tiff(BSBImage &image, const char *chart, const ChartPlace &place, const Colours &colours, TiffExtraTags tags,
               int threads, const char *path) {
    const RowFormat format = nodata_format(image.width);
    DumpPlan plan = plan_or_fail(image, format, threads, chart);
    const std::vector<double> border = border_pixels(place);
    ImageSink sink;
    open_sink(sink, Format::kTiff, path, image.width, image.height, colours, std::move(tags), threads);
    std::vector<uint8_t> row(format.bytes_per_row);
    int32_t y = 0;
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            for (int64_t r = 0; r < rows; ++r, ++y) {
                std::memcpy(row.data(), bytes + static_cast<size_t>(r) * format.bytes_per_row, row.size());
                clear_outside(border, y, row.data(), image.width);
                sink.row(row.data());
            }
        },
        print_warning);
    finish_output(sink.out);
}

// The chart drawn onto the EPSG:3395 grid, in the output's format.
void dump_warped(BSBImage &image, const char *chart, const ChartPlace &place, const MercatorGrid &grid,
                 const Colours &colours, Format format, int threads, const char *path) {
    const RowFormat chart_format = nodata_format(image.width);
    DumpPlan plan = plan_or_fail(image, chart_format, threads, chart);
    std::vector<uint8_t> pixels;
    allocate(pixels, static_cast<size_t>(image.width) * static_cast<size_t>(image.height), chart, "the chart's pixels");
    size_t filled = 0;
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            const size_t n = static_cast<size_t>(rows) * chart_format.bytes_per_row;
            std::memcpy(pixels.data() + filled, bytes, n);
            filled += n;
        },
        print_warning);
    ImageSink sink;
    const TiffExtraTags tags = format == Format::kTiff ? geotiff_tags(grid_affine(grid)) : TiffExtraTags{};
    open_sink(sink, format, path, grid.width, grid.height, colours, tags, threads);
    draw_on_grid(place, grid, pixels, threads, sink.row);
    finish_output(sink.out);
}

struct Request {
    std::string tag = "RGB";
    int threads = 0;
    Format format = Format::kByName;
    bool world_file = false;
    bool map = false;
    bool warp = false;
    bool gcps = false;
};

constexpr const char *kOptionsUsage =
    "Usage:\n\tchartdump [--palette TAG] [--format png|ppm|tiff] [--threads N] [--world-file] [--map]\n"
    "\t          [--warp] [--gcps] input.kap output.png|ppm|tif\n";
constexpr KnownOption kOptions[] = {{"--palette", true}, {"--format", true}, {"--threads", true}, {"--world-file"},
                                    {"--map"},           {"--warp"},         {"--gcps"}};

bool read_options(const CommandLine &line, Request &request) {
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
            request.world_file = request.world_file || option.name == "--world-file";
            request.map = request.map || option.name == "--map";
            request.warp = request.warp || option.name == "--warp";
            request.gcps = request.gcps || option.name == "--gcps";
        }
    }
    return true;
}

// What the image is: the chart's own pixels, or drawn onto a grid; and where it lies.
struct Layout {
    bool placed = false;  // the chart has a transform and something needs it
    ChartPlace place;
    MercatorAffine fit;  // of the chart's own pixels
    bool warped = false;
    MercatorGrid grid;
};

Layout plan_layout(BSBImage &image, const Request &request, Format format, const char *input, const char *output) {
    Layout layout;
    const bool tiff = format == Format::kTiff;
    if (request.gcps && (!tiff || request.warp || request.world_file)) {
        fail(std::string("chartdump: --gcps keeps a GeoTIFF's pixels as they are, with tie points; it takes no ") +
             (tiff ? "--warp or --world-file" : "other format") + "\n");
    }
    if (!tiff && !request.world_file && !request.map && !request.warp) {
        return layout;
    }
    if ((request.world_file || request.map) && is_standard_stream(output)) {
        fail("chartdump: --world-file and --map write files beside the image: it needs a name, not \"-\"\n");
    }
    std::string why;
    if (!place_chart(image, layout.place, why)) {
        fail(std::string(input) + ": cannot place the image: " + why + "\n");
    }
    layout.placed = true;
    layout.fit = fit_mercator_affine(layout.place);
    layout.warped = request.warp || (tiff && !request.gcps && !is_affine(layout.fit));
    if (request.world_file && !layout.warped && !is_affine(layout.fit)) {
        char strays[64];
        std::snprintf(strays, sizeof strays, "%.2f", layout.fit.worst);
        fail(std::string(input) + ": its transform is not affine in EPSG:3395 (it strays " + strays +
             " pixels from the nearest affine one), which a world file needs: --warp draws it onto an EPSG:3395 "
             "grid\n");
    }
    if (layout.warped && !mercator_grid(layout.place, layout.grid, why)) {
        fail(std::string(input) + ": cannot draw it onto EPSG:3395: " + why + "\n");
    }
    return layout;
}

std::vector<BSBRefPoint> ref_points(BSBImage &image) {
    std::vector<BSBRefPoint> points(static_cast<size_t>(std::max(bsb_read_ref_points(&image, nullptr, 0), 0)));
    bsb_read_ref_points(&image, points.data(), static_cast<int>(points.size()));
    return points;
}

void write_beside(const std::string &path, const std::string &text) {
    Output out = open_output(path.c_str());
    write_output(out, text.data(), text.size());
    finish_output(out);
}

std::string file_name(const char *path) {
    const std::string p = path;
    const size_t slash = p.find_last_of(bsb_platform::kPathSeparators);
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The image's corners as its border.
void image_corners(const Layout &layout, MapSheet &sheet) {
    const double w = sheet.width;
    const double h = sheet.height;
    sheet.border_xy = {0, 0, w, 0, w, h, 0, h};
    sheet.border.clear();
    for (size_t i = 0; i < 4; ++i) {
        const double x = sheet.border_xy[2 * i];
        const double y = sheet.border_xy[2 * i + 1];
        LatLon q;
        if (layout.warped) {
            q = grid_latlon(layout.grid, x, y);
        } else {
            bsb_pixel_to_latlon(&layout.place.georef, x, y, &q.lat, &q.lon);
        }
        sheet.border.push_back(q);
    }
}

// The .map of the image: the chart's REF/ points and border in the image's pixels.
MapSheet map_sheet(BSBImage &image, const Layout &layout, const char *output) {
    MapSheet sheet;
    const ChartPlace &place = layout.place;
    sheet.title = place.name.empty() ? file_name(output) : place.name;
    sheet.image_file = file_name(output);
    sheet.projection = layout.warped || is_affine(layout.fit) ? "Mercator" : map_projection(image);
    std::vector<BSBRefPoint> points = ref_points(image);
    std::vector<double> border_xy = border_pixels(place);
    sheet.border = place.border;
    if (layout.warped) {
        sheet.width = layout.grid.width;
        sheet.height = layout.grid.height;
        for (BSBRefPoint &p : points) {
            grid_position(layout.grid, p.lat, chart_longitude(place, p.lon), p.x, p.y);
        }
        border_xy.clear();
        for (const LatLon &q : place.border) {
            double x = 0;
            double y = 0;
            grid_position(layout.grid, q.lat, q.lon, x, y);
            border_xy.insert(border_xy.end(), {x, y});
        }
    } else {
        sheet.width = place.width;
        sheet.height = place.height;
    }
    sheet.metres_per_pixel = chart_metres_per_pixel(place);
    if (border_xy.empty() || border_xy.size() != 2 * sheet.border.size()) {
        image_corners(layout, sheet);
    } else {
        sheet.border_xy = border_xy;
    }
    sheet.points = pick_map_points(points, sheet.width, sheet.height, kMapPoints);
    return sheet;
}

void write_beside_files(BSBImage &image, const Request &request, const Layout &layout, const char *output) {
    if (request.world_file) {
        const MercatorAffine fit = layout.warped ? grid_affine(layout.grid) : layout.fit;
        write_beside(world_file_names(output).front(), world_file_text(fit));
        write_beside(prj_name(output), mercator_prj_text());
    }
    if (request.map) {
        write_beside(split_extension(output).base + ".map", map_text(map_sheet(image, layout, output)));
    }
}

void write_image(BSBImage &image, const char *chart, const Request &request, const Layout &layout, Format format,
                 const Colours &colours, const char *output) {
    const int threads = thread_count(request.threads);
    if (layout.warped) {
        dump_warped(image, chart, layout.place, layout.grid, colours, format, threads, output);
    } else if (format == Format::kTiff) {
        TiffExtraTags tags = request.gcps ? geotiff_point_tags(ref_points(image)) : geotiff_tags(layout.fit);
        dump_tiff(image, chart, layout.place, colours, std::move(tags), threads, output);
    } else if (format == Format::kPng) {
        dump_png(image, chart, colours, threads, output);
    } else {
        dump_ppm(image, chart, colours, threads, output);
    }
}

int dump(int argc, char **argv) {
    CommandLine line;
    if (const auto status = parse_command_line(argc, argv, {"chartdump", kUsage, kAbout}, kOptions, line)) {
        return *status;
    }
    Request request;
    if (!read_options(line, request)) {
        return 1;
    }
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
    if (same_file(input, output)) {
        fail(std::string(output) + ": is the input chart; not overwriting it\n");
    }
    const Format format = format_of(request.format, output);
    const Layout layout = plan_layout(image, request, format, input, output);
    write_image(image, input, request, layout, format, colours, output);
    write_beside_files(image, request, layout, output);
    bsb_close(&image);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    return run_program([&] { return dump(argc, argv); });
}
