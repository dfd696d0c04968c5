// Where a picture says it lies, on any bytes: its first byte picks a GeoTIFF's tags and keys
// (odd) or a world file beside a picture (even), the rest is that file. What cannot be read
// is a Failure or nothing found, never a crash; a place found goes through PROJ, and the
// frame of a small picture there onto Mercator is worked out.
#include "chart_file.h"
#include "common/cli.h"
#include "geo/picture_place.h"
#include "warp/picture.h"

#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool geotiff = (data[0] & 1U) != 0;
    const std::string file =
        write_chart_file(geotiff ? "bsb_fuzz_place.tif" : "bsb_fuzz_place.pgw", data + 1, size - 1);
    if (file.empty()) {
        return 0;
    }
    const std::string picture = geotiff ? file : file.substr(0, file.size() - 4) + ".png";
    try {
        const File tiff(geotiff ? std::fopen(file.c_str(), "rb") : nullptr);
        const PicturePlace place = find_picture_place(picture, tiff.get(), geotiff ? "" : "EPSG:3857");
        if (place.found) {
            const GeoTransformPtr t = geo_transform(place);
            MercatorFrame frame;
            std::string why;
            mercator_frame(
                4, 3,
                [&](double x, double y, double &lat, double &lon) { return pixel_latlon(*t, place, x, y, lat, lon); },
                frame, why);
        }
    } catch (const Failure &) {
    }
    std::remove(file.c_str());
    return 0;
}
