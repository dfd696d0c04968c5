// chartpack with two files: a picture that knows where it lies (GeoTIFF keys, or a world file
// with --crs or a .prj) becomes a chart whose REF/ points are where PROJ itself (cs2cs) puts
// the pixels; a picture in another CRS, or turned, is drawn onto Mercator, each chart pixel
// from the picture's pixel where cs2cs takes it; pictures that say nothing are refused.
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartinfo = CHARTINFO_PATH;
// Run by folder() with the shared folder as its one argument. It leaves the pictures there, and
// placed.txt and warped.txt, from which the tests take each picture's CRS and position.
const std::string kMaker = std::string(EXAMPLES_DIR) + "/../tests/geo/make_placed.py";

// Linux's tools, which the Windows programs' tests run under wine too
bool can_make() {
    // Status 0 needs both halves of the && chain: Python with its three modules, and cs2cs on the
    // host's path.
    return run_host_shell("/usr/bin/python3 -c 'import PIL, tifffile, numpy' && command -v cs2cs").status == 0;
}

// One record of placed.txt: a name without its extension, a CRS that cs2cs and --crs both take,
// and the affine from pixel to CRS position: X = a[0] + a[1]*x + a[2]*y, Y = a[3] + a[4]*x +
// a[5]*y, with (0, 0) the outer corner of the first pixel. The fields are split at white space, so
// neither string may hold a blank.
struct Placed {
    std::string name, crs;
    double a[6] = {};
};

// One record of warped.txt. The affine is laid out as in Placed, but file carries its extension,
// which decides whether --crs is passed. A resample of "bilinear" adds the option and selects the
// bilinear check; another word leaves chartpack's default and selects the check for one source
// pixel.
struct Warped {
    std::string file, crs, resample;
    double a[6] = {};
};

// The made pictures and what the maker says about them. The tests read from this folder and some
// write their charts into it too, so names there must not clash.
struct Folder {
    TempDir dir;
    std::vector<Placed> placed;
    std::vector<Warped> warped;
};

// The static's initializer runs at the first call, and later calls return the same folder. Call it
// after SKIP_WITHOUT_TOOLS(), since it runs the maker. A failing maker is reported in the test
// that happened to call first; later tests then meet whatever lists and files it left.
const Folder &folder() {
    static const std::unique_ptr<Folder> made = [] {
        auto f = std::make_unique<Folder>();
        // The maker runs on the host even when the programs run under wine, so the folder is
        // passed as the host spells it. The single quotes keep a path with blanks in one piece.
        const RunResult r = run_host_shell("/usr/bin/python3 '" + kMaker + "' '" + host_path(f->dir.file("")) + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(read_file(f->dir.file("placed.txt")));
        Placed p;
        // Reading stops at the end or at the first record that does not parse, so a damaged line
        // shortens the list. The tests' checks on the number of pictures notice that.
        while (lines >> p.name >> p.crs >> p.a[0] >> p.a[1] >> p.a[2] >> p.a[3] >> p.a[4] >> p.a[5]) {
            f->placed.push_back(p);
        }
        std::istringstream warped(read_file(f->dir.file("warped.txt")));
        Warped w;
        while (warped >> w.file >> w.crs >> w.resample >> w.a[0] >> w.a[1] >> w.a[2] >> w.a[3] >> w.a[4] >> w.a[5]) {
            f->warped.push_back(w);
        }
        return f;
    }();
    return *made;
}

// A macro and not a function, because FAIL() and GTEST_SKIP() return from the function they stand
// in, which has to be the test itself. Under CI a missing tool fails the test, so that a skipped
// suite cannot pass for a tested one. The do/while makes the macro one statement, also after an if
// without braces.
#define SKIP_WITHOUT_TOOLS()                                                                                  \
    do {                                                                                                      \
        if (!can_make()) {                                                                                    \
            if (std::getenv("CI") != nullptr) {                                                               \
                FAIL() << "Pillow, tifffile or cs2cs is missing (scripts/install-deps --test installs them)"; \
            }                                                                                                 \
            GTEST_SKIP() << "Pillow, tifffile or PROJ's cs2cs is not installed";                              \
        }                                                                                                     \
    } while (false)

// Every REF/ point of the chart against cs2cs's latitude and longitude of its pixel position.
TEST(Placed, ReferencePointsAreWherePROJPutsThem) {
    SKIP_WITHOUT_TOOLS();
    const Folder &f = folder();
    // Without a fixed count, an empty or shortened list would let the loop below pass without
    // testing anything.
    ASSERT_EQ(f.placed.size(), 5U);
    for (const Placed &p : f.placed) {
        const std::string picture = f.dir.file(p.name + (p.name == "beside" ? ".png" : ".tif"));
        const std::string chart = f.dir.file(p.name + ".kap");
        std::vector<std::string> args = {picture, chart};
        // "beside" is the PNG with a world file, which gives a position but no CRS, so the CRS
        // comes from the command line. The TIFFs carry theirs in their keys. The option is
        // inserted ahead of the two file names.
        if (p.name == "beside") {
            args.insert(args.begin(), {"--crs", p.crs});
        }
        const RunResult r = run(kChartpack, args);
        ASSERT_EQ(r.status, 0) << p.name << ": " << r.err;
        // The chart's text header ends at the byte 0x1A and the compressed raster follows. Cutting
        // there keeps raster bytes from being taken for a REF/ line.
        const std::string header = read_file(chart).substr(0, read_file(chart).find('\x1A'));
        EXPECT_NE(header.find(",GD=WGS84,PR=MERCATOR,"), std::string::npos) << p.name;
        std::string positions;
        std::vector<std::pair<double, double>> refs;
        int points = 0;
        // Collects in one pass the chart's own latitudes and longitudes and, in the same order,
        // the CRS positions of the same pixels for cs2cs. The two are paired by order further
        // down.
        for (size_t at = header.find("REF/"); at != std::string::npos; at = header.find("REF/", at + 1)) {
            int n = 0;
            double x = 0;
            double y = 0;
            double lat = 0;
            double lon = 0;
            ASSERT_EQ(std::sscanf(header.c_str() + at, "REF/%d,%lf,%lf,%lf,%lf", &n, &x, &y, &lat, &lon), 5);
            char line[128];
            // The picture's affine applied to the REF/ pixel. With a = {500000, 10, 0, 4500000, 0,
            // -10}, pixel (100, 50) gives 501000 4499500.
            std::snprintf(line, sizeof line, "%.6f %.6f\n", p.a[0] + p.a[1] * x + p.a[2] * y,
                          p.a[3] + p.a[4] * x + p.a[5] * y);
            positions += line;
            refs.emplace_back(lat, lon);
            ++points;
        }
        EXPECT_GE(points, 25) << p.name << ": a grid of 5 x 5 at least";
        write_file(f.dir.file("in.txt"), positions);
        // The -f format makes cs2cs print decimal degrees in place of degrees, minutes and
        // seconds. EPSG:4326 has latitude as its first axis, hence the order in which the results
        // are read.
        const RunResult proj =
            run_host_shell("cs2cs -f %.9f " + p.crs + " EPSG:4326 < '" + host_path(f.dir.file("in.txt")) + "'");
        ASSERT_EQ(proj.status, 0) << proj.err;
        std::istringstream out(proj.out);
        for (const auto &[lat, lon] : refs) {
            double want_lat = 0;
            double want_lon = 0;
            double z = 0;
            // The height column has to be read as well, or it would be taken for the next point's
            // latitude. A point that cs2cs cannot convert is printed as an asterisk, which fails
            // to parse and ends the test here.
            ASSERT_TRUE(static_cast<bool>(out >> want_lat >> want_lon >> z)) << proj.out;
            // 1e-8 degrees of latitude is about a millimetre on the ground.
            EXPECT_NEAR(lat, want_lat, 1e-8) << p.name;
            EXPECT_NEAR(lon, want_lon, 1e-8) << p.name;
        }
        const RunResult info = run(kChartinfo, {"--json", chart});
        const size_t worst = info.out.find("\"worst_px\": ");
        ASSERT_NE(worst, std::string::npos) << info.out;
        // 12 is the length of the key with its quotes, colon and blank, so the number starts right
        // there. std::stod stops at the first character after it, whatever JSON follows.
        EXPECT_LT(std::stod(info.out.substr(worst + 12)), 0.5) << p.name << ": chartinfo's corners within half a pixel";
    }
}

// An 8-bit RGB picture, rows from the top without padding. at() gives the three bytes of a pixel
// and checks no range: in a picture 200 wide, (3, 2) lies at byte 3 * (2 * 200 + 3) = 1209. The
// casts come before the multiplication so that it is not done in int.
struct Raster {
    int width = 0;
    int height = 0;
    std::string rgb;
    [[nodiscard]] const char *at(int x, int y) const {
        return rgb.data() + 3 * (size_t(y) * size_t(width) + size_t(x));
    }
};

// Reads a binary PPM of 255 levels without comments in its header. A blank in the sscanf format
// matches any run of white space, line ends included, and %n is not counted in the result, hence
// the 2.
Raster read_ppm(const std::string &path) {
    const std::string bytes = read_file(path);
    Raster r;
    int consumed = 0;
    EXPECT_EQ(std::sscanf(bytes.c_str(), "P6 %d %d 255%n", &r.width, &r.height, &consumed), 2) << path;
    // Exactly one white-space byte separates the header from the pixels, and a pixel may itself
    // have the value of a blank. For "P6\n200 150\n255\n" consumed is 14 and the pixels start at
    // 15. If the 255 did not match, consumed stays 0 and the size check below reports it.
    r.rgb = bytes.substr(size_t(consumed) + 1);
    EXPECT_EQ(r.rgb.size(), size_t(r.width) * size_t(r.height) * 3) << path;
    return r;
}

using Point = std::pair<double, double>;

// Positions through cs2cs, in the CRSs' own axis orders (latitude first for EPSG:4326).
std::vector<Point> cs2cs(const std::string &from, const std::string &to, const std::vector<Point> &in,
                         const TempDir &dir) {
    std::string text;
    char line[96];
    for (const auto &[a, b] : in) {
        std::snprintf(line, sizeof line, "%.10f %.10f\n", a, b);
        text += line;
    }
    // The same file name serves every call with this folder, which works because each call has
    // finished with it before the next one writes.
    write_file(dir.file("cs2cs.txt"), text);
    const RunResult r =
        run_host_shell("cs2cs -f %.10f " + from + " +to " + to + " < '" + host_path(dir.file("cs2cs.txt")) + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<Point> out;
    double a = 0;
    double b = 0;
    std::string z;
    // The callers pair results with inputs by index. A position that cs2cs cannot convert is
    // printed as asterisks and ends the loop, so it shows as a difference in the counts. The third
    // column is read as text because its value is not used.
    while (lines >> a >> b >> z) {
        out.emplace_back(a, b);
    }
    EXPECT_EQ(out.size(), in.size());
    return out;
}

// The picture's pixel position of CRS positions (X, Y); EPSG:4326's come latitude first.
std::vector<Point> picture_positions(const Warped &w, const std::vector<Point> &crs) {
    const double *a = w.a;
    // The affine is inverted by Cramer's rule, so the determinant must not be zero. With a =
    // {500000, 10, 0, 4500000, 0, -10} it is -100, and the position (501005, 4499500) gives dx =
    // 1005, dy = -500, which is pixel position (100.5, 50).
    const double det = a[1] * a[5] - a[2] * a[4];
    std::vector<Point> out;
    // Taken by value, as the pair is swapped and shifted below while the caller's list is const.
    for (auto [X, Y] : crs) {
        if (w.crs == "EPSG:4326") {
            std::swap(X, Y);
            // For a picture whose left edge is at 175 degrees, a longitude of -179 is below 175 -
            // 180 = -5 and becomes 181, which is 6 degrees into the picture. Without this it would
            // land far to the left of it.
            X += X < a[0] - 180.0 ? 360.0 : 0.0;  // a picture across the 180th meridian
        }
        const double dx = X - a[0];
        const double dy = Y - a[3];
        out.emplace_back((a[5] * dx - a[2] * dy) / det, (a[1] * dy - a[4] * dx) / det);
    }
    return out;
}

// The chart's size from RA= and its outer corners from the REF/ points at (0, 0) and (width,
// height). A corner without a REF/ point of its own keeps its zeros. After corners_of() east is
// not less than west, so it may exceed 180.
struct ChartCorners {
    int width = 0, height = 0;
    double north = 0, west = 0, south = 0, east = 0;
    std::vector<Point> border;  // PLY/: latitude, longitude
};

// Takes the text header alone, without the raster. RA= is read before the REF/ lines because the
// south-east corner is recognised by the chart's width and height.
ChartCorners corners_of(const std::string &header) {
    ChartCorners c;
    const size_t ra = header.find("RA=");
    EXPECT_EQ(std::sscanf(header.c_str() + ra, "RA=%d,%d", &c.width, &c.height), 2);
    for (size_t at = header.find("REF/"); at != std::string::npos; at = header.find("REF/", at + 1)) {
        int n = 0;
        double x = 0, y = 0, lat = 0, lon = 0;
        EXPECT_EQ(std::sscanf(header.c_str() + at, "REF/%d,%lf,%lf,%lf,%lf", &n, &x, &y, &lat, &lon), 5);
        // Comparing doubles for equality works here: whole pixel numbers of this size are held
        // exactly, and the corner points are at whole pixels.
        if (x == 0 && y == 0) {
            c.north = lat;
            c.west = lon;
        } else if (x == c.width && y == c.height) {
            c.south = lat;
            c.east = lon;
        }
    }
    for (size_t at = header.find("PLY/"); at != std::string::npos; at = header.find("PLY/", at + 1)) {
        int n = 0;
        double lat = 0, lon = 0;
        EXPECT_EQ(std::sscanf(header.c_str() + at, "PLY/%d,%lf,%lf", &n, &lat, &lon), 3);
        c.border.emplace_back(lat, lon);
    }
    // With west at 179 and east at -179, east becomes 181, so the chart spans 2 degrees eastwards
    // and not 358 westwards.
    c.east += c.east < c.west ? 360.0 : 0.0;  // across the 180th meridian
    return c;
}

bool same_colour(const char *a, const char *b) { return std::memcmp(a, b, 3) == 0; }

// The chart's grid: Mercator on WGS84 (EPSG:3395), longitudes past 180 degrees kept as they are.
const std::string kMercator = "+proj=merc +datum=WGS84 +over";

// Each chart pixel's centre, taken to the picture through cs2cs (from the chart's Mercator,
// EPSG:3395's, to the picture's CRS; one picture lies across the 180th meridian): the picture's pixel there (or a
// neighbour within a thousandth of a pixel), white outside; with bilinear sampling the mean of the four pixel centres
// around it, within a level and a half. PLY/ lies on the picture's edges, five points a side and more.
TEST(Placed, WarpedPixelsComeFromWherePROJTakesThem) {
    SKIP_WITHOUT_TOOLS();
    const Folder &f = folder();
    ASSERT_EQ(f.warped.size(), 6U);
    for (const Warped &w : f.warped) {
        SCOPED_TRACE(w.file);
        const TempDir dir;
        // The options are put in front of these two names: --crs for the PNGs and --resample where
        // the record asks for bilinear.
        std::vector<std::string> args = {f.dir.file(w.file), dir.file("w.kap")};
        if (w.file.ends_with(".png")) {
            args.insert(args.begin(), {"--crs", w.crs});
        }
        if (w.resample == "bilinear") {
            args.insert(args.begin(), {"--resample", "bilinear"});
        }
        const RunResult r = run(kChartpack, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string chart = read_file(dir.file("w.kap"));
        const ChartCorners c = corners_of(chart.substr(0, chart.find('\x1A')));
        // chartdump unpacks the chart into a PPM, so the comparison is made on the pixels that
        // were really stored.
        ASSERT_EQ(run(CHARTDUMP_PATH, {dir.file("w.kap"), dir.file("w.ppm")}).status, 0);
        const Raster out = read_ppm(dir.file("w.ppm"));
        // The reference pixels in the picture's own grid, before any drawing: a grey ramp for
        // bilinear sampling, where neighbours are mixed, and a coloured pattern for the others.
        const Raster in = read_ppm(f.dir.file(w.resample == "bilinear" ? "ramp.ppm" : "pattern.ppm"));
        ASSERT_EQ(out.width, c.width);
        // edges[0] is the north-west corner and edges[1] the south-east one, in metres of the
        // chart's Mercator. Chart pixels are evenly spaced in these metres but not in latitude, so
        // the centres have to be interpolated here.
        const std::vector<Point> edges = cs2cs("EPSG:4326", kMercator, {{c.north, c.west}, {c.south, c.east}}, dir);
        std::vector<Point> centres;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                // The half takes the pixel's centre and not its corner: 100 pixels over 1000
                // metres have centres at 5, 15, up to 995. Northings fall as y grows because the
                // second difference is negative. The rows are laid out one after another, and the
                // loop over the results relies on that.
                centres.emplace_back(edges[0].first + (x + 0.5) * (edges[1].first - edges[0].first) / out.width,
                                     edges[0].second + (y + 0.5) * (edges[1].second - edges[0].second) / out.height);
            }
        }
        const std::vector<Point> at = picture_positions(w, cs2cs(kMercator, w.crs, centres, dir));
        int wrong = 0;
        int inside = 0;
        const char white[3] = {'\xFF', '\xFF', '\xFF'};
        for (size_t i = 0; i < at.size(); ++i) {
            const auto [px, py] = at[i];
            // Undoes the row-by-row order of the centres: in a chart 200 wide, i = 403 is pixel
            // (3, 2).
            const char *got = out.at(int(i % size_t(out.width)), int(i / size_t(out.width)));
            bool good = false;
            if (w.resample == "bilinear") {
                // The picture covers 0 up to but not including its width and height. Written as a
                // negation so that a position which compares false to everything also counts as
                // outside.
                if (!(px >= 0 && py >= 0 && px < in.width && py < in.height)) {
                    good = same_colour(got, white);
                } else {
                    // Pixel n has its centre at n + 0.5, so half a pixel is taken off to count
                    // from centre to centre: px = 10.75 gives u = 10.25, that is three quarters of
                    // column 10 and one quarter of column 11. In the outer half pixel there is no
                    // neighbour beyond; the clamp then repeats the edge pixel, and x1 and y1 are
                    // held inside likewise.
                    const double u = std::clamp(px - 0.5, 0.0, in.width - 1.0);
                    const double v = std::clamp(py - 0.5, 0.0, in.height - 1.0);
                    const int x0 = int(u);
                    const int y0 = int(v);
                    const int x1 = std::min(x0 + 1, in.width - 1);
                    const int y1 = std::min(y0 + 1, in.height - 1);
                    // The cast to uint8_t matters where char is signed: a level of 200 would
                    // otherwise read as -56. The first channel is enough because the ramp is grey.
                    auto level = [&](int x, int y) { return double(uint8_t(in.at(x, y)[0])); };
                    const double fx = u - x0;
                    const double fy = v - y0;
                    const double want = (1 - fx) * (1 - fy) * level(x0, y0) + fx * (1 - fy) * level(x1, y0) +
                                        (1 - fx) * fy * level(x0, y1) + fx * fy * level(x1, y1);
                    // The tolerance of a level and a half leaves room for rounding to whole
                    // levels. The result must also have stayed grey, since only its first channel
                    // is compared with the expected level.
                    good = std::fabs(uint8_t(got[0]) - want) <= 1.5 && got[0] == got[1] && got[1] == got[2];
                    ++inside;
                }
            } else {
                // Where a centre falls almost on a pixel border, rounding decides the side. For px
                // = 9.9995 the probes at 9.9985 and 10.0005 accept column 9 as well as column 10.
                // At the picture's edge they accept either the edge pixel or white.
                for (const double dx : {-1e-3, 1e-3}) {
                    for (const double dy : {-1e-3, 1e-3}) {
                        const double x = px + dx;
                        const double y = py + dy;
                        const bool in_picture = x >= 0 && y >= 0 && x < in.width && y < in.height;
                        good = good || same_colour(got, in_picture ? in.at(int(x), int(y)) : white);
                        // Of the four probes just the one with both offsets positive is counted,
                        // so a chart pixel adds at most 1.
                        inside += in_picture && dx > 0 && dy > 0 ? 1 : 0;
                    }
                }
            }
            // wrong++ is evaluated for bad pixels alone, because of the short circuit. The first
            // one is reported with its position and the rest are merely counted, which keeps a
            // shifted chart from printing a line per pixel.
            if (!good && wrong++ == 0) {
                ADD_FAILURE() << "chart pixel " << i % size_t(out.width) << "," << i / size_t(out.width)
                              << " is not the picture's at " << px << "," << py;
            }
        }
        EXPECT_EQ(wrong, 0);
        // An all-white chart whose corners lay away from the picture would pass the loop above,
        // since white is right outside. This demands that the chart really covers the picture, at
        // nine tenths of its pixel count or more.
        EXPECT_GT(inside, in.width * in.height * 9 / 10) << "the picture's pixels, more or less";
        // PLY/: on the picture's edges
        ASSERT_GE(c.border.size(), 20U);
        // The border points go back from latitude and longitude to the picture's pixel positions,
        // where its edges are straight lines and easy to test, however they curve on the chart.
        const std::vector<Point> border = picture_positions(w, cs2cs("EPSG:4326", w.crs, c.border, dir));
        int on_side[4] = {};
        for (const auto &[px, py] : border) {
            // Distances to the lines through the top, right, bottom and left edges, in that order.
            // The lines run on past the corners, so the check below also asks that the point lies
            // within the picture, up to the same tolerance.
            const double sides[4] = {std::fabs(py), std::fabs(px - in.width), std::fabs(py - in.height), std::fabs(px)};
            bool on_edge = false;
            for (int s = 0; s < 4; ++s) {
                on_side[s] += sides[s] < 1e-5 ? 1 : 0;
                on_edge = on_edge || sides[s] < 1e-5;
            }
            EXPECT_TRUE(on_edge && px > -1e-5 && py > -1e-5 && px < in.width + 1e-5 && py < in.height + 1e-5)
                << "PLY/ point at the picture's " << px << "," << py;
        }
        // A corner is near two lines and counts for both sides. Four points between the corners
        // make 4 + 2 = 6 a side, and 4 * 4 + 4 = 20 in all, the minimum asked above.
        for (const int n : on_side) {
            EXPECT_GE(n, 6) << "a side's corners and 4 points between";
        }
        const RunResult info = run(kChartinfo, {"--json", dir.file("w.kap")});
        const size_t worst = info.out.find("\"worst_px\": ");
        ASSERT_NE(worst, std::string::npos) << info.out;
        EXPECT_LT(std::stod(info.out.substr(worst + 12)), 0.5);
    }
}

// A GeoTIFF's keys are read from standard input too: the same chart as from the file.
TEST(Placed, GeoTiffFromStandardInput) {
    SKIP_WITHOUT_TOOLS();
    const Folder &f = folder();
    const TempDir dir;
    for (const char *name : {"web", "utm"}) {
        const std::string tif = f.dir.file(std::string(name) + ".tif");
        // Both runs get the same --name because the two charts are compared byte for byte.
        ASSERT_EQ(run(kChartpack, {"--name", name, tif, dir.file("file.kap")}).status, 0);
        const RunResult piped = run(kChartpack, {"--name", name, "-", dir.file("piped.kap")}, tif);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(read_file(dir.file("piped.kap")) == read_file(dir.file("file.kap"))) << name;
    }
}

// A .prj beside the picture serves as --crs does; --crs wins over it.
TEST(Placed, PrjBesideTheWorldFile) {
    SKIP_WITHOUT_TOOLS();
    const Folder &f = folder();
    const TempDir dir;
    // Worked on as a copy: this test writes a .prj beside the picture, which in the shared folder
    // would change what the other tests find there.
    std::filesystem::copy(f.dir.file("beside.png"), dir.file("p.png"));
    std::filesystem::copy(f.dir.file("beside.pgw"), dir.file("p.pgw"));
    // Has to run before p.prj is written below, as it is the case of a world file with no CRS from
    // anywhere.
    const RunResult none = run(kChartpack, {dir.file("p.png"), dir.file("n.kap")});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, dir.file("p.png") + ": its world file " + dir.file("p.pgw") +
                            " says where it lies but not in which CRS: give --crs CODE (EPSG:n or a PROJ string), "
                            "or a .prj beside it\n");
    EXPECT_FALSE(file_exists(dir.file("n.kap")));
    ASSERT_EQ(run(kChartpack, {"--name", "P", "--crs", "EPSG:3857", dir.file("p.png"), dir.file("crs.kap")}).status, 0);
    write_file(dir.file("p.prj"),
               "PROJCS[\"WGS 84 / Pseudo-Mercator\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\","
               "SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
               "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Mercator_1SP\"],"
               "PARAMETER[\"central_meridian\",0],PARAMETER[\"scale_factor\",1],"
               "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
               "EXTENSION[\"PROJ4\",\"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 "
               "+y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs\"]]");
    // No --crs here, so the CRS can come from the .prj alone. Its text describes the same
    // projection as EPSG:3857, hence the equal charts.
    ASSERT_EQ(run(kChartpack, {"--name", "P", dir.file("p.png"), dir.file("prj.kap")}).status, 0);
    EXPECT_TRUE(read_file(dir.file("prj.kap")) == read_file(dir.file("crs.kap")));
    // EPSG:3395 is Mercator on the ellipsoid, while the .prj says Web Mercator on a sphere, so the
    // same northings mean other latitudes. Had the .prj won, this chart would equal crs.kap.
    const RunResult over =
        run(kChartpack, {"--name", "P", "--crs", "EPSG:3395", dir.file("p.png"), dir.file("over.kap")});
    EXPECT_EQ(over.status, 0);
    EXPECT_FALSE(read_file(dir.file("over.kap")) == read_file(dir.file("crs.kap"))) << "--crs wins over the .prj";
}

// One refused command line. The output name is left out of args because the test appends it. As %
// stands for the folder, neither args nor err can hold a percent sign of their own.
struct Refusal {
    const char *name;
    std::vector<std::string> args;  // %: the folder
    std::string err;                // %: the folder
};

// GoogleTest finds this by the argument's type and prints the case's name with a failure, in place
// of the struct's raw bytes.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class PlacedRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(PlacedRefusals, NothingWritten) {
    SKIP_WITHOUT_TOOLS();
    const Refusal &c = GetParam();
    // The folder's path is put directly before the file name ("%utm.tif"), so it has to end in a
    // separator, which file("") is relied on to give.
    const std::string dir = folder().dir.file("");
    auto fill = [&](std::string s) {
        // The search goes on behind the inserted path. Starting at the same place again would
        // replace a % in the folder's own name without end.
        for (size_t at = s.find('%'); at != std::string::npos; at = s.find('%', at + dir.size())) {
            s.replace(at, 1, dir);
        }
        return s;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args) {
        args.push_back(fill(a));
    }
    args.push_back(fill("%refused.kap"));
    // The whole message is compared, not just its start, so a change of wording in chartpack needs
    // the same change in the list below.
    const RunResult r = run(kChartpack, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fill(c.err));
    // The cases share this output name in the shared folder, so a file written by one of them
    // would make the later ones fail too.
    EXPECT_FALSE(file_exists(fill("%refused.kap")));
}

// The name of a case becomes part of the test's name through case_name, so it must be unique and
// made of letters, digits and underscores. The cases cover a missing position, latitudes Mercator
// cannot hold, options that do not go together, and values that are not known.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PlacedRefusals,
    testing::Values(
        Refusal{"NoGeoreference",
                {std::string(EXAMPLES_DIR) + "/example.ppm"},
                "chartpack: " + std::string(EXAMPLES_DIR) +
                    "/example.ppm does not say where it lies (no GeoTIFF tags, no world file beside it): give its "
                    "edges with --bounds NORTH,WEST,SOUTH,EAST, a world file beside it with --crs CODE, or a "
                    "template: chartpack template.kap input output.kap\n"},
        Refusal{"PastEightyFive",
                {"%polar.tif"},
                "chartpack: %polar.tif: the picture reaches past 85 degrees of latitude, where Mercator's "
                "northings run away\n"},
        Refusal{"PastEightyFiveDrawn",
                {"%polar4326.tif"},
                "chartpack: %polar4326.tif: the picture reaches past 85 degrees of latitude, where Mercator's "
                "northings run away\n"},
        Refusal{"ResampleWithBounds",
                {"--resample", "bilinear", "--bounds", "1,1,0,2", "%utm.tif"},
                "chartpack: --resample goes with a georeferenced picture only (two files, no --bounds)\n"},
        Refusal{"ResampleUnknown",
                {"--resample", "cubic", "%utm.tif"},
                "chartpack: --resample takes nearest, bilinear, not \"cubic\"\n"},
        Refusal{"UnknownCrs",
                {"--crs", "EPSG:99999", "%beside.png"},
                "chartpack: the CRS \"EPSG:99999\" (%beside.pgw) cannot be used: PROJ knows no such CRS or no way "
                "from it to WGS84\n"},
        Refusal{"ProjectionOption",
                {"--projection", "mercator", "%web.tif"},
                "chartpack: --projection goes with --bounds only: a georeferenced picture's CRS says its "
                "projection\n"}),
    case_name<Refusal>);

// A picture to draw onto Mercator that does not fit in memory is named, nothing written: a
// UTM picture of 40000 x 40000 pixels, 1.6 GB held, under a limit of 1 GB.
TEST(Placed, PictureTooLargeToDrawIsNamed) {
    SKIP_WITHOUT_TOOLS();
    SKIP_ON_WINDOWS("the address-space limit is set by a Unix shell");
    SKIP_UNDER_SANITIZER("the sanitizer's shadow memory does not fit an address-space limit");
    const TempDir dir;
    // A header without pixels is enough, as the memory is asked for before they are missed. This
    // keeps the test from writing gigabytes.
    write_file(dir.file("big.ppm"), "P6 40000 40000 255\n");
    // A world file's lines are pixel width, two rotation terms, pixel height, then X and Y of the
    // first pixel's centre. With 10 metre pixels the picture's outer corner is therefore at
    // 499995, 4500005.
    write_file(dir.file("big.wld"), "10\n0\n0\n-10\n500000\n4500000\n");
    // ulimit -v counts in units of 1024 bytes, so 1000000 is about 1.02 GB, below the 1600000000
    // bytes wanted for 40000 * 40000 pixels. The limit is set in the child shell and does not
    // touch the test program; exec puts chartpack in the shell's place.
    const RunResult r = run("/bin/sh", {"-c", "ulimit -v 1000000 && exec '" + kChartpack + "' --crs EPSG:32618 '" +
                                                  dir.file("big.ppm") + "' '" + dir.file("o.kap") + "'"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("big.ppm") + ": cannot allocate 1600000000 bytes for the picture to draw\n");
    EXPECT_FALSE(file_exists(dir.file("o.kap")));
}

// The header's REF/ and PLY/ points: pixel positions, and how many.
struct Points {
    std::vector<std::pair<int, int>> ref;
    size_t border = 0;
};

// Stops at 0x1A for the same reason as the reference-point test. Positions are read as whole
// numbers so that a corner can be looked up by equality; of the PLY/ lines just the number is
// kept.
Points points_of(const std::string &chart) {
    const std::string header = chart.substr(0, chart.find('\x1A'));
    Points p;
    for (size_t at = header.find("REF/"); at != std::string::npos; at = header.find("REF/", at + 1)) {
        int n = 0;
        int x = 0;
        int y = 0;
        EXPECT_EQ(std::sscanf(header.c_str() + at, "REF/%d,%d,%d", &n, &x, &y), 3);
        p.ref.emplace_back(x, y);
    }
    for (size_t at = header.find("PLY/"); at != std::string::npos; at = header.find("PLY/", at + 1)) {
        ++p.border;
    }
    return p;
}

// UTM zone 18 north, the CRS of EPSG:32618, written without any EPSG code, so it has to be
// understood from its names and parameters. It serves as a CRS that must be drawn, and as a stray
// .prj that must be left alone.
const std::string kUtmWkt =
    "PROJCS[\"WGS_1984_UTM_Zone_18N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
    "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",-75.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
    "UNIT[\"Meter\",1.0]]";

struct CrsForm {
    const char *name;
    std::string crs;  // --crs; "prj:TEXT": a .prj beside the picture; "GeoTIFF": world.tif's keys
    bool as_it_is;    // north-up Mercator: written as it is; else drawn onto Mercator
};

void PrintTo(const CrsForm &c, std::ostream *os) { *os << c.name; }

// Carries no state of its own; it ties the CrsForm cases to the test below.
class MercatorForms : public testing::TestWithParam<CrsForm> {};

// Every Mercator CRS, in whatever form it comes, is written as it is: REF/ a grid of 5 x 5
// with the corners, PLY/ the corners. Another CRS is drawn onto Mercator, PLY/ following
// the picture's edges.
TEST_P(MercatorForms, WrittenAsItIs) {
    SKIP_WITHOUT_TOOLS();
    const CrsForm &c = GetParam();
    const Folder &f = folder();
    const TempDir dir;
    std::vector<std::string> args = {dir.file("p.png"), dir.file("p.kap")};
    // world.tif is used where it lies, since nothing is written beside it. The other cases work on
    // a copy of the PNG and its world file, so that a .prj can be added without touching the
    // shared folder.
    if (c.crs == "GeoTIFF") {
        args[0] = f.dir.file("world.tif");
    } else {
        std::filesystem::copy(f.dir.file("beside.png"), dir.file("p.png"));
        std::filesystem::copy(f.dir.file("beside.pgw"), dir.file("p.pgw"));
        if (c.crs.starts_with("prj:")) {
            // Drops the four characters of "prj:"; what remains is the file's text.
            write_file(dir.file("p.prj"), c.crs.substr(4));
        } else {
            args.insert(args.begin(), {"--crs", c.crs});
        }
    }
    const RunResult r = run(kChartpack, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Points p = points_of(read_file(dir.file("p.kap")));
    // A drawn chart has a size of its own, so the fixed corner positions below do not apply to it.
    // More than four border points show that the picture's edges were followed.
    if (!c.as_it_is) {
        EXPECT_GT(p.border, 4U) << "PLY/ along the drawn picture's edges";
        return;
    }
    EXPECT_GE(p.ref.size(), 25U);
    // Both pictures written as they are must be 200 x 150 pixels for this. The corners are looked
    // up by position, so the order of the REF/ lines does not matter.
    for (const std::pair<int, int> &corner : {std::pair{0, 0}, {200, 0}, {0, 150}, {200, 150}}) {
        EXPECT_NE(std::find(p.ref.begin(), p.ref.end(), corner), p.ref.end())
            << "a REF/ point at " << corner.first << "," << corner.second;
    }
    EXPECT_EQ(p.border, 4U) << "PLY/: the corners";
}

// UTM appears both as a code and as WKT, and both must be drawn. Among the Mercators, one has its
// central meridian at 10 degrees and a +towgs84 of zeros, which PROJ treats as a CRS bound to
// WGS84 by a shift; it still has to be recognised as Mercator.
INSTANTIATE_TEST_SUITE_P(
    Crs, MercatorForms,
    testing::Values(
        CrsForm{"Epsg3395", "EPSG:3395", true}, CrsForm{"Epsg3857", "EPSG:3857", true},
        CrsForm{"Wkt3395",
                "prj:PROJCS[\"WGS_1984_World_Mercator\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
                "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
                "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Mercator\"],PARAMETER[\"False_Easting\",0.0],"
                "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0],"
                "PARAMETER[\"Standard_Parallel_1\",0.0],UNIT[\"Meter\",1.0]]",
                true},
        CrsForm{"ProjString", "+proj=merc +datum=WGS84", true},
        CrsForm{"ProjStringBound", "+proj=merc +lon_0=10 +ellps=WGS84 +towgs84=0,0,0", true},
        CrsForm{"GeoTiffKeys3395", "GeoTIFF", true}, CrsForm{"Utm", "EPSG:32618", false},
        CrsForm{"UtmWkt", "prj:" + kUtmWkt, false}),
    case_name<CrsForm>);

// A picture without an extension in a folder whose name has a dot keeps its .prj beside it:
// a .prj above, named after the folder, is not the picture's.
TEST(Placed, PrjOfAPictureInADottedFolder) {
    SKIP_WITHOUT_TOOLS();
    const Folder &f = folder();
    const TempDir dir;
    std::filesystem::create_directory(dir.file("rv.d"));
    // Cutting the whole path at its last dot would give "rv" and so find rv.prj, the file written
    // below. The dot belongs to the folder, and the picture's own name has none.
    const std::string picture = dir.file("rv.d/picture");
    std::filesystem::copy(f.dir.file("beside.png"), picture);
    std::filesystem::copy(f.dir.file("beside.pgw"), picture + ".pgw");
    write_file(dir.file("rv.prj"), kUtmWkt);
    // If the stray rv.prj were taken, the picture would have a CRS and this run would succeed.
    const RunResult stray = run(kChartpack, {picture, dir.file("stray.kap")});
    EXPECT_EQ(stray.status, 1);
    EXPECT_EQ(stray.err, picture + ": its world file " + picture +
                             ".pgw says where it lies but not in which CRS: give --crs CODE (EPSG:n or a PROJ "
                             "string), or a .prj beside it\n");
    EXPECT_FALSE(file_exists(dir.file("stray.kap")));
    write_file(picture + ".prj",
               "PROJCS[\"WGS 84 / Pseudo-Mercator\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\","
               "SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
               "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Mercator_1SP\"],"
               "PARAMETER[\"central_meridian\",0],PARAMETER[\"scale_factor\",1],"
               "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
               "EXTENSION[\"PROJ4\",\"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 "
               "+y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs\"]]");
    // rv.prj is still there, so the chart equal to the EPSG:3857 one shows that the .prj beside
    // the picture was read and not the UTM one above.
    ASSERT_EQ(run(kChartpack, {"--name", "P", picture, dir.file("prj.kap")}).status, 0);
    ASSERT_EQ(run(kChartpack, {"--name", "P", "--crs", "EPSG:3857", picture, dir.file("crs.kap")}).status, 0);
    EXPECT_TRUE(read_file(dir.file("prj.kap")) == read_file(dir.file("crs.kap")));
}

// chartpack alone in a folder, without the module bsb-geo.so: a template or --bounds pack
// goes on as ever, a picture that needs PROJ is refused, naming the module and where it was
// looked for, and so is a module that is not one.
TEST(Placed, WithoutTheModule) {
    SKIP_ON_WINDOWS("the geo part is linked into the programs there: ProjDatabaseBesideTheProgram");
    SKIP_WITHOUT_TOOLS();
    const TempDir dir;
    // The messages below are compared as text, so symbolic links in the temporary folder's path
    // are resolved first. canonical() needs an existing path, hence "/bin" is added afterwards.
    const std::string bin = std::filesystem::canonical(dir.path()).string() + "/bin";
    std::filesystem::create_directory(bin);
    // The copy keeps the file's permissions, so the program can still be run.
    std::filesystem::copy(kChartpack, bin + "/chartpack");
    const std::string alone = bin + "/chartpack";
    const std::string examples = EXAMPLES_DIR;
    ASSERT_EQ(run(alone, {examples + "/template.kap", examples + "/example.ppm", dir.file("t.kap")}).status, 0);
    EXPECT_TRUE(read_file(dir.file("t.kap")) == read_file(examples + "/example.kap"));
    EXPECT_EQ(run(alone, {"--bounds", "30,-89,29,-88", examples + "/example.ppm", dir.file("b.kap")}).status, 0);
    const std::string tif = folder().dir.file("web.tif");
    const RunResult missing = run(alone, {tif, dir.file("g.kap")});
    EXPECT_EQ(missing.status, 1);
    // Taking four characters off bin removes "/bin", so /tmp/x/bin leads to
    // /tmp/x/lib/bsb-chart-tools. The last place named may differ from one build to another, so
    // the message is checked at its start and at its end but not between.
    const std::string looked =
        "chartpack: this picture needs the module bsb-geo.so (PROJ and libgeotiff), which was "
        "not found: looked for " +
        bin + "/bsb-geo.so, " + bin.substr(0, bin.size() - 4) + "/lib/bsb-chart-tools/bsb-geo.so, ";
    EXPECT_EQ(missing.err.substr(0, looked.size()), looked);
    EXPECT_TRUE(missing.err.ends_with("/lib/bsb-chart-tools/bsb-geo.so\n")) << missing.err;
    EXPECT_FALSE(file_exists(dir.file("g.kap")));
    // The file is now found at the first place, but the loader cannot open it. The reason after
    // the colon is the system's wording, so the comparison ends before it.
    write_file(bin + "/bsb-geo.so", "not a module");
    const RunResult broken = run(alone, {tif, dir.file("g.kap")});
    EXPECT_EQ(broken.status, 1);
    const std::string cannot =
        "chartpack: this picture needs the module bsb-geo.so (PROJ and libgeotiff), which "
        "cannot be opened: " +
        bin + "/bsb-geo.so: ";
    EXPECT_EQ(broken.err.substr(0, cannot.size()), cannot) << broken.err;
    EXPECT_FALSE(file_exists(dir.file("g.kap")));
}

// On Windows chartpack finds PROJ's proj.db beside itself, wherever it was unpacked: without
// it a template pack goes on as ever and a picture that needs PROJ is refused, naming where
// it was looked for; with it, the chart is the build's.
TEST(Placed, ProjDatabaseBesideTheProgram) {
    if (!kWindows) {
        GTEST_SKIP() << "the Linux programs take the proj.db of Debian's PROJ";
    }
    SKIP_WITHOUT_TOOLS();
    const TempDir dir;
    const std::filesystem::path bin = std::filesystem::canonical(fs_path(dir.path())) / "bin";
    std::filesystem::create_directory(bin);
    const std::filesystem::path alone = bin / "chartpack.exe";
    std::filesystem::copy(fs_path(kChartpack), alone);
    const std::string examples = EXAMPLES_DIR;
    // Run before proj.db is copied: a template gives the position itself, so the pack must not
    // depend on the database.
    ASSERT_EQ(run(alone.string(), {examples + "/template.kap", examples + "/example.ppm", dir.file("t.kap")}).status,
              0);
    const std::string tif = folder().dir.file("utm.tif");
    const RunResult missing = run(alone.string(), {"--name", "U", tif, dir.file("g.kap")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "chartpack: this picture needs PROJ's database proj.db, which lies beside the program: it "
              "was not found at " +
                  (bin / "proj.db").string() + "\n");
    EXPECT_FALSE(file_exists(dir.file("g.kap")));
    // The database of the build goes beside the copied program, and nothing else changes, so the
    // success that follows is due to it.
    std::filesystem::copy(fs_path(kChartpack).parent_path() / "proj.db", bin / "proj.db");
    ASSERT_EQ(run(alone.string(), {"--name", "U", tif, dir.file("g.kap")}).status, 0);
    // Made by the program in its usual place, with the same --name as the copy's chart, because
    // the two files are compared byte for byte.
    ASSERT_EQ(run(kChartpack, {"--name", "U", tif, dir.file("build.kap")}).status, 0);
    EXPECT_TRUE(read_file(dir.file("g.kap")) == read_file(dir.file("build.kap")));
}

}  // namespace
