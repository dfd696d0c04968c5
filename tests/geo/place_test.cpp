// geo/'s functions on worked values, as PROJ keeps its own: an input, the output it must give
// and a tolerance. Pixel positions to latitude and longitude through the picture's affine
// transform and PROJ, for several CRSs and transforms (one turned, one across the 180th
// meridian), and back; which CRSs are Mercator's, in every form a CRS comes in; the files
// beside a picture found where they lie; where the module bsb-geo.so is looked for.
#include "support/support.h"

#include <gtest/gtest.h>

#include "common/cli.h"
#include "geo/module_loader.h"
#include "geo/picture_place.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

PicturePlace place_of(const std::string &crs, const std::vector<double> &affine) {
    PicturePlace p;
    p.found = true;
    p.crs = crs;
    p.source = "test";
    std::copy(affine.begin(), affine.end(), p.affine);
    return p;
}

struct Worked {
    const char *name;
    std::string crs;
    std::vector<double> affine;  // X = a0 + a1 x + a2 y, Y = a3 + a4 x + a5 y
    double x, y;                 // the pixel position
    double lat, lon;             // where it lies
    double degrees;              // the tolerance
};

void PrintTo(const Worked &c, std::ostream *os) { *os << c.name; }

class WorkedValues : public testing::TestWithParam<Worked> {};

TEST_P(WorkedValues, PixelToLatLonAndBack) {
    const Worked &c = GetParam();
    const PicturePlace place = place_of(c.crs, c.affine);
    const GeoTransformPtr t = geo_transform(place);
    double lat = 0;
    double lon = 0;
    ASSERT_TRUE(pixel_latlon(*t, place, c.x, c.y, lat, lon));
    EXPECT_NEAR(lat, c.lat, c.degrees);
    EXPECT_NEAR(lon, c.lon, c.degrees);
    std::vector<double> x = {c.lon};
    std::vector<double> y = {c.lat};
    latlon_pixels(*t, place, x, y);
    const double pixel = std::hypot(c.affine[1], c.affine[4]);
    const double metre = c.crs == "EPSG:4326" ? 1.0 / 111320 : 1.0;
    // the tolerance in degrees as pixels, and a pixel's thousandth for rounding
    const double pixels = c.degrees * 111320 * metre / pixel + 1e-3;
    EXPECT_NEAR(x[0], c.x, pixels);
    EXPECT_NEAR(y[0], c.y, pixels);
}

// The expected positions are cs2cs's (PROJ 9) to 1e-10 degrees, but the first: the Pseudo
// Mercator example of the EPSG's guidance note 7-2 (24°22'54.433"N, 100°20'W at
// E = -11169055.58, N = 2800000.00), given to the centimetre.
INSTANTIATE_TEST_SUITE_P(
    Crs, WorkedValues,
    testing::Values(
        Worked{"PseudoMercatorGuidanceNote",
               "EPSG:3857",
               {-11170055.58, 10, 0, 2800500.0, 0, -10},
               100,
               50,
               24.381786944,
               -100.333333333,
               1e-7},
        Worked{"WorldMercator",
               "EPSG:3395",
               {-8237642.0, 12.5, 0, 4940241.0, 0, -12.5},
               150.5,
               75.25,
               40.6930123635,
               -73.9830975808,
               1e-9},
        Worked{"PseudoMercatorCorner",
               "EPSG:3857",
               {-8237642.0, 10, 0, 4970241.0, 0, -10},
               0,
               0,
               40.7139535983,
               -73.9999971370,
               1e-9},
        Worked{"PseudoMercatorTurned",
               "EPSG:3857",
               {-8237642.0, 9.3969262078590852, 3.420201433256687, 4970241.0, 3.420201433256687, -9.3969262078590852},
               200,
               150,
               40.7090134876,
               -73.9785057033,
               1e-9},
        Worked{"Utm18North",
               "EPSG:32618",
               {580000.0, 10, 0, 4510000.0, 0, -10},
               37,
               91,
               40.7288220084,
               -74.0482659933,
               1e-9},
        Worked{
            "Lambert93", "EPSG:2154", {652000.0, 10, 0, 6862000.0, 0, -10}, 100, 50, 48.8518254042, 2.3594955463, 1e-9},
        // longitude first, as a GeoTIFF's model space has it; past 180 degrees as it is
        Worked{"GeographicAcross180",
               "EPSG:4326",
               {179.99, 0.0001, 0, -16.0, 0, -0.0001},
               200,
               150,
               -16.015,
               180.01,
               1e-9},
        Worked{"MercatorProjStringBound",
               "+proj=merc +lon_0=10 +ellps=WGS84 +towgs84=0,0,0",
               {1000000.0, 100, 0, 2000000.0, 0, -100},
               10,
               20,
               17.7733478636,
               18.9921359940,
               1e-9},
        Worked{"MercatorStandardParallel",
               "+proj=merc +lat_ts=30 +datum=WGS84",
               {0.0, 5, 0, -100000.0, 0, -5},
               0,
               0,
               -1.0433432704,
               0.0,
               1e-9}),
    case_name<Worked>);

// Where PROJ cannot go, the pixel position is NaN: a latitude past the pole.
TEST(LatLonPixels, NaNWherePROJCannotGo) {
    const PicturePlace place = place_of("EPSG:3395", {-8237642.0, 12.5, 0, 4940241.0, 0, -12.5});
    const GeoTransformPtr t = geo_transform(place);
    std::vector<double> x = {-74.0, -74.0};
    std::vector<double> y = {91.0, 40.0};
    latlon_pixels(*t, place, x, y);
    EXPECT_TRUE(std::isnan(x[0]) && std::isnan(y[0]));
    EXPECT_TRUE(std::isfinite(x[1]) && std::isfinite(y[1]));
}

struct CrsForm {
    const char *name;
    std::string crs;
    bool mercator;
};

void PrintTo(const CrsForm &c, std::ostream *os) { *os << c.name; }

class Mercator : public testing::TestWithParam<CrsForm> {};

TEST_P(Mercator, WhateverFormTheCrsComesIn) {
    const CrsForm &c = GetParam();
    const GeoTransformPtr t = geo_transform(place_of(c.crs, {0, 1, 0, 0, 0, -1}));
    EXPECT_EQ(is_mercator(*t), c.mercator) << c.crs;
}

const std::string kWorldMercatorEsri =
    "PROJCS[\"WGS_1984_World_Mercator\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
    "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Mercator\"],PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",0.0],PARAMETER[\"Standard_Parallel_1\",0.0],UNIT[\"Meter\",1.0]]";
const std::string kWorldMercatorOgc =
    "PROJCS[\"WGS 84 / World Mercator\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Mercator_1SP\"],"
    "PARAMETER[\"central_meridian\",0],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
const std::string kUtmEsri =
    "PROJCS[\"WGS_1984_UTM_Zone_18N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
    "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",-75.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
    "UNIT[\"Meter\",1.0]]";

INSTANTIATE_TEST_SUITE_P(
    Forms, Mercator,
    testing::Values(CrsForm{"Epsg3395", "EPSG:3395", true}, CrsForm{"Epsg3857", "EPSG:3857", true},
                    CrsForm{"Epsg3832PacificCentred", "EPSG:3832", true},
                    CrsForm{"Epsg3994SecondStandardParallel", "EPSG:3994", true},
                    CrsForm{"WktEsri3395", kWorldMercatorEsri, true}, CrsForm{"WktOgc3395", kWorldMercatorOgc, true},
                    CrsForm{"ProjString", "+proj=merc +datum=WGS84", true},
                    CrsForm{"ProjStringBoundToWgs84", "+proj=merc +lon_0=10 +ellps=WGS84 +towgs84=0,0,0", true},
                    CrsForm{"ProjStringAsCrs", "+proj=merc +datum=WGS84 +type=crs", true},
                    CrsForm{"ProjStringSphere", "+proj=merc +a=6378137 +b=6378137 +nadgrids=@null +wktext", true},
                    CrsForm{"ProjStringWebMercator", "+proj=webmerc +datum=WGS84", true},
                    CrsForm{"WithHeights", "EPSG:3395+5773", true}, CrsForm{"Utm", "EPSG:32618", false},
                    CrsForm{"UtmWkt", kUtmEsri, false},
                    CrsForm{"UtmProjString", "+proj=utm +zone=18 +datum=WGS84", false},
                    CrsForm{"TransverseProjString", "+proj=tmerc +datum=WGS84", false},
                    CrsForm{"ObliqueMercator", "EPSG:29873", false}, CrsForm{"Lambert", "EPSG:2154", false},
                    CrsForm{"Geographic", "EPSG:4326", false},
                    CrsForm{"GeographicProjString", "+proj=longlat +datum=WGS84", false}),
    case_name<CrsForm>);

// The world file and the .prj beside a picture, in folders whose names have dots, with a
// stray .prj where the picture's name would be cut at a folder's dot.
struct Beside {
    const char *name;
    std::string picture;                                     // in the scratch folder
    std::vector<std::pair<std::string, std::string>> files;  // written there: name, contents
    std::string world_file;                                  // the one found; empty: none
    std::string crs;                                         // what it says; empty: a Failure
};

void PrintTo(const Beside &c, std::ostream *os) { *os << c.name; }

class FilesBeside : public testing::TestWithParam<Beside> {};

const std::string kWorld = "10\n0\n0\n-10\n-8237637\n4970236\n";

TEST_P(FilesBeside, FoundWhereTheyLie) {
    const Beside &c = GetParam();
    const TempDir dir;
    std::filesystem::create_directories(dir.file("rv.d"));
    for (const auto &[name, contents] : c.files) {
        write_file(dir.file(name), contents);
    }
    write_file(dir.file(c.picture), "picture");
    try {
        const PicturePlace p = find_picture_place(dir.file(c.picture), nullptr, "");
        EXPECT_EQ(p.found, !c.world_file.empty());
        EXPECT_EQ(p.source, c.world_file.empty() ? "" : dir.file(c.world_file));
        EXPECT_EQ(p.crs, c.crs);
        if (p.found) {
            const double corner[6] = {-8237642, 10, 0, 4970241, 0, -10};
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(p.affine[i], corner[i]) << i;
            }
        }
    } catch (const Failure &f) {
        EXPECT_TRUE(c.crs.empty()) << f.message;
        EXPECT_EQ(f.message, dir.file(c.picture) + ": its world file " + dir.file(c.world_file) +
                                 " says where it lies but not in which CRS: give --crs CODE (EPSG:n or a PROJ "
                                 "string), or a .prj beside it\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FilesBeside,
    testing::Values(
        Beside{"DottedFolderNoExtension",
               "rv.d/picture",
               {{"rv.d/picture.pgw", kWorld}, {"rv.d/picture.prj", "EPSG-beside"}},
               "rv.d/picture.pgw",
               "EPSG-beside"},
        Beside{"StrayPrjAboveADottedFolder",
               "rv.d/picture",
               {{"rv.d/picture.wld", kWorld}, {"rv.prj", kUtmEsri}},
               "rv.d/picture.wld",
               ""},
        Beside{"HiddenFile",
               "rv.d/.x",
               {{"rv.d/.x.pgw", kWorld}, {"rv.d/.x.prj", "x"}, {"rv.d/.pgw", "1\n"}},
               "rv.d/.x.pgw",
               "x"},
        Beside{"SeveralDots",
               "a.b.png",
               {{"a.b.pgw", kWorld}, {"a.b.prj", "a.b"}, {"a.prj", kUtmEsri}, {"a.pgw", "1\n"}},
               "a.b.pgw",
               "a.b"},
        Beside{"NamedAfterItsExtension", "scan.jpeg", {{"scan.jgw", kWorld}, {"scan.wld", "1\n"}}, "scan.jgw", ""},
        Beside{"Nothing", "rv.d/picture", {{"rv.pgw", kWorld}, {"rv.prj", kUtmEsri}}, "", ""}),
    case_name<Beside>);

#ifndef _WIN32  // the Windows build opens no module: the geo part is linked in

// Where the module is looked for, from the folder of the program (or library) that asks.
struct Places {
    const char *name;
    std::string folder;
    std::vector<std::string> places;
};

void PrintTo(const Places &c, std::ostream *os) { *os << c.name; }

class ModulePlaces : public testing::TestWithParam<Places> {};

TEST_P(ModulePlaces, BesideThenInTheLibraryFolder) { EXPECT_EQ(module_places(GetParam().folder), GetParam().places); }

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModulePlaces,
    testing::Values(
        Places{"InstalledProgram",
               "/opt/charts/bin",
               {"/opt/charts/bin/bsb-geo.so", "/opt/charts/lib/bsb-chart-tools/bsb-geo.so",
                "/opt/lib/bsb-chart-tools/bsb-geo.so", "/lib/bsb-chart-tools/bsb-geo.so"}},
        Places{"DebianPython",
               "/usr/lib/python3/dist-packages",
               {"/usr/lib/python3/dist-packages/bsb-geo.so", "/usr/lib/python3/lib/bsb-chart-tools/bsb-geo.so",
                "/usr/lib/lib/bsb-chart-tools/bsb-geo.so", "/usr/lib/bsb-chart-tools/bsb-geo.so"}},
        Places{"BuildTreePython",
               "/w/build/release/src/python",
               {"/w/build/release/src/python/bsb-geo.so", "/w/build/release/src/lib/bsb-chart-tools/bsb-geo.so",
                "/w/build/release/lib/bsb-chart-tools/bsb-geo.so", "/w/build/lib/bsb-chart-tools/bsb-geo.so"}},
        Places{"NearTheRoot", "/bin", {"/bin/bsb-geo.so", "/lib/bsb-chart-tools/bsb-geo.so"}},
        Places{"TheRoot", "/", {"/bsb-geo.so", "/lib/bsb-chart-tools/bsb-geo.so"}}),
    case_name<Places>);

#endif

}  // namespace
