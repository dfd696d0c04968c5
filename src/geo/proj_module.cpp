// The module bsb-geo.so: a GeoTIFF's keys through libgeotiff, and PROJ's way from a CRS to
// WGS84. Built apart from the programs and opened when a picture needs it (module_api.h).
#include "geo/module_api.h"

#include <geotiff/geo_normalize.h>
#include <geotiff/geo_simpletags.h>
#include <geotiff/geo_tiffp.h>
#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#include <proj.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace bsb_geo {

struct ProjTransform {
    PJ_CONTEXT *ctx = nullptr;
    PJ *to_wgs84 = nullptr;
    bool mercator = false;
};

}  // namespace bsb_geo

namespace {

using bsb_geo::ProjTransform;

// A pixel-centre transform (PixelIsPoint) as the pixel-corner one.
void centre_to_corner(double a[6]) {
    a[0] -= 0.5 * (a[1] + a[2]);
    a[3] -= 0.5 * (a[4] + a[5]);
}

void learn_geotiff_tags() { XTIFFInitialize(); }

bool geotiff_place(TIFF *tif, double affine[6], std::string &crs) {
    uint16_t count = 0;
    double *tie = nullptr;
    double *scale = nullptr;
    double *matrix = nullptr;
    if (TIFFGetField(tif, TIFFTAG_GEOTRANSMATRIX, &count, &matrix) == 1 && count >= 16) {
        const double a[6] = {matrix[3], matrix[0], matrix[1], matrix[7], matrix[4], matrix[5]};
        std::copy(a, a + 6, affine);
    } else if (TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &count, &tie) == 1 && count >= 6 &&
               TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &count, &scale) == 1 && count >= 2) {
        // the tie point's raster position (i, j) is at model (X, Y); Y grows northward
        const double a[6] = {tie[3] - tie[0] * scale[0], scale[0], 0.0, tie[4] + tie[1] * scale[1], 0.0, -scale[1]};
        std::copy(a, a + 6, affine);
    } else {
        return false;
    }
    GTIF *gt = GTIFNew(tif);
    if (gt == nullptr) {
        return true;
    }
    unsigned short raster = RasterPixelIsArea;
    if (GTIFKeyGetSHORT(gt, GTRasterTypeGeoKey, &raster, 0, 1) == 1 && raster == RasterPixelIsPoint) {
        centre_to_corner(affine);
    }
    GTIFDefn defn{};
    if (GTIFGetDefn(gt, &defn) != 0) {
        if (defn.Model == ModelTypeProjected && defn.PCS != KvUserDefined && defn.PCS > 0) {
            crs = "EPSG:" + std::to_string(defn.PCS);
        } else if (defn.Model == ModelTypeGeographic && defn.GCS != KvUserDefined && defn.GCS > 0) {
            crs = "EPSG:" + std::to_string(defn.GCS);
        } else if (char *proj4 = GTIFGetProj4Defn(&defn)) {
            crs = proj4;
            GTIFFreeMemory(proj4);
        }
    }
    GTIFFree(gt);
    return true;
}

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

void close_transform(ProjTransform *t) {
    if (t->to_wgs84 != nullptr) {
        proj_destroy(t->to_wgs84);
    }
    if (t->ctx != nullptr) {
        proj_context_destroy(t->ctx);
    }
    delete t;  // NOLINT(cppcoreguidelines-owning-memory): made by open_transform
}

ProjTransform *open_transform(const char *crs) {
    auto *t = new ProjTransform;  // NOLINT(cppcoreguidelines-owning-memory): freed by close_transform
    t->ctx = proj_context_create();
    proj_log_level(t->ctx, PJ_LOG_NONE);
    const Owned way(proj_create_crs_to_crs(t->ctx, crs, "EPSG:4326", nullptr));
    if (way.get() != nullptr) {
        t->to_wgs84 = proj_normalize_for_visualization(t->ctx, way.get());  // x, y in; longitude, latitude out
        const Owned source = source_crs(t->ctx, way.get(), crs);
        t->mercator = source.get() != nullptr && mercator_crs(t->ctx, source.get());
    }
    if (t->to_wgs84 == nullptr) {
        close_transform(t);
        return nullptr;
    }
    return t;
}

bool is_mercator(const ProjTransform *t) { return t->mercator; }

void transform(ProjTransform *t, double *x, double *y, size_t n, bool inverse) {
    proj_trans_generic(t->to_wgs84, inverse ? PJ_INV : PJ_FWD, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0,
                       0, nullptr, 0, 0);
}

// libgeotiff's keys over its own store of tags in memory, then read from there: the picture's
// TIFF is written by the program, not by libtiff.
bool geotiff_keys(int code, bool geographic, bsb_geo::GeoKeyTags &tags) {
    ST_TIFF *store = ST_Create();
    if (store == nullptr) {
        return false;
    }
    TIFFMethod methods{};
    GTIFSetSimpleTagsMethods(&methods);
    GTIF *gt = GTIFNewWithMethods(store, &methods);
    bool made = gt != nullptr;
    if (made) {
        const auto model = static_cast<unsigned short>(geographic ? ModelTypeGeographic : ModelTypeProjected);
        GTIFKeySet(gt, GTModelTypeGeoKey, TYPE_SHORT, 1, model);
        GTIFKeySet(gt, GTRasterTypeGeoKey, TYPE_SHORT, 1, static_cast<unsigned short>(RasterPixelIsArea));
        GTIFKeySet(gt, geographic ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey, TYPE_SHORT, 1,
                   static_cast<unsigned short>(code));
        made = GTIFWriteKeys(gt) != 0;
        GTIFFree(gt);
    }
    int count = 0;
    int type = 0;
    void *data = nullptr;
    tags = {};
    if (made && ST_GetKey(store, TIFFTAG_GEOKEYDIRECTORY, &count, &type, &data) == 1 && type == STT_SHORT) {
        const auto *shorts = static_cast<const uint16_t *>(data);
        tags.directory.assign(shorts, shorts + count);
    }
    if (made && ST_GetKey(store, TIFFTAG_GEODOUBLEPARAMS, &count, &type, &data) == 1 && type == STT_DOUBLE) {
        const auto *doubles = static_cast<const double *>(data);
        tags.doubles.assign(doubles, doubles + count);
    }
    if (made && ST_GetKey(store, TIFFTAG_GEOASCIIPARAMS, &count, &type, &data) == 1 && type == STT_ASCII) {
        tags.ascii.assign(static_cast<const char *>(data), static_cast<size_t>(count));
        while (!tags.ascii.empty() && tags.ascii.back() == '\0') {
            tags.ascii.pop_back();
        }
    }
    ST_Destroy(store);
    return made && !tags.directory.empty();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const bsb_geo::ModuleFunctions *bsb_geo_module(unsigned abi) {
    static const bsb_geo::ModuleFunctions functions = {bsb_geo::kModuleAbi, BSB_VERSION,    learn_geotiff_tags,
                                                       geotiff_place,       open_transform, close_transform,
                                                       is_mercator,         transform,      geotiff_keys};
    return abi == bsb_geo::kModuleAbi ? &functions : nullptr;
}
