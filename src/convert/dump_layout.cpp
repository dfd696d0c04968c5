/*
 * Settles how a chart will be written and describes the result in companion files.
 * plan_dump_layout checks the options against each other, places the chart if something needs it,
 * fits an affine and decides whether to warp; its DumpLayout then drives both the image writer and
 * write_beside_files. The companion files must use the same layout as the image, because pixel
 * positions differ between the chart's own pixels and the grid.
 */
#include "convert/dump_layout.h"

#include "common/cli.h"
#include "geo/world_file.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Compares case exactly, so callers pass an upper-cased name. The length test comes first because
// size() - n would wrap around for a name shorter than the ending.
bool ends_with(const std::string &name, const char *end) {
    const size_t n = std::strlen(end);
    return name.size() >= n && name.compare(name.size() - n, n, end) == 0;
}

void write_beside(const std::string &path, const std::string &text) {
    Output out = open_output(path.c_str());
    write_output(out, text.data(), text.size());
    finish_output(out);
}

// Gives the part after the last separator, or the whole path when there is none; a path that ends
// in a separator gives an empty name.
std::string file_name(const char *path) {
    const std::string p = path;
    const size_t slash = p.find_last_of(bsb_platform::kPathSeparators);
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The image's corners as its border.
void image_corners(const DumpLayout &layout, MapSheet &sheet) {
    const double w = sheet.width;
    const double h = sheet.height;
    // Clockwise from the top left, as x, y pairs. The loop below adds one latitude and longitude
    // for each pair, which keeps the two lists in step.
    sheet.border_xy = {0, 0, w, 0, w, h, 0, h};
    sheet.border.clear();
    for (size_t i = 0; i < 4; ++i) {
        const double x = sheet.border_xy[2 * i];
        const double y = sheet.border_xy[2 * i + 1];
        LatLon q;
        // The corners are in the written image's pixels, so a warped image is inverted through the
        // grid and an unwarped one through the chart's own transform.
        if (layout.warped) {
            q = grid_latlon(layout.grid, x, y);
        } else {
            bsb_pixel_to_latlon(&layout.place.georef, x, y, &q.lat, &q.lon);
        }
        sheet.border.push_back(q);
    }
}

// The .map of the image: the chart's REF/ points and border in the image's pixels.
MapSheet map_sheet(BSBImage &image, const DumpLayout &layout, const char *output) {
    MapSheet sheet;
    const ChartPlace &place = layout.place;
    sheet.title = place.name.empty() ? file_name(output) : place.name;
    sheet.image_file = file_name(output);
    // Warped or affine pixels are straight in EPSG:3395, so Mercator describes them; otherwise the
    // projection comes from the chart.
    sheet.projection = layout.warped || is_affine(layout.fit) ? "Mercator" : map_projection(image);
    std::vector<BSBRefPoint> points = chart_ref_points(image);
    std::vector<double> border_xy = border_pixels(place);
    sheet.border = place.border;
    if (layout.warped) {
        sheet.width = layout.grid.width;
        sheet.height = layout.grid.height;
        // Rewrites x and y from chart pixels to grid pixels, working from each point's latitude
        // and longitude.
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
    // border_pixels gives nothing when even one border point cannot be placed, while sheet.border
    // still holds them all. A missing or uneven pair of lists is replaced as a whole by the
    // image's corners, so the map never pairs a pixel with the wrong position.
    if (border_xy.empty() || border_xy.size() != 2 * sheet.border.size()) {
        image_corners(layout, sheet);
    } else {
        sheet.border_xy = border_xy;
    }
    sheet.points = pick_map_points(points, sheet.width, sheet.height, kMapPoints);
    return sheet;
}

}  // namespace

// An explicit format wins even for standard output. Otherwise the name decides, compared in upper
// case, so "chart.Tif" is a TIFF and a name with no known ending a PPM.
DumpFormat dump_format_of(DumpFormat asked, const char *path) {
    if (asked != DumpFormat::kByName) {
        return asked;
    }
    const std::string name = upper_case(path);
    if (is_standard_stream(path)) {
        return DumpFormat::kPpm;
    }
    if (ends_with(name, ".PNG")) {
        return DumpFormat::kPng;
    }
    return ends_with(name, ".TIF") || ends_with(name, ".TIFF") ? DumpFormat::kTiff : DumpFormat::kPpm;
}

// The cheap checks on options come before any work on the chart, and the grid is computed last
// because it needs the placed chart. The grid is filled in only when warped is set.
DumpLayout plan_dump_layout(BSBImage &image, const DumpRequest &request, DumpFormat format, const char *input,
                            const char *output) {
    DumpLayout layout;
    const bool tiff = format == DumpFormat::kTiff;
    if (request.gcps && (!tiff || request.warp || request.world_file)) {
        fail(std::string("chartdump: --gcps keeps a GeoTIFF's pixels as they are, with tie points; it takes no ") +
             (tiff ? "--warp or --world-file" : "other format") + "\n");
    }
    // A plain PPM or PNG needs no position, so a chart that cannot be placed can still be written
    // as one.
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
    // A TIFF whose fit strays too far is warped without being asked, unless gcps keeps its pixels.
    // PNG and PPM are warped on request only, which is why the world file check below can still
    // fail for them.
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

std::vector<BSBRefPoint> chart_ref_points(BSBImage &image) {
    // The first call, with no buffer, only asks for the count, and the second fills the vector. A
    // negative result is raised to 0, as it would turn into a huge size when cast.
    std::vector<BSBRefPoint> points(static_cast<size_t>(std::max(bsb_read_ref_points(&image, nullptr, 0), 0)));
    bsb_read_ref_points(&image, points.data(), static_cast<int>(points.size()));
    return points;
}

void write_beside_files(BSBImage &image, const DumpRequest &request, const DumpLayout &layout, const char *output) {
    if (request.world_file) {
        // Unwarped, the chart's fit is good enough to write as it stands, since plan_dump_layout
        // fails when a world file is asked for and the fit is not affine.
        const MercatorAffine fit = layout.warped ? grid_affine(layout.grid) : layout.fit;
        write_beside(world_file_names(output).front(), world_file_text(fit));
        write_beside(prj_name(output), mercator_prj_text());
    }
    if (request.map) {
        write_beside(split_extension(output).base + ".map", map_text(map_sheet(image, layout, output)));
    }
}
