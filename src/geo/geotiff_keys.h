// A GeoTIFF's georeference: read from a TIFF's tags and keys (geotiff_place.cpp), and made
// for an image the programs write (geotiff_keys.cpp), its keys by libgeotiff in the module bsb-geo.so (module_api.h).
// The Windows build has no libgeotiff yet: there making the keys is a Failure.
#pragma once

#include "bsb.h"
#include "geo/mercator_affine.h"
#include "geo/module_api.h"
#include "geo/picture_place.h"
#include "image/tiff_writer.h"

#include <cstdio>
#include <string>
#include <vector>

// The keys of an image whose pixels are areas in the CRS EPSG `code`: a projected CRS, or
// with `geographic` a geographic one. A Failure when they cannot be made.
bsb_geo::GeoKeyTags geotiff_keys(int code, bool geographic);

// The transform and CRS the tags of the TIFF at `fp` give; false when it has no georeference.
bool geotiff_place(FILE *fp, const std::string &path, PicturePlace &p);

// The GeoTIFF tags of an image placed by `fit` (EPSG:3395), or, with `points`, by the
// chart's REF/ points as tie points in longitude and latitude (EPSG:4326); the nodata tag
// (index 0) in every IFD.
TiffExtraTags geotiff_tags(const MercatorAffine &fit);
TiffExtraTags geotiff_point_tags(const std::vector<BSBRefPoint> &points);
