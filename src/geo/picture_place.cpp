#include "geo/picture_place.h"

#include "common/cli.h"
#include "geo/world_file.h"
#include "image/tiff.h"

#include <geotiff/geo_normalize.h>
#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#include <proj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

bool readable(const std::string &path) { return std::ifstream(path).good(); }

std::string text_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A pixel-centre transform (world files, PixelIsPoint) as the pixel-corner one.
void centre_to_corner(double a[6]) {
    a[0] -= 0.5 * (a[1] + a[2]);
    a[3] -= 0.5 * (a[4] + a[5]);
}

// A GeoTIFF's transform and CRS; false when it has no georeference.
bool geotiff_place(FILE *fp, const std::string &path, PicturePlace &p) {
    XTIFFInitialize();  // libtiff learns the GeoTIFF tags
    const TiffTags tags = open_tiff_tags(fp, path);
    TIFF *tif = tags.tif;
    if (tif == nullptr) {
        return false;
    }
    uint16_t count = 0;
    double *tie = nullptr;
    double *scale = nullptr;
    double *matrix = nullptr;
    bool placed = false;
    if (TIFFGetField(tif, TIFFTAG_GEOTRANSMATRIX, &count, &matrix) == 1 && count >= 16) {
        const double a[6] = {matrix[3], matrix[0], matrix[1], matrix[7], matrix[4], matrix[5]};
        std::copy(a, a + 6, p.affine);
        placed = true;
    } else if (TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &count, &tie) == 1 && count >= 6 &&
               TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &count, &scale) == 1 && count >= 2) {
        // the tie point's raster position (i, j) is at model (X, Y); Y grows northward
        const double a[6] = {tie[3] - tie[0] * scale[0], scale[0], 0.0, tie[4] + tie[1] * scale[1], 0.0, -scale[1]};
        std::copy(a, a + 6, p.affine);
        placed = true;
    }
    GTIF *gt = placed ? GTIFNew(tif) : nullptr;
    if (gt != nullptr) {
        unsigned short raster = RasterPixelIsArea;
        if (GTIFKeyGetSHORT(gt, GTRasterTypeGeoKey, &raster, 0, 1) == 1 && raster == RasterPixelIsPoint) {
            centre_to_corner(p.affine);
        }
        GTIFDefn defn{};
        if (GTIFGetDefn(gt, &defn) != 0) {
            if (defn.Model == ModelTypeProjected && defn.PCS != KvUserDefined && defn.PCS > 0) {
                p.crs = "EPSG:" + std::to_string(defn.PCS);
            } else if (defn.Model == ModelTypeGeographic && defn.GCS != KvUserDefined && defn.GCS > 0) {
                p.crs = "EPSG:" + std::to_string(defn.GCS);
            } else if (char *proj4 = GTIFGetProj4Defn(&defn)) {
                p.crs = proj4;
                GTIFFreeMemory(proj4);
            }
        }
        GTIFFree(gt);
    }
    p.source = "GeoTIFF";
    return placed;
}

bool world_file_place(const std::string &path, PicturePlace &p) {
    for (const std::string &name : world_file_names(path)) {
        if (!readable(name)) {
            continue;
        }
        std::istringstream lines(text_of(name));
        double v[6] = {};  // A, D, B, E, C, F
        for (double &x : v) {
            if (!(lines >> x)) {
                fail(name + ": a world file holds six numbers, one a line\n");
            }
        }
        const double a[6] = {v[4], v[0], v[2], v[5], v[1], v[3]};
        std::copy(a, a + 6, p.affine);
        centre_to_corner(p.affine);  // a world file gives the first pixel's centre
        p.source = name;
        const std::string prj = prj_name(path);
        if (readable(prj)) {
            p.crs = text_of(prj);
        }
        return true;
    }
    return false;
}

}  // namespace

PicturePlace find_picture_place(const std::string &path, FILE *tiff, const std::string &crs) {
    PicturePlace p;
    p.found = (tiff != nullptr && geotiff_place(tiff, path, p)) || (path != "-" && world_file_place(path, p));
    if (!crs.empty()) {
        p.crs = crs;
    }
    const double *a = p.affine;
    const double det = a[1] * a[5] - a[2] * a[4];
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
    PJ_CONTEXT *ctx = nullptr;
    PJ *to_wgs84 = nullptr;
    bool mercator = false;
};

void GeoTransformFree::operator()(GeoTransform *t) const {
    if (t->to_wgs84 != nullptr) {
        proj_destroy(t->to_wgs84);
    }
    if (t->ctx != nullptr) {
        proj_context_destroy(t->ctx);
    }
    delete t;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

namespace {

// Whether the CRS's projection is Mercator's (not the transverse nor the oblique one).
bool mercator_crs(PJ_CONTEXT *ctx, PJ *crs) {
    PJ *op = proj_crs_get_coordoperation(ctx, crs);
    if (op == nullptr) {
        return false;
    }
    const char *name = nullptr;
    proj_coordoperation_get_method_info(ctx, op, &name, nullptr, nullptr);
    const std::string method = name != nullptr ? name : "";
    proj_destroy(op);
    return method.find("Mercator") != std::string::npos && method.find("Transverse") == std::string::npos &&
           method.find("Oblique") == std::string::npos;
}

}  // namespace

GeoTransformPtr geo_transform(const PicturePlace &place) {
    GeoTransformPtr t(new GeoTransform);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    t->ctx = proj_context_create();
    proj_log_level(t->ctx, PJ_LOG_NONE);
    PJ *crs = proj_create(t->ctx, place.crs.c_str());
    PJ *op = crs != nullptr ? proj_create_crs_to_crs(t->ctx, place.crs.c_str(), "EPSG:4326", nullptr) : nullptr;
    if (op != nullptr) {
        t->to_wgs84 = proj_normalize_for_visualization(t->ctx, op);  // x, y in; longitude, latitude out
        proj_destroy(op);
    }
    if (crs != nullptr) {
        PJ *horizontal = proj_get_type(crs) == PJ_TYPE_BOUND_CRS ? proj_get_source_crs(t->ctx, crs) : nullptr;
        t->mercator = mercator_crs(t->ctx, horizontal != nullptr ? horizontal : crs);
        if (horizontal != nullptr) {
            proj_destroy(horizontal);
        }
        proj_destroy(crs);
    }
    if (t->to_wgs84 == nullptr) {
        std::string shown = place.crs.substr(0, 60);
        for (char &c : shown) {
            c = c == '\n' || c == '\r' ? ' ' : c;
        }
        fail("chartpack: the CRS \"" + shown + (place.crs.size() > 60 ? "..." : "") + "\" (" + place.source +
             ") cannot be used: PROJ knows no such CRS or no way from it to WGS84\n");
    }
    return t;
}

bool is_mercator(const GeoTransform &t) { return t.mercator; }

bool pixel_latlon(const GeoTransform &t, const PicturePlace &place, double x, double y, double &lat, double &lon) {
    const double *a = place.affine;
    PJ_COORD c = proj_coord(a[0] + a[1] * x + a[2] * y, a[3] + a[4] * x + a[5] * y, 0, 0);
    c = proj_trans(t.to_wgs84, PJ_FWD, c);
    lon = c.xy.x;
    lat = c.xy.y;
    return std::isfinite(lat) && std::isfinite(lon);
}

void latlon_pixels(const GeoTransform &t, const PicturePlace &place, std::span<double> x, std::span<double> y) {
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) {
        return;
    }
    proj_trans_generic(t.to_wgs84, PJ_INV, x.data(), sizeof(double), n, y.data(), sizeof(double), n, nullptr, 0, 0,
                       nullptr, 0, 0);
    // X = a0 + a1 x + a2 y, Y = a3 + a4 x + a5 y, solved for x and y
    const double *a = place.affine;
    const double det = a[1] * a[5] - a[2] * a[4];
    for (size_t i = 0; i < n; ++i) {
        const double dx = x[i] - a[0];
        const double dy = y[i] - a[3];
        const bool ok = std::isfinite(dx) && std::isfinite(dy);  // PROJ gives HUGE_VAL where it cannot
        x[i] = ok ? (a[5] * dx - a[2] * dy) / det : std::numeric_limits<double>::quiet_NaN();
        y[i] = ok ? (a[1] * dy - a[4] * dx) / det : std::numeric_limits<double>::quiet_NaN();
    }
}
