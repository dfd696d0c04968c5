// The Windows build has no PROJ yet: a two-file chartpack, which places a georeferenced
// picture, says so before anything is written.
#include "common/cli.h"
#include "geo/picture_place.h"

PicturePlace find_picture_place(const std::string & /*path*/, FILE * /*tiff*/, const std::string & /*crs*/) {
    fail(
        "chartpack: this build cannot place a georeferenced picture (it has no PROJ): give its edges with "
        "--bounds NORTH,WEST,SOUTH,EAST, or a template: chartpack template.kap input output.kap\n");
}

void GeoTransformFree::operator()(GeoTransform * /*t*/) const {}

GeoTransformPtr geo_transform(const PicturePlace & /*place*/) { return nullptr; }

bool is_mercator(const GeoTransform & /*t*/) { return false; }

bool pixel_latlon(const GeoTransform & /*t*/, const PicturePlace & /*place*/, double /*x*/, double /*y*/,
                  double & /*lat*/, double & /*lon*/) {
    return false;
}

void latlon_pixels(const GeoTransform & /*t*/, const PicturePlace & /*place*/, std::span<double> /*x*/,
                   std::span<double> /*y*/) {}
