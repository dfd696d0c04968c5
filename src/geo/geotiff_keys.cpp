/*
 * Asks the geo module for the GeoTIFF keys of an EPSG code and turns its refusal into a Failure.
 */
#include "geo/geotiff_keys.h"

#include "common/cli.h"
#include "geo/module_loader.h"

#include <string>

bsb_geo::GeoKeyTags geotiff_keys(int code, bool geographic) {
    bsb_geo::GeoKeyTags keys;
    if (!geo_module().geotiff_keys(code, geographic, keys)) {
        fail("libgeotiff could not make the GeoTIFF keys of EPSG:" + std::to_string(code) + "\n");
    }
    return keys;
}
