// charts.geojson as a reader of RFC 7946 takes it: each chart's ring closed and
// counter-clockwise whichever way its border was given, a chart across the 180th meridian cut
// there into two valid parts however its longitudes run, the properties in their order with
// the scale and zoom as numbers, and names that cannot break the JSON or the page carrying it.
#include "tiles/chart_index.h"
#include "tiles/portfolio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Only the border and name vary between tests. The other values are spelled out again in the JSON
// that TheCollectionAndTheProperties expects, so a change here has to be made there too.
ChartIndexEntry chart_with(std::vector<LonLat> border, std::string name = "A HARBOUR") {
    ChartIndexEntry c;
    c.file = "charts/A.KAP";
    c.number = "1234";
    c.name = std::move(name);
    c.scale = 20000;
    c.edition = "12/22/2026";
    c.datum = "WGS84";
    c.projection = "MERCATOR";
    c.palettes = {"DAY", "NGT"};
    c.max_zoom = 15;
    c.border = std::move(border);
    return c;
}

// The text of the one feature's geometry.
std::string geometry_of(const std::string &index) {
    const size_t at = index.find("\"geometry\": ");
    EXPECT_NE(at, std::string::npos) << index;
    // 12 is the length of the searched text, from its opening quote to the space after the colon.
    const size_t start = at + 12;
    // The last "}\n]}" starts with the feature's own closing brace, which is left out: "null}\n]}"
    // gives "null". This holds for an index of one chart.
    return index.substr(start, index.rfind("}\n]}") - start);
}

TEST(ChartIndex, TheCollectionAndTheProperties) {
    // Given clockwise from the north-west corner, so the expected ring runs backwards, starting at
    // the last point given and repeating it at the end.
    const std::vector<LonLat> square = {{-70.25, 43.52}, {-70.24, 43.52}, {-70.24, 43.51}, {-70.25, 43.51}};
    EXPECT_EQ(chart_index_geojson({chart_with(square)}),
              "{\"type\": \"FeatureCollection\", \"features\": [\n"
              "{\"type\": \"Feature\", \"properties\": {\"file\": \"charts/A.KAP\", \"number\": \"1234\", "
              "\"name\": \"A HARBOUR\", \"scale\": 20000, \"edition\": \"12/22/2026\", \"datum\": \"WGS84\", "
              "\"projection\": \"MERCATOR\", \"palettes\": [\"DAY\", \"NGT\"], \"maxzoom\": 15}, \"geometry\": "
              "{\"type\": \"Polygon\", \"coordinates\": [[[-70.250000,43.510000],[-70.240000,43.510000],"
              "[-70.240000,43.520000],[-70.250000,43.520000],[-70.250000,43.510000]]]}}\n]}\n");
    // No charts still make a complete collection, with an empty list of features.
    EXPECT_EQ(chart_index_geojson({}), "{\"type\": \"FeatureCollection\", \"features\": [\n]}\n");

    ChartIndexEntry unknown = chart_with(square);
    // A scale of 0 means unknown and must come out as null, not as the number 0; having no
    // palettes gives an empty list, not a missing property.
    unknown.scale = 0;
    unknown.palettes = {};
    const std::string text = chart_index_geojson({unknown, chart_with(square, "B")});
    EXPECT_NE(text.find("\"scale\": null, "), std::string::npos) << text;
    EXPECT_NE(text.find("\"palettes\": [], "), std::string::npos) << text;
    EXPECT_NE(text.find("}},\n{\"type\": \"Feature\""), std::string::npos) << "one line a chart: " << text;
}

TEST(ChartIndex, Borders) {
    struct Case {
        const char *what;
        std::vector<LonLat> border;
        const char *geometry;
    };
    // Longitudes 179 and -179 are taken as 2 degrees apart across the meridian, not 358 the other
    // way. In the skewed case the edge from 179,-16 to 181,-15 meets 180 halfway, at -15.5, and
    // the lower edge at -17.5; both parts carry these points, as 180 in one and -180 in the other.
    // The closing point is not counted, so 10,50 11,50 10,50 has two points and no geometry.
    const Case cases[] = {
        {"a PLY/ border, closed, counter-clockwise: kept as it is",
         {{10, 50}, {11, 50}, {11.5, 50.5}, {11, 51}, {10, 51}, {10, 50}},
         "{\"type\": \"Polygon\", \"coordinates\": [[[10.000000,50.000000],[11.000000,50.000000],"
         "[11.500000,50.500000],[11.000000,51.000000],[10.000000,51.000000],[10.000000,50.000000]]]}"},
        {"clockwise, a point repeated: turned, the repeat dropped",
         {{10, 50}, {10, 51}, {10, 51}, {11, 50}},
         "{\"type\": \"Polygon\", \"coordinates\": [[[11.000000,50.000000],[10.000000,51.000000],"
         "[10.000000,50.000000],[11.000000,50.000000]]]}"},
        {"longitudes past 180 on a chart that lies east of it: taken into -180..180",
         {{190, -10}, {191, -10}, {191, -9}, {190, -9}},
         "{\"type\": \"Polygon\", \"coordinates\": [[[-170.000000,-10.000000],[-169.000000,-10.000000],"
         "[-169.000000,-9.000000],[-170.000000,-9.000000],[-170.000000,-10.000000]]]}"},
        {"across 180, the longitudes jumping to -180: cut at the meridian",
         {{179, -17}, {-179, -17}, {-179, -16}, {179, -16}},
         "{\"type\": \"MultiPolygon\", \"coordinates\": [[[[179.000000,-17.000000],[180.000000,-17.000000],"
         "[180.000000,-16.000000],[179.000000,-16.000000],[179.000000,-17.000000]]], "
         "[[[-180.000000,-17.000000],[-179.000000,-17.000000],[-179.000000,-16.000000],"
         "[-180.000000,-16.000000],[-180.000000,-17.000000]]]]}"},
        {"across 180, the longitudes running past it, clockwise and skewed: the same cut",
         {{179, -16}, {181, -15}, {181, -17}, {179, -18}},
         "{\"type\": \"MultiPolygon\", \"coordinates\": [[[[179.000000,-18.000000],[180.000000,-17.500000],"
         "[180.000000,-15.500000],[179.000000,-16.000000],[179.000000,-18.000000]]], "
         "[[[-180.000000,-17.500000],[-179.000000,-17.000000],[-179.000000,-15.000000],"
         "[-180.000000,-15.500000],[-180.000000,-17.500000]]]]}"},
        {"a border ending on the meridian: one part, no sliver",
         {{179, 0}, {180, 0}, {180, 1}, {179, 1}},
         "{\"type\": \"Polygon\", \"coordinates\": [[[179.000000,0.000000],[180.000000,0.000000],"
         "[180.000000,1.000000],[179.000000,1.000000],[179.000000,0.000000]]]}"},
        {"points off the Earth: left out",
         {{1e308, -1e308}, {10, 50}, {0, 1e308}, {11, 50}, {11, 51}, {10, 91}},
         "{\"type\": \"Polygon\", \"coordinates\": [[[10.000000,50.000000],[11.000000,50.000000],"
         "[11.000000,51.000000],[10.000000,50.000000]]]}"},
        {"fewer than three points: no geometry", {{10, 50}, {11, 50}, {10, 50}}, "null"},
        {"all on a line: no geometry", {{10, 50}, {11, 51}, {12, 52}}, "null"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(geometry_of(chart_index_geojson({chart_with(c.border)})), c.geometry) << c.what;
    }
}

// Each chart's file as published: its name; where names are shared, the path below the
// deepest folder the charts of that name share, however their paths were written.
TEST(ChartIndex, PublishedFileNames) {
    // "../H.KAP" and "H.KAP" share only the parent of the working folder, so the second is
    // published with that folder's name, which depends on where the test runs.
    const std::string here = std::filesystem::current_path().filename().string();
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> published;
    };
    // Names are compared with their case, so H.kap does not clash with H.KAP and stays bare, while
    // the two H.KAP files are told apart below /x. Paths are tidied first: "/x/./b/../a//H.KAP" is
    // /x/a/H.KAP again, and one file listed three times keeps its bare name each time.
    const Case cases[] = {
        {{"/home/me/charts/A.KAP", "/home/me/charts/B.KAP"}, {"A.KAP", "B.KAP"}},
        {{"/x/a/H.KAP", "/x/b/c/H.KAP", "/y/H.kap", "/y/C.KAP"}, {"a/H.KAP", "b/c/H.KAP", "H.kap", "C.KAP"}},
        {{"/x/a/H.KAP", "/x/a/H.KAP", "/x/./b/../a//H.KAP"}, {"H.KAP", "H.KAP", "H.KAP"}},
        {{"H.KAP", "sub/H.KAP"}, {"H.KAP", "sub/H.KAP"}},
        {{"../H.KAP", "H.KAP"}, {"H.KAP", here + "/H.KAP"}},
    };
    for (const Case &c : cases) {
        // The names come back one for each path, in the order given.
        EXPECT_EQ(published_file_names(c.paths), c.published) << c.paths[0];
    }
}

TEST(ChartIndex, NamesCannotBreakTheJsonOrThePage) {
    const std::vector<LonLat> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Case {
        std::string name;
        const char *json;
    };
    const Case cases[] = {
        {"SAN JUAN \"VIEJO\" \\ N", R"("SAN JUAN \"VIEJO\" \\ N")"},
        {"TWO\r\nLINES\t\x7f", R"("TWO\u000d\u000aLINES\u0009\u007f")"},
        {"</script><b>", R"("\u003c/script>\u003cb>")"},
        {"\xc3\xa9TANG", "\"\xc3\xa9TANG\""},            // UTF-8 kept
        {"\xc9TANG \xe9", "\"\xc3\x89TANG \xc3\xa9\""},  // Latin-1 made UTF-8
        {"\xe2\x82", "\"\xc3\xa2\xc2\x82\""},            // a cut-off sequence: bytes as Latin-1
    };
    for (const Case &c : cases) {
        const std::string text = chart_index_geojson({chart_with(square, c.name)});
        // The key before and the comma after are part of the search, so the whole value has to
        // match, with nothing extra at either end.
        EXPECT_NE(text.find(std::string("\"name\": ") + c.json + ", "), std::string::npos) << text;
    }
}

}  // namespace
