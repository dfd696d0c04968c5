// An OziExplorer .map (version 2.2) as chartdump writes it beside an image: the chart's
// projection, up to 30 of its reference points in degrees and minutes, its border and the
// image's size. A .map read as control points is control_points.h's.
#pragma once

#include "bsb.h"
#include "common/geo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
