// A picture's place: its GeoTIFF tags (geotiff_keys.cpp), else its world file and .prj
// (world_file.cpp, prj.cpp); PROJ through the module bsb-geo.so, opened the first time a
// picture needs it.
#include "geo/picture_place.h"

#include "common/cli.h"
#include "geo/geotiff_keys.h"
#include "geo/module_loader.h"
#include "geo/world_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

// The picture's tags win, and the world file is tried only when they give nothing; a null `tiff`
// skips the tags, a path of "-" the world file. With neither, `found` stays false, which is no
// failure.
PicturePlace find_picture_place(const std::string &path, FILE *tiff, const std::string &crs) {
    PicturePlace p;
    p.found = (tiff != nullptr && geotiff_place(tiff, path, p)) || (path != "-" && world_file_place(path, p));
    // Replacing the CRS before the checks lets a given one serve a world file that has no .prj.
    if (!crs.empty()) {
        p.crs = crs;
    }
    const double *a = p.affine;
    const double det = a[1] * a[5] - a[2] * a[4];
    // A determinant of 0 would put the pixels on a line or a point, and latlon_pixels divides by
    // it; the negated test also catches NaN.
    if (p.found && !(std::isfinite(det) && det != 0.0 && std::isfinite(a[0]) && std::isfinite(a[3]))) {
        fail(path + ": its georeference (" + p.source + ") gives its pixels no size\n");
    }
    if (p.found && p.crs.empty()) {
        fail(path + ": its world file " + p.source + " says where it lies but not in which CRS: give --crs CODE " +
             "(EPSG:n or a PROJ string), or a .prj beside it\n");
    }
    return p;
}

struct GeoTransform {
    const bsb_geo::ModuleFunctions *geo = nullptr;
    bsb_geo::ProjTransform *proj = nullptr;
};

// A failed geo_transform leaves `proj` null, so only a transform that was opened is closed.
void GeoTransformFree::operator()(GeoTransform *t) const {
    if (t->proj != nullptr) {
        t->geo->close_transform(t->proj);
    }
    delete t;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

GeoTransformPtr geo_transform(const PicturePlace &place) {
    GeoTransformPtr t(new GeoTransform);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    t->geo = &geo_module();
    t->proj = t->geo->open_transform(place.crs.c_str());
    if (t->proj == nullptr) {
        std::string shown = place.crs.substr(0, 60);
        // A CRS may be WKT over many lines; the message keeps its first 60 characters on one line.
        for (char &c : shown) {
            c = c == '\n' || c == '\r' ? ' ' : c;
        }
        fail("chartpack: the CRS \"" + shown + (place.crs.size() > 60 ? "..." : "") + "\" (" + place.source +
             ") cannot be used: PROJ knows no such CRS or no way from it to WGS84\n");
    }
    return t;
}

bool is_mercator(const GeoTransform &t) { return t.geo->is_mercator(t.proj); }

bool pixel_latlon(const GeoTransform &t, const PicturePlace &place, double x, double y, double &lat, double &lon) {
    const double *a = place.affine;
    // lon and lat first hold the CRS's X and Y, which are transformed in place, so both are
    // overwritten even when the result is false.
    lon = a[0] + a[1] * x + a[2] * y;
    lat = a[3] + a[4] * x + a[5] * y;
    t.geo->transform(t.proj, &lon, &lat, 1, false);
    return std::isfinite(lat) && std::isfinite(lon);
}

// `x` comes in as longitudes and `y` as latitudes; both are overwritten with pixel positions.
void latlon_pixels(const GeoTransform &t, const PicturePlace &place, std::span<double> x, std::span<double> y) {
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) {
        return;
    }
    t.geo->transform(t.proj, x.data(), y.data(), n, true);
    // X = a0 + a1 x + a2 y, Y = a3 + a4 x + a5 y, solved for x and y
    const double *a = place.affine;
    const double det = a[1] * a[5] - a[2] * a[4];
    for (size_t i = 0; i < n; ++i) {
        // Both differences are taken before x[i] is overwritten. With an affine of 100 2 0 50 0
        // -2, position (110, 40) gives dx 10, dy -10 and det -4, hence pixel (5, 5).
        const double dx = x[i] - a[0];
        const double dy = y[i] - a[3];
        const bool ok = std::isfinite(dx) && std::isfinite(dy);  // PROJ gives HUGE_VAL where it cannot
        x[i] = ok ? (a[5] * dx - a[2] * dy) / det : std::numeric_limits<double>::quiet_NaN();
        y[i] = ok ? (a[1] * dy - a[4] * dx) / det : std::numeric_limits<double>::quiet_NaN();
    }
}
