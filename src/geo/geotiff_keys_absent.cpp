// The Windows build: no libgeotiff, so no GeoTIFF keys (geotiff_keys.h).
#include "geo/geotiff_keys.h"

#include "common/cli.h"

bsb_geo::GeoKeyTags geotiff_keys(int /*code*/, bool /*geographic*/) {
    fail("a GeoTIFF's keys need libgeotiff, which this build of the programs has not\n");
}
