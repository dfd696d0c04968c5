// A GeoTIFF's georeference read, apart from geotiff_keys.cpp's making of one: a program that
// only writes GeoTIFFs (chartdump) then links no TIFF reader.
#include "geo/geotiff_keys.h"
#include "geo/module_loader.h"
#include "image/tiff.h"

bool geotiff_place(FILE *fp, const std::string &path, PicturePlace &p) {
    const bsb_geo::ModuleFunctions &geo = geo_module();
    geo.learn_geotiff_tags();
    const TiffTags tags = open_tiff_tags(fp, path);
    if (tags.tif == nullptr || !geo.geotiff_place(tags.tif, p.affine, p.crs)) {
        return false;
    }
    p.source = "GeoTIFF";
    return true;
}
