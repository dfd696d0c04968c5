// The GeoTIFF keys of an image written by the programs, made by libgeotiff in the module
// bsb-geo.so (module_api.h). The Windows build has no libgeotiff yet: there it is a Failure.
#pragma once

#include "geo/module_api.h"

// The keys of an image whose pixels are areas in the CRS EPSG `code`: a projected CRS, or
// with `geographic` a geographic one. A Failure when they cannot be made.
bsb_geo::GeoKeyTags geotiff_keys(int code, bool geographic);
