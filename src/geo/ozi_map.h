// An OziExplorer .map: read as control points (version 2.x: its datum on line 5, the points
// Point01 to Point30 in degrees and minutes, empty ones skipped, its MMPLL border) a line at
// a time by control_points.h's reader, and written by chartdump beside an image (version
// 2.2: the chart's projection, up to 30 of its reference points, its border and the image's
// size).
#pragma once

#include "bsb.h"
#include "common/geo.h"
#include "geo/control_points.h"
#include "geo/control_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An OziExplorer .map file as it is read: whether it has come to its points.
struct OziReading {
    bool point_lines = false;
};

// Line `line_number` (from 1) of a .map file into the set; false with "NAME line N: reason".
bool ozi_line(OziReading &o, size_t line_number, std::string_view raw, const control_text::Where &at, ControlSet &set,
              std::string &error);

// What a .map file that ends after `lines` lines lacks; false with "NAME: reason".
bool ozi_end(const OziReading &o, size_t lines, const std::string &name, ControlSet &set, std::string &error);

// The EPSG code of an OziExplorer datum name ("NAD27 CONUS" is EPSG:4267); empty for WGS 84
// itself; false for a name not known.
bool ozi_datum_crs(std::string_view datum, std::string &crs);

// The chart's projection (KNP/ PR=) as OziExplorer names it; Mercator for one it has no name
// for.
std::string map_projection(BSBImage &image);

// The reference points a .map holds, at most `limit`: all when there are no more; else the
// one nearest each corner of the image, then, one at a time, the one farthest from those
// already taken.
std::vector<BSBRefPoint> pick_map_points(const std::vector<BSBRefPoint> &points, int32_t width, int32_t height,
                                         size_t limit);

// What a .map says of an image.
struct MapSheet {
    std::string title;
    std::string image_file;  // the image's name, without its folder
    std::string projection;  // as OziExplorer names it: "Mercator", "Polyconic (American)", ...
    int32_t width = 0;
    int32_t height = 0;
    std::vector<BSBRefPoint> points;  // in the image's pixels
    std::vector<double> border_xy;    // the border: pixel positions (x, y pairs) ...
    std::vector<LatLon> border;       // ... and where they lie; the image's corners without one
    double metres_per_pixel = 0.0;
};

inline constexpr size_t kMapPoints = 30;  // what the format holds

std::string map_text(const MapSheet &sheet);
