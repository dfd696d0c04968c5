// The header of a chart made from a picture and its corners: the picture taken as north up
// in Mercator (on the WGS84 ellipsoid, or the web-map sphere), with its size, scale,
// reference points on a grid and its border. No date: the same command writes the same
// bytes.
#pragma once

#include "common/geo.h"
#include "header/template.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// NORTH,WEST,SOUTH,EAST in decimal degrees, south and west negative. False, with the
// reason in `error`, for anything else; east + 360 when the box crosses the 180th meridian.
bool parse_bounds(const char *text, GeoBox &bounds, std::string &error);

struct BoundsHeader {
    GeoBox bounds;
    std::string name;
    std::string number = "UNKNOWN";
    std::optional<int64_t> scale;  // else round(DX x 10000): DU=254 dots an inch
    std::string units = "METRES";
    std::string sounding_datum = "UNKNOWN";
    bool sphere = false;        // web-mercator
    bool sphere_given = false;  // --projection was given
};

// The template of such a chart, for a picture of `width` x `height` pixels; `program` names
// the maker in its first line.
Template bounds_template(const BoundsHeader &header, int32_t width, int32_t height, const std::string &program);

// A chart drawn onto the Mercator grid of its bounds from a picture that knows where it lies:
// as bounds_template's, with PLY/ the picture's footprint on the grid (latitude, longitude;
// any longitudes), so that readers hide the fill around it.
Template footprint_template(const BoundsHeader &header, int32_t width, int32_t height,
                            const std::vector<LatLon> &footprint, const std::string &program);

// The latitude and longitude of a pixel position (x to the right, y down, from the top-left
// corner); false where it cannot be told.
using PixelPlace = std::function<bool(double x, double y, double &lat, double &lon)>;

// The template of a chart from a Mercator picture, north up, that knows where it lies: the
// header --bounds writes (its options, GD=WGS84, PR=MERCATOR), with REF/ a grid of 5 x 5
// positions and more (the corners among them) and PLY/ the corners, each from `at`. Empty,
// with the reason in `error`, when a position cannot be placed or lies past 85 degrees.
Template placed_template(const BoundsHeader &header, int32_t width, int32_t height, const PixelPlace &at,
                         const std::string &program, std::string &error);

// Pixel row of a latitude and column of a longitude, as the header's points place them.
double bounds_row(const BoundsHeader &header, int32_t height, double lat);
double bounds_latitude(const BoundsHeader &header, int32_t height, double row);
