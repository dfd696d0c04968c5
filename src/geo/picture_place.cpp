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
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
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

// A PJ that is destroyed with its scope.
struct PjFree {
    void operator()(PJ *pj) const { proj_destroy(pj); }
};
using Owned = std::unique_ptr<PJ, PjFree>;

// The projection methods of Mercator's projection by their EPSG codes: variants A (1SP), B
// (2SP) and C, the web-map Pseudo Mercator, and the spherical ones.
bool mercator_method(const char *authority, const char *code, const char *name) {
    if (authority != nullptr && code != nullptr && std::strcmp(authority, "EPSG") == 0) {
        for (const char *mercator : {"9804", "9805", "1044", "1024", "1026", "9841"}) {
            if (std::strcmp(code, mercator) == 0) {
                return true;
            }
        }
    }
    const std::string method = name != nullptr ? name : "";
    return method.find("Mercator") != std::string::npos && method.find("Transverse") == std::string::npos &&
           method.find("Oblique") == std::string::npos;
}

// Whether a CRS is projected by Mercator's projection. A CRS bound to WGS84 (+towgs84) is
// looked through to its base, one with heights to its horizontal part.
bool mercator_crs(PJ_CONTEXT *ctx, PJ *crs) {
    Owned inner;
    for (int depth = 0; depth < 4 && crs != nullptr; ++depth) {
        const PJ_TYPE type = proj_get_type(crs);
        if (type == PJ_TYPE_BOUND_CRS) {
            inner = Owned(proj_get_source_crs(ctx, crs));
        } else if (type == PJ_TYPE_COMPOUND_CRS) {
            inner = Owned(proj_crs_get_sub_crs(ctx, crs, 0));
        } else if (type == PJ_TYPE_PROJECTED_CRS) {
            const Owned conversion(proj_crs_get_coordoperation(ctx, crs));
            const char *name = nullptr;
            const char *authority = nullptr;
            const char *code = nullptr;
            return conversion.get() != nullptr &&
                   proj_coordoperation_get_method_info(ctx, conversion.get(), &name, &authority, &code) == 1 &&
                   mercator_method(authority, code, name);
        } else {
            return false;
        }
        crs = inner.get();
    }
    return false;
}

// The CRS the way to WGS84 starts from: what PROJ made of the text. A PROJ string on its own
// is an operation, not a CRS, to proj_create, so it is not asked for that.
Owned source_crs(PJ_CONTEXT *ctx, PJ *way, const char *text) {
    Owned crs(proj_get_source_crs(ctx, way));
    if (crs.get() == nullptr) {
        crs = Owned(proj_create(ctx, text));
    }
    if (crs.get() != nullptr && proj_is_crs(crs.get()) == 0 && std::strstr(text, "+type=crs") == nullptr) {
        crs = Owned(proj_create(ctx, (std::string(text) + " +type=crs").c_str()));
    }
    return crs;
}

}  // namespace

GeoTransformPtr geo_transform(const PicturePlace &place) {
    GeoTransformPtr t(new GeoTransform);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    t->ctx = proj_context_create();
    proj_log_level(t->ctx, PJ_LOG_NONE);
    const Owned way(proj_create_crs_to_crs(t->ctx, place.crs.c_str(), "EPSG:4326", nullptr));
    if (way != nullptr) {
        t->to_wgs84 = proj_normalize_for_visualization(t->ctx, way.get());  // x, y in; longitude, latitude out
        const Owned source = source_crs(t->ctx, way.get(), place.crs.c_str());
        t->mercator = source != nullptr && mercator_crs(t->ctx, source.get());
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
