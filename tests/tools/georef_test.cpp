// Charts from a picture and its corners (chartpack --bounds), and where a chart lies as
// chartinfo says: its corners, the residuals of its reference points, and the rows a scan
// would recover.
#include "bsb.h"
#include "support/support.h"
#include "support/worked_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartinfo = CHARTINFO_PATH;
const std::string kChartfix = CHARTFIX_PATH;
const std::string kExample = std::string(EXAMPLES_DIR) + "/example.kap";
const std::string kCharts = std::string(EXAMPLES_DIR) + "/../../shared/charts/";

std::vector<std::string> header_lines(const std::string &chart) {
    std::vector<std::string> lines;
    // Cuts the text off at the 0x1A byte that ends the header, so binary raster data is never
    // split into lines.
    const std::string text = chart.substr(0, chart.find('\x1A'));
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "every line ends CR LF";
        // The EXPECT above does not stop the loop. Without this break, end + 2 would wrap round to
        // 1 and the loop would read the same text for ever.
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::map<std::string, std::string> fields(const std::string &line) {
    std::map<std::string, std::string> out;
    // Starts after the first slash, so the tag itself is no key. The min below lets the last field
    // end at the end of the line, and text after the first "=" of a field is its value.
    size_t at = line.find('/') + 1;
    while (at < line.size()) {
        const size_t comma = std::min(line.find(',', at), line.size());
        const std::string field = line.substr(at, comma - at);
        const size_t eq = field.find('=');
        if (eq != std::string::npos) {
            out[field.substr(0, eq)] = field.substr(eq + 1);
        } else if (!out.empty()) {
            out.rbegin()->second += "," + field;  // RA=w,h
        }
        at = comma + 1;
    }
    return out;
}

std::string picture(int width, int height) {
    std::string rgb;
    for (int i = 0; i < width * height; ++i) {
        // Two reds, by left and right half, times up to seven blues, by row, make at most 14
        // colours. That is few enough to pack without --colors and enough for "--colors 2" to have
        // work to do. The 4 x 3 picture has 6.
        rgb += {static_cast<char>(i % width < width / 2 ? 200 : 30), 90, static_cast<char>(i / width % 7 * 30)};
    }
    return ppm_bytes(width, height, rgb);
}

// The numbers repeat the --bounds text in a form fit for arithmetic. For the bounds
// 52,179.5,51.5,-179.5 east is held as 180.5, so east minus west is the true span of 1 degree and
// not -359.
struct BoundsCase {
    const char *name;
    std::vector<std::string> options;
    double north, west, south, east;  // east as the points take it (west + the span)
    bool sphere;
};

TEST(Bounds, HeaderFieldByField) {
    const TempDir dir;
    write_file(dir.file("i.ppm"), picture(300, 200));
    for (const BoundsCase &c :
         {BoundsCase{"ellipsoid", {"--bounds", "36.5,-76.5,36.0,-75.5"}, 36.5, -76.5, 36.0, -75.5, false},
          BoundsCase{"sphere", {"--bounds", "60,10,59.5,11", "--projection", "web-mercator"}, 60, 10, 59.5, 11, true},
          BoundsCase{"antimeridian", {"--bounds", "52,179.5,51.5,-179.5"}, 52, 179.5, 51.5, 180.5, false}}) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--name", "Harbour", "--number", "42", "--units", "FEET", "--sounding-datum", "MLLW",
                                 dir.file("i.ppm"), dir.file("c.kap")});
        const RunResult r = run(kChartpack, args);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.err, "");
        const std::string chart = read_file(dir.file("c.kap"));
        EXPECT_TRUE(run(kChartpack, args).status == 0 && read_file(dir.file("c.kap")) == chart)
            << c.name << ": the same bytes again";
        const std::vector<std::string> lines = header_lines(chart);
        ASSERT_GE(lines.size(), 5U);
        EXPECT_EQ(lines[0], "! Made by chartpack " BSB_VERSION " from a picture and its corners");
        EXPECT_EQ(lines[1], "VER/3.0");
        EXPECT_EQ(lines[2], "BSB/NA=Harbour,NU=42,RA=300,200,DU=254");
        auto knp = fields(lines[3]);
        const double mid = (c.north + c.south) / 2;
        EXPECT_NEAR(std::stod(knp["PP"]), mid, 1e-9) << c.name;
        const std::vector<std::string> model = {c.sphere ? "sphere" : "wgs84"};
        const WorkedValue per_degree = worked_value("metres_per_degree", model, {mid});
        const double dx = (c.east - c.west) / 300 * per_degree.outputs.at(0);
        EXPECT_NEAR(std::stod(knp["DX"]), dx, 1e-5) << c.name;
        EXPECT_EQ(knp["DX"], knp["DY"]);
        EXPECT_EQ(knp["SC"], std::to_string(std::llround(std::stod(knp["DX"]) * 10000))) << c.name;
        EXPECT_EQ(knp["GD"], "WGS84");
        EXPECT_EQ(knp["PR"], "MERCATOR");
        EXPECT_EQ(knp["UN"], "FEET");
        EXPECT_EQ(knp["SD"], "MLLW");
        EXPECT_EQ(knp["SK"], "0.0");
        EXPECT_EQ(knp["TA"], "90.0");
        // every REF/ point against the worked values
        int refs = 0;
        bool corners[4] = {};
        for (const std::string &line : lines) {
            int n = 0;
            int x = 0;
            int y = 0;
            double lat = 0;
            double lon = 0;
            if (std::sscanf(line.c_str(), "REF/%d,%d,%d,%lf,%lf", &n, &x, &y, &lat, &lon) != 5) {
                continue;
            }
            ++refs;
            const double want_lon = c.west + (c.east - c.west) * x / 300;
            EXPECT_NEAR(std::remainder(lon - want_lon, 360.0), 0.0, 1e-9) << line;
            EXPECT_TRUE(lon >= -180 && lon < 180) << line;
            const WorkedValue row = worked_value("span_latitude", model, {c.north, c.south, y / 200.0});
            EXPECT_NEAR(lat, row.outputs.at(0), row.tolerance) << line;
            const std::string decimals = line.substr(line.rfind('.') + 1);
            EXPECT_GE(decimals.size(), 7U) << line;
            corners[0] = corners[0] || (x == 0 && y == 0);
            corners[1] = corners[1] || (x == 300 && y == 0);
            corners[2] = corners[2] || (x == 300 && y == 200);
            corners[3] = corners[3] || (x == 0 && y == 200);
        }
        EXPECT_GE(refs, 9) << c.name;
        EXPECT_TRUE(corners[0] && corners[1] && corners[2] && corners[3]) << c.name;
        const auto ply = [&](int n) {
            for (const std::string &line : lines) {
                if (line.rfind("PLY/" + std::to_string(n) + ",", 0) == 0) {
                    return line.substr(line.find(',') + 1);
                }
            }
            return std::string();
        };
        char text[96];
        const double east = c.east > 180 ? c.east - 360 : c.east;
        std::snprintf(text, sizeof text, "%.9f,%.9f", c.north, c.west);
        EXPECT_EQ(ply(1), text);
        std::snprintf(text, sizeof text, "%.9f,%.9f", c.north, east);
        EXPECT_EQ(ply(2), text);
        std::snprintf(text, sizeof text, "%.9f,%.9f", c.south, east);
        EXPECT_EQ(ply(3), text);
        std::snprintf(text, sizeof text, "%.9f,%.9f", c.south, c.west);
        EXPECT_EQ(ply(4), text);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "DTM/0.0,0.0"), lines.end());
        // and chartinfo reads it back to its corners
        const RunResult info = run(kChartinfo, {dir.file("c.kap")});
        std::snprintf(text, sizeof text, "corner 300,200: %.7f, %.7f\n", c.south, east);
        EXPECT_NE(text_of(info.out).find(text), std::string::npos) << info.out;
    }
}

TEST(Bounds, DefaultsAndColours) {
    const TempDir dir;
    write_file(dir.file("i.ppm"), picture(40, 30));
    ASSERT_EQ(
        run(kChartpack, {"--colors", "2", "--bounds", "10,20,9,21", dir.file("i.ppm"), dir.file("My Bay.kap")}).status,
        0);
    // No --name or --number was given: the name is the output file's without folder and extension,
    // space included, and the number is UNKNOWN.
    const std::vector<std::string> lines = header_lines(read_file(dir.file("My Bay.kap")));
    EXPECT_EQ(lines[2], "BSB/NA=My Bay,NU=UNKNOWN,RA=40,30,DU=254");
    auto knp = fields(lines[3]);
    EXPECT_EQ(knp["UN"], "METRES");
    EXPECT_EQ(knp["SD"], "UNKNOWN");
    // A given --scale is written as it stands in place of the one computed from the pixel size.
    ASSERT_EQ(
        run(kChartpack, {"--scale", "5000", "--bounds", "10,20,9,21", dir.file("i.ppm"), dir.file("s.kap")}).status, 0);
    EXPECT_EQ(fields(header_lines(read_file(dir.file("s.kap")))[3])["SC"], "5000");
}

TEST(Bounds, Refusals) {
    const TempDir dir;
    write_file(dir.file("i.ppm"), picture(4, 3));
    const std::string i = dir.file("i.ppm");
    const std::string o = dir.file("o.kap");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string form = "chartpack: --bounds takes NORTH,WEST,SOUTH,EAST in decimal degrees, not ";
    // Each row must give exactly its message and nothing else on the error stream. The rows
    // "9,20,9,21" and "10,180,9,-180" are the edge cases: equal latitudes are refused like
    // reversed ones, and 180 and -180 count as one meridian although the numbers differ. The
    // "feet" row holds the unit names to upper case.
    for (const Case &c : {
             Case{{"--bounds", "10,20,9", i, o}, form + "\"10,20,9\"\n"},
             Case{{"--bounds", "10,20,9,x", i, o}, form + "\"10,20,9,x\"\n"},
             Case{{"--bounds", "nan,20,9,21", i, o}, form + "\"nan,20,9,21\"\n"},
             Case{{"--bounds", "inf,20,9,21", i, o}, form + "\"inf,20,9,21\"\n"},
             Case{{"--bounds", "10,20,9,21,", i, o}, form + "\"10,20,9,21,\"\n"},
             Case{{"--bounds", "9,20,9,21", i, o}, "chartpack: --bounds: north must be above south\n"},
             Case{{"--bounds", "8,20,9,21", i, o}, "chartpack: --bounds: north must be above south\n"},
             Case{{"--bounds", "86,20,9,21", i, o},
                  "chartpack: --bounds: latitudes must be within 85 degrees of the equator\n"},
             Case{{"--bounds", "10,20,-85.5,21", i, o},
                  "chartpack: --bounds: latitudes must be within 85 degrees of the equator\n"},
             Case{{"--bounds", "10,-181,9,21", i, o}, "chartpack: --bounds: longitudes must be from -180 to 180\n"},
             Case{{"--bounds", "10,20,9,20", i, o}, "chartpack: --bounds: west and east are the same meridian\n"},
             Case{{"--bounds", "10,180,9,-180", i, o}, "chartpack: --bounds: west and east are the same meridian\n"},
             Case{{"--bounds", "10,20,9,21", kExample, i, o},
                  "chartpack: --bounds makes the header: give the image and the output, no template\n"},
             Case{{"--name", "X", kExample, i, o},
                  "chartpack: --name goes with --bounds or a georeferenced picture only\n"},
             Case{{"--units", "FEET", kExample, i, o},
                  "chartpack: --units goes with --bounds or a georeferenced picture only\n"},
             Case{{"--units", "feet", "--bounds", "10,20,9,21", i, o},
                  "chartpack: --units takes METRES, FEET, FATHOMS, not \"feet\"\n"},
             Case{{"--projection", "lambert", "--bounds", "10,20,9,21", i, o},
                  "chartpack: --projection takes mercator, web-mercator, not \"lambert\"\n"},
             Case{{"--scale", "1.5", "--bounds", "10,20,9,21", i, o},
                  "chartpack: --scale takes a whole number, not \"1.5\"\n"},
             Case{{"--scale", "x", "--bounds", "10,20,9,21", i, o},
                  "chartpack: --scale takes a whole number, not \"x\"\n"},
             Case{{"--name", "A,B", "--bounds", "10,20,9,21", i, o},
                  "chartpack: --name takes a text without commas or line ends, not \"A,B\"\n"},
         }) {
        // Puts known text at the output before each run. Finding it unchanged afterwards shows
        // that the refusal came before the output was opened for writing.
        write_file(o, "yesterday's chart");
        const RunResult r = run(kChartpack, c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(o), "yesterday's chart");
    }
}

// The corners chartinfo gives a published chart are its polynomials' (PWX/, PWY/); with
// the polynomial lines taken out, the fit of its REF/ points puts them within 3 pixels.
TEST(WhereAChartLies, PublishedChartsCorners) {
    if (!file_exists(kCharts + "12205_12.KAP")) {
        GTEST_SKIP() << "the published charts are not beside the project";
    }
    const TempDir dir;
    for (const char *name : {"11361_2", "12205_12", "12205_7", "14988_2"}) {
        const std::string chart = read_file(kCharts + name + ".KAP");
        // the polynomials by hand: longitude and latitude = c0 + c1 x + c2 y (order 1)
        double pwx[3];
        double pwy[3];
        // Reads the coefficients straight from the header text, so the expected corners do not
        // depend on the library's own parser. The 1 in the pattern is the order, and three numbers
        // must follow it.
        ASSERT_EQ(std::sscanf(chart.c_str() + chart.find("PWX/1,"), "PWX/1,%lf,%lf,%lf", &pwx[0], &pwx[1], &pwx[2]), 3);
        ASSERT_EQ(std::sscanf(chart.c_str() + chart.find("PWY/1,"), "PWY/1,%lf,%lf,%lf", &pwy[0], &pwy[1], &pwy[2]), 3);
        const RunResult info = run(kChartinfo, {kCharts + name + ".KAP"});
        ASSERT_EQ(info.status, 0) << name;
        BSBImage image{};
        // Opened just for the width and height, which place the four corners below.
        ASSERT_EQ(bsb_open_header((kCharts + name + ".KAP").c_str(), &image), 1);
        const double w = image.width;
        const double h = image.height;
        bsb_close(&image);
        // the chart again, its polynomial lines taken out
        std::string text = chart.substr(0, chart.find('\x1A'));
        std::string stripped;
        for (size_t at = 0; at < text.size();) {
            // Keeps the line end as part of each line, so the lines that stay are copied byte for
            // byte whether they end in LF or CR LF. A last line without an end runs to the end of
            // the text.
            const size_t end = text.find('\n', at) == std::string::npos ? text.size() : text.find('\n', at) + 1;
            const std::string line = text.substr(at, end - at);
            // The polynomials of both directions go, from pixel to position and from position to
            // pixel, which leaves chartinfo the REF/ points to work from.
            if (line.rfind("PWX/", 0) != 0 && line.rfind("PWY/", 0) != 0 && line.rfind("WPX/", 0) != 0 &&
                line.rfind("WPY/", 0) != 0) {
                stripped += line;
            }
            at = end;
        }
        write_file(dir.file("fit.kap"), stripped + chart.substr(chart.find('\x1A')));
        const RunResult fitted = run(kChartinfo, {dir.file("fit.kap")});
        BSBImage original{};
        ASSERT_EQ(bsb_open_header((kCharts + name + ".KAP").c_str(), &original), 1);
        // Taken from the untouched chart and used after that chart is closed, as the measure
        // against which the fitted corners are converted.
        BSBGeoref polynomials{};
        ASSERT_EQ(bsb_georeference(&original, &polynomials), 1);
        bsb_close(&original);
        for (const auto &[x, y] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}) {
            char want[128];
            // Latitude is printed first, so PWY comes before PWX. With order 1 each value is c0 +
            // c1 x + c2 y, and at corner 0,0 it is c0 alone.
            std::snprintf(want, sizeof want, "corner %.0f,%.0f: %.7f, %.7f\n", x, y, pwy[0] + pwy[1] * x + pwy[2] * y,
                          pwx[0] + pwx[1] * x + pwx[2] * y);
            EXPECT_NE(text_of(info.out).find(want), std::string::npos) << name << ": " << want;
            const std::string prefix =
                "corner " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)) + ": ";
            const size_t at = text_of(fitted.out).find(prefix);
            ASSERT_NE(at, std::string::npos) << fitted.out;
            double lat = 0;
            double lon = 0;
            ASSERT_EQ(std::sscanf(text_of(fitted.out).c_str() + at + prefix.size(), "%lf, %lf", &lat, &lon), 2);
            double px = 0;
            double py = 0;
            // Turns the fitted position back into a pixel through the chart's own polynomials, so
            // the disagreement is measured in pixels whatever the scale of the chart. A corner 0,0
            // that came back as 2,1 would be 2.24 pixels off and pass.
            ASSERT_EQ(bsb_latlon_to_pixel(&polynomials, lat, lon, &px, &py), 1);
            EXPECT_LT(std::hypot(px - x, py - y), 3.0) << name << " " << prefix;
        }
        EXPECT_NE(text_of(info.out).find("transform: the chart's polynomials (PWX/, PWY/)\n"), std::string::npos);
    }
}

// A mistyped reference point shows: the worst residual names it.
TEST(WhereAChartLies, MovedReferencePoint) {
    if (!file_exists(kCharts + "11361_2.KAP")) {
        GTEST_SKIP() << "the published charts are not beside the project";
    }
    const TempDir dir;
    std::string chart = read_file(kCharts + "11361_2.KAP");
    const size_t at = chart.find("REF/6,778,1031,28.9000083333");
    // The replacement below has the same 28 characters as the text it replaces, so nothing after
    // it in the file moves.
    ASSERT_NE(at, std::string::npos);
    chart.replace(at, 28, "REF/6,778,1031,28.9010083333");  // a digit off: about 140 m north
    for (const char *polynomials : {"PWX/", "PWY/"}) {
        // Overwrites one letter, so PWX/ becomes XWX/ and is no longer that tag, while the header
        // keeps its length.
        chart[chart.find(polynomials)] = 'X';  // no polynomials: the fit of the points
    }
    write_file(dir.file("m.kap"), chart);
    const RunResult r = run(kChartinfo, {"--json", dir.file("m.kap")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing brace is part of the search, so a number that merely begins with 6 would not
    // match.
    EXPECT_NE(r.out.find("\"worst_ref\": 6}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"transform\": \"fit of the REF/ points, Mercator on WGS84\""), std::string::npos);
    const RunResult text = run(kChartinfo, {dir.file("m.kap")});
    EXPECT_NE(text_of(text.out).find("at REF/6\n"), std::string::npos) << text.out;
}

// A reference point off the Earth is told and left out: the chart lies where its other
// points put it.
TEST(WhereAChartLies, ReferencePointOffTheEarth) {
    const TempDir dir;
    std::string chart = read_file(kExample);
    const std::string point = "REF/4,0,179,43.5167000000";
    ASSERT_NE(chart.find(point), std::string::npos);
    chart.replace(chart.find(point), point.size(), "REF/4,0,179,93.5167000000");
    write_file(dir.file("off.kap"), chart);
    const RunResult sound = run(kChartinfo, {"--json", kExample});
    const RunResult off = run(kChartinfo, {"--json", dir.file("off.kap")});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err, "Warning: " + dir.file("off.kap") +
                           ": REF/4 is off the Earth: latitude 93.5167, longitude -70.25; it is left out\n");
    const auto corners = [](const std::string &json) { return json.substr(json.find("\"corners\"")); };
    EXPECT_EQ(corners(off.out).substr(0, corners(off.out).find("\"reference_fit\"")),
              corners(sound.out).substr(0, corners(sound.out).find("\"reference_fit\"")));
    EXPECT_NE(off.out.find("\"reference_fit\": {\"points\": 3,"), std::string::npos) << off.out;
}

// A chart cut to 60 %: no row whole through the index, but as many recoverable as chartfix
// recovers.
TEST(WhereAChartLies, RowsRecoverable) {
    const TempDir dir;
    const std::string chart = read_file(kExample);
    // The row index of such a chart stands at the end of the file, so the cut takes it away along
    // with the last rows. What remains can be found just by scanning the raster. Multiplying
    // before dividing keeps the integer arithmetic close to 60 %.
    write_file(dir.file("cut.kap"), chart.substr(0, chart.size() * 6 / 10));
    const RunResult info = run(kChartinfo, {"--json", dir.file("cut.kap")});
    EXPECT_EQ(info.status, 2);
    EXPECT_NE(info.out.find("\"rows_whole\": 0, \"rows_recoverable\": "), std::string::npos) << info.out;
    const RunResult fix = run(kChartfix, {dir.file("cut.kap"), dir.file("f.kap")});
    const size_t found = fix.err.find(" found by scanning");
    ASSERT_NE(found, std::string::npos) << fix.err;
    // Takes the word before " found by scanning". In "x 57 found by scanning" found is 4, the
    // space before the number is at 1, and the two characters from 2 are "57".
    const std::string scanned =
        fix.err.substr(fix.err.rfind(' ', found - 1) + 1, found - fix.err.rfind(' ', found - 1) - 1);
    // The comma after the number keeps 57 from matching 570. The check after it makes sure the two
    // programs do not merely agree on finding nothing.
    EXPECT_NE(info.out.find("\"rows_recoverable\": " + scanned + ","), std::string::npos) << info.out << fix.err;
    EXPECT_NE(scanned, "0");
}

// Charts at the 180th meridian, on each side, across it and around the whole world: the fit
// unwraps their longitudes, so their points fit as well as any chart's, and positions east
// and west of the meridian find their pixels.
TEST(WhereAChartLies, AtAndAcrossTheAntimeridian) {
    // Holds the corners as --bounds takes them, and again as a west edge and a span, so that a
    // position across the meridian can be computed without a jump.
    struct Case {
        const char *bounds;
        double west, span;  // degrees
    };
    const TempDir dir;
    write_file(dir.file("i.ppm"), ppm_bytes(232, 200, std::string(size_t{232} * 200 * 3, '\x40')));
    for (const Case &c :
         {Case{"10,170,0,180", 170, 10}, Case{"10,-180,0,-170", -180, 10}, Case{"10,175,0,-175", 175, 10},
          Case{"85,-180,-85,180", -180, 360}, Case{"85,-179.999,-85,180", -179.999, 359.999}}) {
        const std::string chart = dir.file("c.kap");
        ASSERT_EQ(run(kChartpack, {"--bounds", c.bounds, dir.file("i.ppm"), chart}).status, 0) << c.bounds;
        const RunResult info = run(kChartinfo, {"--json", chart});
        const size_t at = info.out.find("\"worst_px\": ");
        ASSERT_NE(at, std::string::npos) << info.out;
        // 12 is the length of the key with its quotes, colon and space, so the number begins
        // there; std::stod stops at the first character that is not part of it.
        EXPECT_LT(std::stod(info.out.substr(at + 12)), 0.01) << c.bounds << info.out;

        BSBImage image{};
        ASSERT_EQ(bsb_open_header(chart.c_str(), &image), 1);
        BSBGeoref g{};
        ASSERT_EQ(bsb_georeference(&image, &g), 1);
        // Five places along row 100, at columns 0, 58, 116, 174 and 232, so that charts across the
        // meridian are tried on both sides of it.
        for (const double part : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            double lat = 0.0;
            double lon = 0.0;
            ASSERT_EQ(bsb_pixel_to_latlon(&g, 232 * part, 100, &lat, &lon), 1);
            // Folds the longitude to within 180 degrees of Greenwich. For the chart from 175 with
            // a span of 10, three quarters of the way is 182.5, which becomes -177.5. The
            // difference below is folded too, since 180 and -180 are the same place.
            const double expected = std::remainder(c.west + c.span * part, 360.0);
            EXPECT_NEAR(std::remainder(lon - expected, 360.0), 0.0, 1e-7) << c.bounds << " at " << part;
            if (part > 0.0 && part < 1.0) {  // the edges of a world chart are one meridian
                double x = 0.0;
                double y = 0.0;
                // The way back starts from the folded longitude: on that chart -177.5 must land on
                // column 174, though it is a smaller number than the western edge.
                ASSERT_EQ(bsb_latlon_to_pixel(&g, lat, expected, &x, &y), 1);
                EXPECT_NEAR(x, 232 * part, 1e-6) << c.bounds << " at " << part;
            }
        }
        bsb_close(&image);
    }
}

}  // namespace
