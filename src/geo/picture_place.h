// Where a picture that is not a chart lies: a GeoTIFF's tags and keys, or a world file beside
// the picture with a CRS (--crs, or a .prj beside it holding WKT), as a CRS and the affine
// transform of its pixel positions (x to the right, y down, (0,0) the top-left corner of the
// first pixel, as a chart's); PROJ takes the CRS's positions to WGS84 latitude and longitude.
// On Linux PROJ and libgeotiff are in the module bsb-geo.so (module_api.h), opened the first
// time a GeoTIFF's keys or a CRS are asked for; when it cannot be had, that is a Failure
// naming it and where it was looked for.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>

struct PicturePlace {
    bool found = false;
    std::string crs;     // as PROJ takes it: "EPSG:n", a PROJ string or WKT
    std::string source;  // what gave it: "GeoTIFF", or the world file's path
    // The CRS's position of pixel position (x, y): X = a[0] + a[1] x + a[2] y, Y = a[3] + a[4] x + a[5] y.
    double affine[6] = {};
};

// The place of the picture at `path` ("-": standard input, which has no world file beside
// it); `tiff`: a TIFF's stream, whose keys are looked at first, else null. `crs` (--crs;
// empty when not given) overrides the GeoTIFF's keys and a .prj. Nothing found is `found`
// false; a world file without a CRS is a Failure.
PicturePlace find_picture_place(const std::string &path, FILE *tiff, const std::string &crs);

// A picture's CRS through PROJ to WGS84.
struct GeoTransform;
struct GeoTransformFree {
    void operator()(GeoTransform *t) const;
};
using GeoTransformPtr = std::unique_ptr<GeoTransform, GeoTransformFree>;

// A Failure, naming the CRS, when PROJ cannot use it.
GeoTransformPtr geo_transform(const PicturePlace &place);

// Whether the CRS is a Mercator projection, whatever form it came in (EPSG 3395, 3857, WKT,
// +proj=merc, bound to WGS84 or with heights); not the transverse nor the oblique one.
bool is_mercator(const GeoTransform &t);

// The latitude and longitude of pixel position (x, y). False where PROJ cannot take it.
bool pixel_latlon(const GeoTransform &t, const PicturePlace &place, double x, double y, double &lat, double &lon);

// The pixel positions of latitudes and longitudes, the inverse of pixel_latlon, all at once:
// on entry `x` holds the longitudes and `y` the latitudes; NaN where PROJ cannot take one.
void latlon_pixels(const GeoTransform &t, const PicturePlace &place, std::span<double> x, std::span<double> y);
