// The module bsb-geo.so holds all that calls PROJ and libgeotiff, which bring some forty
// shared libraries (curl, TLS, ...) a plain pack never uses: the programs open it when a
// picture needs it. This is the table of its functions, which the module gives and the
// loader checks; its code throws nothing of its own and keeps PROJ's objects to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct tiff;

namespace bsb_geo {

// Raised whenever the table changes: a module of another build is refused, not called.
inline constexpr unsigned kModuleAbi = 2;
inline constexpr const char *kModuleFile = "bsb-geo.so";
inline constexpr const char *kModuleEntry = "bsb_geo_module";

struct ProjTransform;

// The three GeoTIFF tags that hold a picture's keys, as libgeotiff writes them: the key
// directory (34735), its double (34736) and ASCII (34737) values, each empty when it has none.
struct GeoKeyTags {
    std::vector<uint16_t> directory;
    std::vector<double> doubles;
    std::string ascii;  // '|'-separated values, as the tag holds them, without the final NUL
};

struct ModuleFunctions {
    unsigned abi = 0;
    const char *version = nullptr;  // the build's version, as --version prints it
    // Teaches libtiff the GeoTIFF tags: before the TIFF whose keys are read is opened.
    void (*learn_geotiff_tags)() = nullptr;
    // The TIFF's pixel-corner affine transform and its CRS ("EPSG:n" or a PROJ string; empty
    // when its keys name none); false when it has no georeference.
    bool (*geotiff_place)(struct tiff *tif, double affine[6], std::string &crs) = nullptr;
    // PROJ's way from the CRS (as PROJ takes it) to WGS84; null when PROJ cannot use it.
    ProjTransform *(*open_transform)(const char *crs) = nullptr;
    void (*close_transform)(ProjTransform *t) = nullptr;
    // Whether the CRS is a Mercator projection (not the transverse nor the oblique one).
    bool (*is_mercator)(const ProjTransform *t) = nullptr;
    // In place: the CRS's positions (x, y) to longitudes (x) and latitudes (y), or back when
    // `inverse`; HUGE_VAL where PROJ cannot take one.
    void (*transform)(ProjTransform *t, double *x, double *y, size_t n, bool inverse) = nullptr;
    // The keys of a picture whose pixels are areas in the CRS EPSG `code`: a projected CRS
    // (ProjectedCSTypeGeoKey), or with `geographic` a geographic one (GeographicTypeGeoKey).
    // False when libgeotiff cannot make them.
    bool (*geotiff_keys)(int code, bool geographic, GeoKeyTags &tags) = nullptr;
};

using ModuleEntry = const ModuleFunctions *(*)(unsigned abi);

}  // namespace bsb_geo

// The module's one exported symbol: its table, null when `abi` is not the module's.
extern "C" const bsb_geo::ModuleFunctions *bsb_geo_module(unsigned abi);
