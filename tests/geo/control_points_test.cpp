// Control points as each source gives them: --gcp text, QGIS .points files (with and
// without a CRS line, older pixelX/pixelY headers, disabled rows, negative rows), OziExplorer
// .map files (degrees and minutes, hemispheres, empty slots, the datum, the MMPLL border),
// and what each refuses, naming the file's line.
#include "geo/control_points.h"
#include "common/cli.h"
#include "geo/ozi_map.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One control point as the reader should give it: x is the pixel's column, y its row counted
// downward from the top, and lat and lon are in the units of the set's CRS, so metres for a
// projected one.
struct Expected {
    double x, y, lat, lon;
};

// One control text and the whole set it should give. The points are those left after disabled rows
// and empty slots are dropped, in the text's order, since the test compares them index by index.
struct Reading {
    const char *name;
    std::string text;
    std::string crs;  // what the set says its positions are in; empty for WGS84
    std::vector<Expected> points;
    // The map's outline in the order of its MMPLL lines, empty when the text has none. LatLon puts
    // latitude first, the reverse of an MMPLL line.
    std::vector<LatLon> border;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the struct's
// namespace. Without it a failing case would print the struct as raw bytes.
void PrintTo(const Reading &c, std::ostream *os) { *os << c.name; }

// The plain TEST(ControlFiles, ...) further down shares this name but not this fixture. The two
// don't clash because the parameterised suite is registered with its prefix, as
// Sources/ControlFiles.
class ControlFiles : public testing::TestWithParam<Reading> {};

TEST_P(ControlFiles, GivePixelsAndPositions) {
    const Reading &c = GetParam();
    ControlSet set;
    std::string error;
    // The name "f" has no extension to go by, so the reader has to tell a QGIS text from an
    // OziExplorer one by its content.
    ASSERT_TRUE(read_control_text(c.text, "f", set, error)) << error;
    EXPECT_EQ(set.crs, c.crs);
    // The count is asserted, not just expected, because the loop indexes both lists. A disabled
    // row wrongly kept stops the test here.
    ASSERT_EQ(set.points.size(), c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i) {
        EXPECT_DOUBLE_EQ(set.points[i].x, c.points[i].x) << i;
        EXPECT_DOUBLE_EQ(set.points[i].y, c.points[i].y) << i;
        // Degrees get a small tolerance because a .map position is worked out from degrees and
        // minutes: 47 and 37.05 give 47 + 37.05 / 60 = 47.6175, where the last bits depend on the
        // order of the arithmetic.
        EXPECT_NEAR(set.points[i].lat, c.points[i].lat, 1e-12) << i;
        EXPECT_NEAR(set.points[i].lon, c.points[i].lon, 1e-12) << i;
    }
    ASSERT_EQ(set.border.size(), c.border.size());
    for (size_t i = 0; i < c.border.size(); ++i) {
        EXPECT_DOUBLE_EQ(set.border[i].lat, c.border[i].lat);
        EXPECT_DOUBLE_EQ(set.border[i].lon, c.border[i].lon);
    }
}

const std::string kOziHead = "OziExplorer Map Data File Version 2.2\r\nBay\r\nC:\\Maps\\bay.png\r\n1 ,Map Code,\r\n";
const std::string kOziAfterDatum =
    "Reserved 1\r\nReserved 2\r\nMagnetic Variation,,,E\r\n"
    "Map Projection,Mercator,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n";

// A .points row gives longitude first and a negative row: -76.25,36.125,100.5,-200.25 becomes x
// 100.5, y 200.25, lat 36.125, lon -76.25. EPSG:4326 leaves the CRS empty like no CRS line at all,
// while EPSG:32618 is kept, with the northing in lat and the easting in lon, still unconverted. In
// a .map file the row is already positive, and S and W make the degrees negative. Point03 there
// has neither pixel nor position and is skipped without an error.
INSTANTIATE_TEST_SUITE_P(
    Sources, ControlFiles,
    testing::Values(
        Reading{"QgisWithResiduals",
                "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n"
                "-76.25,36.125,100.5,-200.25,1,0.1,0.2,0.22\n"
                "-76.5,36.0,10,-20,0,0,0,0\n"  // disabled
                "-76.0,36.25,900,-0,1,0,0,0\n",
                "",
                {{100.5, 200.25, 36.125, -76.25}, {900, 0, 36.25, -76.0}},
                {}},
        Reading{"ByteOrderMark",
                "\xEF\xBB\xBFmapX,mapY,sourceX,sourceY,enable\r\n10,20,1,-2,1\r\n",
                "",
                {{1, 2, 20, 10}},
                {}},
        Reading{"QgisOlderWithWgs84Crs",
                "#CRS: EPSG:4326\nmapX,mapY,pixelX,pixelY,enable\n-1.5,50.25,3,-4,1\n",
                "",
                {{3, 4, 50.25, -1.5}},
                {}},
        Reading{"QgisWgs84Wkt",
                "#CRS: GEOGCRS[\"WGS 84\",ENSEMBLE[\"World Geodetic System 1984 ensemble\"],"
                "USAGE[SCOPE[\"Horizontal component of 3D system.\"]],ID[\"EPSG\",4326]]\r\n"
                "mapX,mapY,sourceX,sourceY,enable\r\n10,-20,1,-2,1\r\n",
                "",
                {{1, 2, -20, 10}},
                {}},
        Reading{"QgisProjectedCrs",
                "#CRS: EPSG:32618\nmapX,mapY,sourceX,sourceY,enable\n400000.5,4000000.25,5,-6,1\n",
                "EPSG:32618",
                {{5, 6, 4000000.25, 400000.5}},
                {}},
        Reading{
            "OziWgs84WithBorder",
            kOziHead + "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n" + kOziAfterDatum +
                "Point01,xy,    0,    0,in, deg,  47, 37.05,S, 122, 30.0,W, grid,   ,           ,           ,N\r\n"
                "Point02,xy, 1024,  768,in, deg,  47, 0,N,  12, 15,E, grid,   ,           ,           ,N\r\n"
                "Point03,xy,     ,     ,in, deg,    ,        ,N,    ,        ,W, grid,   ,           ,           ,N\r\n"
                "Projection Setup,,,,,,,,,,\r\nMap Feature = MF ; Map Comment = MC\r\nMMPNUM,4\r\n"
                "MMPXY,1,0,0\r\nMMPXY,2,1024,0\r\nMMPXY,3,1024,768\r\nMMPXY,4,0,768\r\n"
                "MMPLL,1, -122.500000,  47.617500\r\nMMPLL,2, -122.000000,  47.617500\r\n"
                "MMPLL,3, -122.000000,  47.000000\r\nMMPLL,4, -122.500000,  47.000000\r\n"
                "IWH,Map Image Width/Height,1024,768\r\n",
            "",
            {{0, 0, -(47 + 37.05 / 60), -122.5}, {1024, 768, 47, 12.25}},
            {{47.6175, -122.5}, {47.6175, -122.0}, {47.0, -122.0}, {47.0, -122.5}}},
        Reading{"OziNad27",
                kOziHead + "NAD27 CONUS,NAD27 CONUS,   0.0000,   0.0000,NAD27 CONUS\r\n" + kOziAfterDatum +
                    "Point01,xy,   12,   34,in, deg,  36, 6.0,N,  76, 18.0,W, grid,   ,           ,           ,N\r\n",
                "EPSG:4267",
                {{12, 34, 36.1, -76.3}},
                {}}),
    testing_support::case_name<Reading>);

struct Refusal {
    const char *name;
    std::string text;
    std::string message;  // what the error holds
    std::string file = "scan.points";
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class ControlFileRefusals : public testing::TestWithParam<Refusal> {};

// Only a part of the message is compared, so its wording can grow around that part, as long as the
// file name and line number stay together.
TEST_P(ControlFileRefusals, NameTheLine) {
    const Refusal &c = GetParam();
    ControlSet set;
    std::string error;
    EXPECT_FALSE(read_control_text(c.text, c.file, set, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The bound bites on the cases with 5000 sevens and 3000 letters: quoting either line whole
    // would go far past 240 bytes.
    EXPECT_LT(error.size(), 240U) << error;  // a bad line is quoted in part
}

const std::string kOziDatum = "WGS 84,WGS 84,0,0,WGS 84\r\n";

// The UTF-16 texts hold NUL bytes, so each std::string is given its length; built from the literal
// alone it would end at the first NUL. The count must follow any change to the literal: two bytes
// of mark and five characters of two bytes make 12. Without a CRS line, positions are taken as
// degrees, which is why 400000 is refused as a longitude. OziGridOnly differs from an empty slot
// in having a pixel, so it is an error and not skipped. The word nan is a case of its own because
// strtod would accept it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ControlFileRefusals,
    testing::Values(
        Refusal{"NoHeader", "-76,36,1,-2,1\n", "scan.points line 1: not a QGIS .points header"},
        Refusal{"Empty", "", "scan.points: no QGIS .points header line"},
        Refusal{"ShortRow", "mapX,mapY,sourceX,sourceY,enable\n-76,36,1,-2,1\n-76,36\n",
                "scan.points line 3: a point is mapX,mapY,sourceX,sourceY,enable in numbers"},
        Refusal{"NotANumber", "mapX,mapY,sourceX,sourceY,enable\n-76,36,1,nan,1\n", "scan.points line 2"},
        Refusal{"ProjectedWithoutCrs", "mapX,mapY,sourceX,sourceY,enable\n400000,4000000,1,-2,1\n",
                "scan.points line 2: mapX,mapY 400000,4000000 is no longitude and latitude"},
        Refusal{"OziOldVersion", "OziExplorer Map Data File Version 1.1\r\n",
                "scan.points line 1: not an OziExplorer .map file of version 2.x"},
        Refusal{"OziUnknownDatum", kOziHead + "Mars 2000,Mars,0,0,Mars\r\n",
                "scan.points line 5: the datum \"Mars 2000\" is not one chartpack knows"},
        Refusal{"OziMinutesPastSixty",
                kOziHead + "WGS 84,WGS 84,0,0,WGS 84\r\n" + kOziAfterDatum +
                    "Point01,xy,    0,    0,in, deg,  47, 61,N, 122, 30.0,W, grid,   ,           ,           ,N\r\n",
                "scan.points line 10: Point01 has no latitude and longitude"},
        Refusal{"OziGridOnly",
                kOziHead + "WGS 84,WGS 84,0,0,WGS 84\r\n" + kOziAfterDatum +
                    "Point01,xy,    5,    6,in, deg,    ,   ,N,    ,    ,W, grid, 10, 500000, 4000000,N\r\n",
                "scan.points line 10: Point01 gives no latitude and longitude"},
        Refusal{"Utf16WithItsMark", std::string("\xFF\xFEm\0a\0p\0X\0,\0", 12), "scan.points: UTF-16 text"},
        Refusal{"Utf16BigEndian", std::string("\xFE\xFF\0m\0a\0p\0X", 10), "scan.points: UTF-16 text"},
        Refusal{"Utf16WithoutAMark", std::string("m\0a\0p\0X\0,\0m\0a\0p\0Y\0\n\0", 20),
                "scan.points line 1: NUL bytes, as UTF-16 text has"},
        Refusal{"EmptyMap", "", "scan.map: empty: an OziExplorer .map file begins", "scan.map"},
        Refusal{"MapCutBeforeItsPoints", kOziHead + kOziDatum + "Reserved 1\r\n",
                "scan.map: ends before its points (Point01 to Point30): an OziExplorer .map file cut short?",
                "scan.map"},
        Refusal{"MapNamedButNotOne", "mapX,mapY,sourceX,sourceY,enable\n",
                "scan.map line 1: not an OziExplorer .map file of version 2.x", "scan.map"},
        Refusal{"LongBadRowQuotedInPart", "mapX,mapY,sourceX,sourceY,enable\n-76,36," + std::string(5000, '7') + "x\n",
                "scan.points line 2: a point is mapX,mapY,sourceX,sourceY,enable in numbers, not \"-76,36,777"},
        Refusal{"LineTooLong", "mapX,mapY,sourceX,sourceY,enable\n" + std::string(100000, ' ') + "1\n",
                "scan.points line 2: over 65536 bytes long"},
        Refusal{"LongHeaderQuotedInPart", std::string(3000, 'h') + "\n",
                "scan.points line 1: not a QGIS .points header (mapX,mapY,sourceX,sourceY,enable): \"hhh"}),
    testing_support::case_name<Refusal>);

// A file is read a line at a time: a blank page of lines costs no memory, and a bad line
// far down is named by its number.
TEST(ControlFiles, ReadAsAStream) {
    const testing_support::TempDir dir;
    std::string text = "#CRS: EPSG:4326\n" + std::string(300'000, '\n');
    text += "mapX,mapY,sourceX,sourceY,enable\r\n-76.25,36.125,100.5,-200.25,1\r\n-76.25,36.125,\r\n";
    testing_support::write_file(dir.file("far.points"), text);
    try {
        // Unlike read_control_text, which returns false and fills in a string, this call reports a
        // bad file by throwing Failure. Reaching the next line therefore means that the short row
        // was accepted.
        read_control_file(dir.file("far.points"));
        FAIL() << "read";
    } catch (const Failure &f) {
        EXPECT_NE(f.message.find("far.points line 300004: a point is"), std::string::npos) << f.message;
    }
}

// One --gcp text and whether it should parse; the wording of a refusal isn't checked here.
struct GcpText {
    const char *name;
    std::string text;
    bool ok;
};

void PrintTo(const GcpText &c, std::ostream *os) { *os << c.name; }

class GcpOption : public testing::TestWithParam<GcpText> {};

TEST_P(GcpOption, TakesFourNumbers) {
    ControlPoint p;
    std::string error;
    EXPECT_EQ(parse_gcp(GetParam().text, p, error), GetParam().ok) << error;
}

// Blanks around the numbers are allowed, but each field must be a plain decimal number to its end:
// 36N has a letter left over, and 0x10 would pass as 16 if strtod alone decided.
INSTANTIATE_TEST_SUITE_P(
    Texts, GcpOption,
    testing::Values(GcpText{"Plain", "10.5,20,36.1,-76.25", true}, GcpText{"Spaces", " 0, 0 , -47.6, 179.9", true},
                    GcpText{"ThreeNumbers", "10,20,36.1", false}, GcpText{"FiveNumbers", "10,20,36.1,-76,1", false},
                    GcpText{"LatitudePast90", "10,20,91,-76", false},
                    GcpText{"LongitudePast180", "10,20,36,-181", false},
                    GcpText{"Hexadecimal", "0x10,20,36,-76", false}, GcpText{"Word", "10,20,36N,76W", false}),
    testing_support::case_name<GcpText>);

// The order is column, row, latitude, longitude, whereas a .points row starts with the longitude.
// All four values differ, so any two swapped would show.
TEST(GcpOption, GivesColumnRowLatitudeLongitude) {
    ControlPoint p;
    std::string error;
    ASSERT_TRUE(parse_gcp("10.5,20,36.1,-76.25", p, error));
    EXPECT_EQ(p.x, 10.5);
    EXPECT_EQ(p.y, 20);
    EXPECT_EQ(p.lat, 36.1);
    EXPECT_EQ(p.lon, -76.25);
}

// Each corner is latitude,longitude and semicolons part the corners. Two corners enclose no area
// and are refused. The last text does have three entries, so it is refused for its middle one,
// which holds a single number.
TEST(BorderOption, TakesThreePointsAndMore) {
    std::vector<LatLon> border;
    std::string error;
    ASSERT_TRUE(parse_border("36.2,-76.3;36.2,-76.1;36.0,-76.1", border, error)) << error;
    ASSERT_EQ(border.size(), 3U);
    EXPECT_EQ(border[2].lat, 36.0);
    EXPECT_EQ(border[2].lon, -76.1);
    EXPECT_FALSE(parse_border("36.2,-76.3;36.2,-76.1", border, error));
    EXPECT_FALSE(parse_border("36.2,-76.3;36.2;36.0,-76.1", border, error));
}

// An empty code stands for WGS 84, the same meaning an empty crs has in a ControlSet, so it can't
// signal an unknown datum; the return value does that. The second entry checks that case is
// ignored.
TEST(OziDatums, NamesInCommonUse) {
    std::string crs;
    for (const auto &[name, code] :
         std::vector<std::pair<std::string, std::string>>{{"WGS 84", ""},
                                                          {"wgs 84", ""},
                                                          {"NAD83", "EPSG:4269"},
                                                          {"European 1950", "EPSG:4230"},
                                                          {"Ord Srvy Grt Britn", "EPSG:4277"},
                                                          {"Pulkovo 1942 (1)", "EPSG:4284"},
                                                          {"Tokyo", "EPSG:4301"}}) {
        ASSERT_TRUE(ozi_datum_crs(name, crs)) << name;
        EXPECT_EQ(crs, code) << name;
    }
    EXPECT_FALSE(ozi_datum_crs("Mars 2000", crs));
}

// The directory rv.d has a dot of its own, so a search for the extension must not reach past the
// last slash once a file name has none. The whole list is compared, order included: the picture's
// extension replaced, then .points added after it, then .map, and the same three in capitals.
TEST(ControlFileNames, BesideThePictureAsQgisAndThePageSaveThem) {
    EXPECT_EQ(control_file_names("rv.d/scan.png"),
              (std::vector<std::string>{"rv.d/scan.points", "rv.d/scan.png.points", "rv.d/scan.map", "rv.d/scan.POINTS",
                                        "rv.d/scan.png.POINTS", "rv.d/scan.MAP"}));
    // With no extension to replace, the ending is simply added.
    EXPECT_EQ(control_file_names("scan").front(), "scan.points");
}

}  // namespace

namespace {

// Points in another datum or CRS to WGS84 through PROJ, against cs2cs's values; WGS84 ones
// as they are.
struct Datum {
    const char *name;
    std::string crs;
    double lat, lon;  // in that CRS (x in lon, y in lat for a projected one)
    // The expected position in degrees, whatever units the input is in.
    double wgs84_lat, wgs84_lon;
};

void PrintTo(const Datum &c, std::ostream *os) { *os << c.name; }

class ToWgs84 : public testing::TestWithParam<Datum> {};

// The tolerance of 2e-5 degrees, about 2 m of latitude, is still tight enough to notice a datum
// shift left out: the smallest one in the NAD27 cases is some 7.8e-5 degrees, in the latitude of
// Nad27.
TEST_P(ToWgs84, ThroughProj) {
    const Datum &c = GetParam();
    ControlSet set;
    set.crs = c.crs;
    set.source = "test";
    set.points.push_back({1, 2, c.lat, c.lon, "p"});
    // The border is in the same CRS as the points and has to be converted with them, or the
    // outline would no longer fit the picture.
    set.border.push_back({c.lat, c.lon});
    control_set_to_wgs84(set);
    // The CRS is cleared along with the conversion, so the set now says it is in WGS84. Left in
    // place, it would have the positions converted again by a second call.
    EXPECT_TRUE(set.crs.empty());
    EXPECT_NEAR(set.points[0].lat, c.wgs84_lat, 2e-5);
    EXPECT_NEAR(set.points[0].lon, c.wgs84_lon, 2e-5);
    EXPECT_NEAR(set.border[0].lat, c.wgs84_lat, 2e-5);
    EXPECT_EQ(set.points[0].x, 1);
}

// The projected case gives northing 4000000 as lat and easting 500000 as lon. That easting is the
// central meridian of UTM zone 18, so the longitude comes out as exactly -75, and swapped axes
// would miss it by far.
INSTANTIATE_TEST_SUITE_P(Crs, ToWgs84,
                         testing::Values(Datum{"Nad27", "EPSG:4267", 36.1, -76.3, 36.100077697, -76.299665497},
                                         Datum{"Nad27West", "EPSG:4267", 47.5, -122.25, 47.499794430, -122.251215903},
                                         Datum{"Utm18North", "EPSG:32618", 4000000, 500000, 36.144718099, -75.0},
                                         Datum{"Wgs84", "", 36.1, -76.3, 36.1, -76.3}),
                         testing_support::case_name<Datum>);

// The failure has to name both the CRS and the source it came from, so that a user with several
// files can tell which one to correct.
TEST(ToWgs84, ACrsProjDoesNotKnowIsNamed) {
    ControlSet set;
    set.crs = "EPSG:999999";
    set.source = "scan.points";
    set.points.push_back({1, 2, 3, 4, "p"});
    try {
        control_set_to_wgs84(set);
        FAIL() << "taken";
    } catch (const Failure &f) {
        EXPECT_NE(f.message.find("EPSG:999999"), std::string::npos) << f.message;
        EXPECT_NE(f.message.find("scan.points"), std::string::npos) << f.message;
    }
}

}  // namespace
