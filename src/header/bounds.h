// The header of a chart made from a picture and its corners: the picture taken as north up
// in Mercator (on the WGS84 ellipsoid, or the web-map sphere), with its size, scale,
// reference points on a grid and its border. No date: the same command writes the same
// bytes.
#pragma once

#include "header/template.h"

#include <cstdint>
#include <optional>
#include <string>

struct Bounds {
    double north = 0.0;
    double west = 0.0;
    double south = 0.0;
    double east = 0.0;  // above west: east + 360 when the chart crosses the 180th meridian
};

// NORTH,WEST,SOUTH,EAST in decimal degrees, south and west negative. False, with the
// reason in `error`, for anything else.
bool parse_bounds(const char *text, Bounds &bounds, std::string &error);

struct BoundsHeader {
    Bounds bounds;
    std::string name;
    std::string number = "UNKNOWN";
    std::optional<int64_t> scale;  // else round(DX x 10000): DU=254 dots an inch
    std::string units = "METRES";
    std::string sounding_datum = "UNKNOWN";
    bool sphere = false;  // web-mercator
};

// The template of such a chart, for a picture of `width` x `height` pixels; `program` names
// the maker in its first line.
Template bounds_template(const BoundsHeader &header, int32_t width, int32_t height, const std::string &program);

// Pixel row of a latitude and column of a longitude, as the header's points place them.
double bounds_row(const BoundsHeader &header, int32_t height, double lat);
double bounds_latitude(const BoundsHeader &header, int32_t height, double row);
