#include "geo/geotiff_keys.h"

#include "common/cli.h"
#include "geo/module_loader.h"

#include <string>

namespace {

constexpr uint16_t kPixelScaleTag = 33550;
constexpr uint16_t kTiepointTag = 33922;
constexpr uint16_t kTransformationTag = 34264;
constexpr uint16_t kKeyDirectoryTag = 34735;
constexpr uint16_t kDoubleParamsTag = 34736;
constexpr uint16_t kAsciiParamsTag = 34737;
constexpr uint16_t kNodataTag = 42113;  // GDAL_NODATA: the nodata value as ASCII

void add_keys(TiffExtraTags &tags, int code, bool geographic) {
    const bsb_geo::GeoKeyTags keys = geotiff_keys(code, geographic);
    tags.image.push_back(tiff_shorts(kKeyDirectoryTag, keys.directory));
    if (!keys.doubles.empty()) {
        tags.image.push_back(tiff_doubles(kDoubleParamsTag, keys.doubles));
    }
    if (!keys.ascii.empty()) {
        tags.image.push_back(tiff_ascii(kAsciiParamsTag, keys.ascii));
    }
    tags.every.push_back(tiff_ascii(kNodataTag, "0"));
}

}  // namespace

bsb_geo::GeoKeyTags geotiff_keys(int code, bool geographic) {
    bsb_geo::GeoKeyTags keys;
    if (!geo_module().geotiff_keys(code, geographic, keys)) {
        fail("libgeotiff could not make the GeoTIFF keys of EPSG:" + std::to_string(code) + "\n");
    }
    return keys;
}

TiffExtraTags geotiff_tags(const MercatorAffine &fit) {
    TiffExtraTags tags;
    const double *a = fit.a;
    if (fit.north_up) {
        const double scale[3] = {a[1], -a[5], 0.0};
        const double tie[6] = {0.0, 0.0, 0.0, a[0], a[3], 0.0};
        tags.image.push_back(tiff_doubles(kPixelScaleTag, scale));
        tags.image.push_back(tiff_doubles(kTiepointTag, tie));
    } else {
        const double matrix[16] = {a[1], a[2], 0, a[0], a[4], a[5], 0, a[3], 0, 0, 0, 0, 0, 0, 0, 1};
        tags.image.push_back(tiff_doubles(kTransformationTag, matrix));
    }
    add_keys(tags, 3395, false);
    return tags;
}

TiffExtraTags geotiff_point_tags(const std::vector<BSBRefPoint> &points) {
    TiffExtraTags tags;
    std::vector<double> tie;
    for (const BSBRefPoint &p : points) {
        tie.insert(tie.end(), {p.x, p.y, 0.0, p.lon, p.lat, 0.0});
    }
    tags.image.push_back(tiff_doubles(kTiepointTag, tie));
    add_keys(tags, 4326, true);
    return tags;
}
