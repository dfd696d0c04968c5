// chartpack with a PDF: geospatial PDFs made by tests/image/make_geopdf.py, whose panel is a
// Mercator (EPSG code or WKT, with and without LPTS and Bounds) or UTM viewport beside a small
// inset that must not be chosen, or, without /VP, an LGIDict (Mercator by Registration,
// geographic by CTM, in the page or the catalog). The chart is checked against the construction: its size is
// the panel at the dpi, graticule crossings lie within a pixel of where the chart's REF/
// points put them, fills keep their colours, the magenta margins are absent. Broken and
// hostile PDFs are refused with the reason, nothing written.
#include "bsb.h"
#include "support/support.h"
#include "support/worked_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Runs chartpack on PDFs that a Python script makes once per process, and judges the charts from
// outside, by header text and pixels. folder() holds the PDFs and a manifest of what was drawn in
// them; lines_of() picks the manifest's lines for one PDF. read_chart() turns a chart into its
// header and an RGB raster, RefGrid turns the header's REF/ points into a map from place to pixel,
// and line_centre() finds where a line was really drawn near there. Refusals are checked by exit
// status, a piece of the message and, in most cases, the absence of the output. Tests skip before
// they touch folder(), so a machine without the tools does not run the script.
const std::string kChartpack = CHARTPACK_PATH;
const std::string kMaker = std::string(EXAMPLES_DIR) + "/../tests/image/make_geopdf.py";

struct Folder {
    TempDir dir;
    std::vector<std::string> manifest;
};

// The static's initialiser runs the script on the first call alone, and later tests share its
// files, so a test must write its own output to another folder. The check inside is an EXPECT
// because gtest's ASSERT returns without a value, which a lambda returning the folder cannot do. A
// failed script is therefore reported in whichever test called first.
const Folder &folder() {
    static const std::unique_ptr<Folder> made = [] {
        auto f = std::make_unique<Folder>();
        const RunResult r = run("/usr/bin/python3", {kMaker, f->dir.file("")});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(read_file(f->dir.file("manifest.txt")));
        for (std::string line; std::getline(lines, line);) {
            f->manifest.push_back(line);
        }
        return f;
    }();
    return *made;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test's
// body, ahead of the first use of folder(). The Windows check comes first, as the shell command
// after it is a Unix one.
#define SKIP_WITHOUT_TOOLS()                                                                           \
    do {                                                                                               \
        SKIP_ON_WINDOWS("the Windows build has no poppler yet");                                       \
        if (std::system("command -v cs2cs >/dev/null 2>&1") != 0) {                                    \
            GTEST_SKIP() << "PROJ's cs2cs is not installed (scripts/install-deps --test installs it)"; \
        }                                                                                              \
    } while (false)

// The raster has three bytes a pixel, rows from the top with no padding between them. at() checks
// no range: x and y must lie within the chart.
struct Chart {
    int width = 0, height = 0;
    std::string header;
    std::vector<uint8_t> rgb;
    [[nodiscard]] const uint8_t *at(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
};

// The chart's header and its pixels through chartdump.
Chart read_chart(const std::string &kap, const TempDir &dir) {
    // dump.ppm in the given folder is overwritten at each call; the Chart keeps its own copy of
    // the pixels, so several can be read through one folder.
    Chart c;
    const std::string bytes = read_file(kap);
    c.header = bytes.substr(0, bytes.find('\x1A'));
    EXPECT_EQ(run(CHARTDUMP_PATH, {kap, dir.file("dump.ppm")}).status, 0);
    std::istringstream ppm(read_file(dir.file("dump.ppm")));
    std::string magic;
    int maxval = 0;
    ppm >> magic >> c.width >> c.height >> maxval;
    // Takes exactly the one whitespace byte that ends the PPM header. Skipping whitespace as >>
    // does could swallow first pixels whose values happen to be those of a space or a newline.
    ppm.get();
    c.rgb.resize(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3);
    ppm.read(reinterpret_cast<char *>(c.rgb.data()), static_cast<std::streamsize>(c.rgb.size()));
    return c;
}

// The library's WGS84 Mercator, which its own suite holds against the worked values.
double northing(double lat) { return bsb_mercator_northing(lat, 0); }

// Where the chart's REF/ points put a place: its first and last points, a Mercator grid.
struct RefGrid {
    // Suffix 0 is the first REF/ point and 1 the last. Northings are kept in place of latitudes
    // because rows on a Mercator chart are linear in northing, not in latitude. The two points
    // must differ in both x and y, or the divisions below have a zero divisor.
    double x0 = 0, lon0 = 0, x1 = 0, lon1 = 0, y0 = 0, n0 = 0, y1 = 0, n1 = 0;
    explicit RefGrid(const std::string &header) {
        std::istringstream lines(header);
        bool first = true;
        for (std::string line; std::getline(lines, line);) {
            int n = 0;
            double x = 0, y = 0, lat = 0, lon = 0;
            if (std::sscanf(line.c_str(), "REF/%d,%lf,%lf,%lf,%lf", &n, &x, &y, &lat, &lon) == 5) {
                if (first) {
                    x0 = x, y0 = y, lon0 = lon, n0 = northing(lat), first = false;
                }
                // Overwritten at every REF/ line, so what remains is the last one. Lines of other
                // kinds fail the count of five and are passed over.
                x1 = x, y1 = y, lon1 = lon, n1 = northing(lat);
            }
        }
    }
    // Linear between the two points and beyond them. With x 0 at 70 W and x 1016 at 69 W, 69.5 W
    // falls at 508.
    [[nodiscard]] double x(double lon) const { return x0 + (lon - lon0) * (x1 - x0) / (lon1 - lon0); }
    [[nodiscard]] double y(double lat) const { return y0 + (northing(lat) - n0) * (y1 - y0) / (n1 - n0); }
};

// Judged by the sum of the channels, under 300: a grey of 90 (270) is dark, and so would be a pure
// red (255), while a grey of 100 is not.
bool dark(const uint8_t *p) { return p[0] + p[1] + p[2] < 3 * 100; }

// The middle of the dark run nearest `near` along a row (or a column), within 4 pixels.
double line_centre(const Chart &c, int fixed, double near, bool along_row) {
    // Averages the centres of the dark pixels among the nine around `near`; adding 0.5 turns a
    // pixel's index into its centre. For `near` 100.2 the pixels 96 to 104 are looked at, and if
    // 100 and 101 are dark the answer is 101.0. Pixels off the chart's end are left out, but
    // `fixed` is not checked and must be a row or column of the chart.
    double sum = 0;
    int n = 0;
    for (int d = -4; d <= 4; ++d) {
        const int v = static_cast<int>(std::lround(near)) + d;
        const int limit = along_row ? c.width : c.height;
        if (v >= 0 && v < limit && dark(along_row ? c.at(v, fixed) : c.at(fixed, v))) {
            sum += v + 0.5;
            ++n;
        }
    }
    // Finding no dark pixel gives a value so far off that the caller's EXPECT_NEAR fails.
    return n > 0 ? sum / n : -1e9;
}

// Splits manifest lines into words and keeps those with this kind and PDF name. The values
// therefore start at index 2: width and height for "size"; latitude and longitude for "cross";
// red, green, blue, latitude and longitude for "fill". No match gives an empty list, over which a
// caller's loop checks nothing.
std::vector<std::vector<std::string>> lines_of(const std::string &kind, const std::string &name) {
    std::vector<std::vector<std::string>> out;
    for (const std::string &line : folder().manifest) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.size() > 1 && w[0] == kind && w[1] == name) {
            out.push_back(w);
        }
    }
    return out;
}

class GeoPdf : public testing::TestWithParam<const char *> {};

TEST_P(GeoPdf, ChartIsThePanelAsConstructed) {
    SKIP_WITHOUT_TOOLS();
    const std::string name = GetParam();
    TempDir dir;
    const RunResult r = run(kChartpack, {folder().dir.file(name + ".pdf"), dir.file("c.kap")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Chart c = read_chart(dir.file("c.kap"), dir);
    for (const auto &size : lines_of("size", name)) {
        EXPECT_EQ(c.width, std::stoi(size[2]));
        EXPECT_EQ(c.height, std::stoi(size[3]));
    }
    EXPECT_NE(c.header.find("BSB/NA=Test Bay,"), std::string::npos) << "the document's Title";
    EXPECT_NE(c.header.find(",DU=254"), std::string::npos);
    EXPECT_NE(c.header.find("GD=WGS84,PR=MERCATOR"), std::string::npos);
    const RefGrid grid(c.header);
    const auto crossings = lines_of("cross", name);
    // Keeps the loop below from passing without having compared a single crossing.
    ASSERT_FALSE(crossings.empty());
    for (const auto &cross : crossings) {
        const double lat = std::stod(cross[2]);
        const double lon = std::stod(cross[3]);
        const double x = grid.x(lon);
        const double y = grid.y(lat);
        // The meridian a few pixels above the crossing, the parallel a few pixels beside it.
        const double seen_x = line_centre(c, static_cast<int>(y) - 6, x, true);
        // Read six pixels off the crossing because, on its own column, the meridian would be dark
        // over the whole window and the mean would give the window's middle, not the parallel.
        const double seen_y = line_centre(c, static_cast<int>(x) - 6, y, false);
        EXPECT_NEAR(seen_x, x, 1.0) << name << " meridian " << lon;
        EXPECT_NEAR(seen_y, y, 1.0) << name << " parallel " << lat;
    }
    for (const auto &fill : lines_of("fill", name)) {
        const uint8_t *p =
            c.at(static_cast<int>(grid.x(std::stod(fill[6]))), static_cast<int>(grid.y(std::stod(fill[5]))));
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(p[k], std::stoi(fill[2 + k]), 1) << name << " fill " << fill[2] << "," << fill[3];
        }
    }
    // Strong red and blue with little green is the margins' colour; a single such pixel means the
    // chart reaches outside the panel. ASSERT stops at the first, so a bad crop gives one message
    // rather than thousands.
    for (size_t i = 0; i < c.rgb.size(); i += 3) {
        ASSERT_FALSE(c.rgb[i] > 200 && c.rgb[i + 1] < 60 && c.rgb[i + 2] > 200)
            << "a margin's magenta at pixel " << i / 3;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, GeoPdf,
                         testing::Values("epsg", "wkt", "bounded", "utm", "lgi-mercator", "lgi-geographic",
                                         "lgi-catalog"));

TEST(GeoPdfHeader, ScaleDpiBoundsAndViewport) {
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    // At 127 dpi: half the pixels, DU=127, the same scale (ground metres a paper metre).
    ASSERT_EQ(run(kChartpack, {"--dpi", "127", folder().dir.file("epsg.pdf"), dir.file("half.kap")}).status, 0);
    ASSERT_EQ(run(kChartpack, {folder().dir.file("epsg.pdf"), dir.file("full.kap")}).status, 0);
    const Chart half = read_chart(dir.file("half.kap"), dir);
    const Chart full = read_chart(dir.file("full.kap"), dir);
    // The panel is 3 by 2 inches: 3 x 127 = 381 and 2 x 127 = 254, against 762 x 508 at the
    // default 254 dpi.
    EXPECT_EQ(half.width, 381);
    EXPECT_EQ(half.height, 254);
    EXPECT_NE(half.header.find(",DU=127"), std::string::npos);
    long long sc_half = 0, sc_full = 0;
    std::sscanf(half.header.c_str() + half.header.find("KNP/SC="), "KNP/SC=%lld", &sc_half);
    std::sscanf(full.header.c_str() + full.header.find("KNP/SC="), "KNP/SC=%lld", &sc_full);
    // 0.3 degrees of longitude at 40.08 N over 3 inches of paper.
    const WorkedValue per_degree = worked_value("metres_per_degree", {"wgs84"}, {40.0768});
    // Ground metres across the panel over its paper width of 0.0762 m: about 25,590 / 0.0762, a
    // scale near 1:336,000. The tolerance of 0.2 percent is some 670 of that.
    const double expected = 0.3 * per_degree.outputs.at(0) / (3 * 0.0254);
    EXPECT_NEAR(static_cast<double>(sc_full), expected, expected * 0.002);
    EXPECT_NEAR(static_cast<double>(sc_half), static_cast<double>(sc_full), 0.002 * static_cast<double>(sc_full));
    // Bounds in the unit square, 0.1 to 0.9: PLY/ at those pixels.
    ASSERT_EQ(run(kChartpack, {"--name", "Mine", folder().dir.file("bounded.pdf"), dir.file("b.kap")}).status, 0);
    const Chart b = read_chart(dir.file("b.kap"), dir);
    EXPECT_NE(b.header.find("BSB/NA=Mine,"), std::string::npos) << "--name over the Title";
    const RefGrid grid(b.header);
    std::istringstream lines(b.header);
    // Fractions of the panel from its left and top edges, in the order the PLY/ lines must have:
    // lower left, upper left, upper right, lower right. The first is pixel 0.1 x 762 = 76.2, 0.9 x
    // 508 = 457.2.
    const double corners[4][2] = {{0.1, 0.9}, {0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}};
    int k = 0;
    for (std::string line; std::getline(lines, line);) {
        int n = 0;
        double lat = 0, lon = 0;
        if (std::sscanf(line.c_str(), "PLY/%d,%lf,%lf", &n, &lat, &lon) == 3) {
            // A fifth PLY/ line must stop the test here, before it indexes past the corners; too
            // few are caught by the count after the loop.
            ASSERT_LT(k, 4);
            EXPECT_NEAR(grid.x(lon), corners[k][0] * 762, 0.01) << line;
            EXPECT_NEAR(grid.y(lat), corners[k][1] * 508, 0.01) << line;
            ++k;
        }
    }
    EXPECT_EQ(k, 4);
    // Anti-aliased: blends of the edges and the text, 127 colours chosen from them, and said;
    // without, the page's own few.
    const RunResult aa = run(kChartpack, {"--antialias", "on", folder().dir.file("epsg.pdf"), dir.file("aa.kap")});
    ASSERT_EQ(aa.status, 0) << aa.err;
    EXPECT_TRUE(aa.err.starts_with(folder().dir.file("epsg.pdf") + ": ")) << aa.err;
    EXPECT_NE(aa.err.find(" colours, reduced to 127 (--colors N chooses another number)\n"), std::string::npos)
        << aa.err;
    // Counts the RGB/ entries in a header, which is the number of colours in the chart's main
    // palette.
    const auto colours = [](const std::string &header) {
        size_t n = 0;
        for (size_t at = header.find("RGB/"); at != std::string::npos; at = header.find("RGB/", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(colours(read_chart(dir.file("aa.kap"), dir).header), 127U);
    EXPECT_LT(colours(full.header), 10U);
    // --page 2: the panel there; page 1 (2 inches square) says nothing.
    ASSERT_EQ(run(kChartpack, {"--page", "2", folder().dir.file("second-page.pdf"), dir.file("p2.kap")}).status, 0);
    const Chart p2 = read_chart(dir.file("p2.kap"), dir);
    EXPECT_EQ(p2.width, 762);
    EXPECT_EQ(p2.height, 508);
    EXPECT_EQ(run(kChartpack, {folder().dir.file("second-page.pdf"), dir.file("p1.kap")}).status, 1);
    // --viewport 1: the inset, near 10 N 10 E, not the panel.
    ASSERT_EQ(run(kChartpack, {"--viewport", "1", folder().dir.file("epsg.pdf"), dir.file("inset.kap")}).status, 0);
    // RefGrid copies the numbers out of the header, so the Chart may be a temporary that is gone
    // after this line.
    const RefGrid inset(read_chart(dir.file("inset.kap"), dir).header);
    EXPECT_NEAR(inset.lon0, 10.0, 0.01);
}

// The PLY/ points as latitude and longitude, in the order of the header, so that two borders can
// be compared point by point.
std::vector<std::pair<double, double>> border_of(const std::string &header) {
    std::vector<std::pair<double, double>> points;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        int n = 0;
        double lat = 0, lon = 0;
        if (std::sscanf(line.c_str(), "PLY/%d,%lf,%lf", &n, &lat, &lon) == 3) {
            points.emplace_back(lat, lon);
        }
    }
    return points;
}

// A UTM panel drawn onto Mercator: its Bounds, on the panel's edges, are traced along each
// edge as the panel's own outline is without them, not joined corner to corner.
TEST(GeoPdfHeader, UtmBoundsTracedAlongTheirEdges) {
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    ASSERT_EQ(run(kChartpack, {folder().dir.file("utm.pdf"), dir.file("u.kap")}).status, 0);
    ASSERT_EQ(run(kChartpack, {folder().dir.file("utm-bounded.pdf"), dir.file("b.kap")}).status, 0);
    const auto outline = border_of(read_chart(dir.file("u.kap"), dir).header);
    const auto bounds = border_of(read_chart(dir.file("b.kap"), dir).header);
    // More points than a panel's four corners shows that the edges were traced. Both sizes are
    // asserted before the loop, which indexes the two lists together.
    ASSERT_EQ(outline.size(), 32U);
    ASSERT_EQ(bounds.size(), outline.size());
    for (size_t i = 0; i < bounds.size(); ++i) {
        // 1e-8 of a degree of latitude is about a millimetre on the ground.
        EXPECT_NEAR(bounds[i].first, outline[i].first, 1e-8) << "PLY/" << i + 1;
        EXPECT_NEAR(bounds[i].second, outline[i].second, 1e-8) << "PLY/" << i + 1;
    }
}

TEST(GeoPdfHeader, AWholePageWithoutGeoreference) {
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    const RunResult r = run(kChartpack, {folder().dir.file("plain.pdf"), dir.file("p.kap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not say where it lies"), std::string::npos) << r.err;
    // The refusal has to name the ways out: bounds, control points on the line or from a file, and
    // a template. The space after "--gcp" keeps "--gcps" from satisfying both.
    for (const char *named : {"--bounds", "control points", "--gcp ", "--gcps ", "template"}) {
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
    EXPECT_FALSE(file_exists(dir.file("p.kap")));
    ASSERT_EQ(run(kChartpack, {"--bounds", "41,-70,40,-69", folder().dir.file("plain.pdf"), dir.file("p.kap")}).status,
              0);
    const Chart c = read_chart(dir.file("p.kap"), dir);
    EXPECT_EQ(c.width, 1016) << "the whole page: 4 inches at 254 dpi";
    EXPECT_EQ(c.height, 1016);
    // At another dpi the scale is still the ground's over the paper's: a degree of longitude
    // at 40.5 N on WGS84 over 4 inches.
    ASSERT_EQ(run(kChartpack,
                  {"--dpi", "100", "--bounds", "41,-70,40,-69", folder().dir.file("plain.pdf"), dir.file("p100.kap")})
                  .status,
              0);
    const std::string h100 = read_chart(dir.file("p100.kap"), dir).header;
    EXPECT_NE(h100.find(",DU=100"), std::string::npos);
    long long sc = 0;
    std::sscanf(h100.c_str() + h100.find("KNP/SC="), "KNP/SC=%lld", &sc);
    const double degree = worked_value("metres_per_degree", {"wgs84"}, {40.5}).outputs.at(0);
    // About 84,768 m over 0.1016 m of paper, near 1:834,000. The dpi has no part in it: 100 dpi
    // makes the page 400 pixels wide, still 4 inches.
    EXPECT_NEAR(static_cast<double>(sc), degree / (4 * 0.0254), 2.0);
    // Control points place the whole page, in its pixels at the dpi.
    ASSERT_EQ(run(kChartpack, {"--gcp", "0,0,41,-70", "--gcp", "1016,0,41,-69", "--gcp", "1016,1016,40,-69",
                               folder().dir.file("plain.pdf"), dir.file("g.kap")})
                  .status,
              0);
    EXPECT_NE(read_chart(dir.file("g.kap"), dir).header.find("RA=1016,1016"), std::string::npos);
    // With a template, a georeferenced PDF too is its whole page: the template says where.
    ASSERT_EQ(
        run(kChartpack, {std::string(EXAMPLES_DIR) + "/template.kap", folder().dir.file("epsg.pdf"), dir.file("t.kap")})
            .status,
        0);
    // 1016 pixels is the 4-inch page; the panel alone, as this PDF gives without a template, would
    // be 762 wide.
    const Chart t = read_chart(dir.file("t.kap"), dir);
    EXPECT_EQ(t.width, 1016);
    EXPECT_NE(t.header.find("RA=1016,1016"), std::string::npos);
}

// One refusal: the PDF's name without its extension, the options put before it, and a piece of the
// message expected on standard error.
struct BadPdf {
    const char *name;
    std::vector<std::string> options;
    const char *reason;
};

class BadPdfs : public testing::TestWithParam<BadPdf> {};

TEST_P(BadPdfs, RefusedWithTheReasonNothingWritten) {
    SKIP_WITHOUT_TOOLS();
    const BadPdf &bad = GetParam();
    TempDir dir;
    std::vector<std::string> args = bad.options;
    args.push_back(folder().dir.file(std::string(bad.name) + ".pdf"));
    args.push_back(dir.file("out.kap"));
    // Gives rendering one second, a number the "slow" case's expected message repeats, so the two
    // change together. Nothing is asserted until the variable is set back, because a failed ASSERT
    // would return and leave the limit on for the tests that follow.
    set_environment("BSB_PDF_SECONDS", "1");
    const RunResult r = run(kChartpack, args);
    set_environment("BSB_PDF_SECONDS", "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(bad.reason), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("out.kap")));
}

// A position from the command line, so that a case using it is not refused merely for lacking one,
// as plain.pdf is. Cases with empty options depend on the georeference in the PDF.
const std::vector<std::string> kBounds = {"--bounds", "41,-70,40,-69"};

// Cases are named by index because gtest allows no hyphen in a test's name and no name twice, and
// "epsg" recurs with different options. A case inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadPdfs,
    testing::Values(BadPdf{"cut-short", kBounds, "qpdf cannot read it: "},
                    BadPdf{"bad-xref", kBounds, "qpdf cannot read it: "},
                    BadPdf{"lying-length", kBounds, "qpdf reads it only by repairing it: "},
                    BadPdf{"page-loop", kBounds, "Loop detected in /Pages"},
                    BadPdf{"lgidict", {}, "its LGIDict is not read: it has no Projection"},
                    BadPdf{
                        "lgi-utm", {}, "its LGIDict is not read: its Projection is of type \"UT\", which is not read"},
                    BadPdf{"lgi-nad27", {}, "its LGIDict is not read: its Projection's Datum is \"NAS\", not WGS84"},
                    BadPdf{"bad-content", kBounds, "poppler renders it only by repairing it: "},
                    BadPdf{"slow", kBounds, "page 1 did not finish rendering in 1 seconds"},
                    BadPdf{"broken-panel", {}, "viewport 2 of /VP: its GPTS is not pairs of numbers"},
                    BadPdf{"huge-bbox", {}, "huge-bbox.pdf: viewport 1: its scale at the middle is 1:0, not from 1:1"},
                    BadPdf{"one-point", {}, "one-point.pdf: viewport 1: its GPTS place the panel on a point or a line"},
                    BadPdf{"one-parallel", {}, "viewport 1: its GPTS place the panel on a point or a line"},
                    BadPdf{"huge-page",
                           {"--dpi", "2400", "--bounds", "41,-70,40,-69"},
                           "huge-page.pdf: page 1 at 2400 dpi is 480000 x 480000 pixels to render, more than the "
                           "limit of 1000 megapixels: give a lower --dpi"},
                    BadPdf{"epsg", {"--viewport", "3"}, "viewport 3 of /VP is no geospatial viewport"},
                    BadPdf{"epsg", {"--page", "2"}, "it has no page 2 (it has 1)"},
                    BadPdf{"epsg", {"--dpi", "5"}, "--dpi takes a number from 10 to 2400"},
                    BadPdf{"epsg", {"--antialias", "yes"}, "--antialias takes on, off"},
                    BadPdf{"epsg", {"--viewport", "1", "--bounds", "41,-70,40,-69"}, "--viewport goes with"},
                    BadPdf{"epsg", {"--crs", "EPSG:3857"}, "--crs goes with a world file or a GeoTIFF"}),
    [](const testing::TestParamInfo<BadPdf> &param) { return "case" + std::to_string(param.index); });

// The limit is on what is rendered: a small panel of a page far past it is packed.
TEST(PdfRenderLimit, ThePanelNotThePage) {
    // The page is 200 inches square (480000 / 2400), so at 254 dpi it would be 50,800 pixels a
    // side, some 2,580 megapixels against the limit of 1000. The panel is 156 x 157.
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    const RunResult r = run(kChartpack, {folder().dir.file("huge-page.pdf"), dir.file("p.kap")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(dir.file("p.kap")).find("RA=156,157"), std::string::npos);
}

// A page of three bands (the last of a few rows, each row not a multiple of four bytes),
// rendered ahead on several threads at once: the chart is poppler's whole page, pixel for pixel.
TEST(PdfBands, RenderedAheadAsTheWholePage) {
    SKIP_WITHOUT_TOOLS();
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "poppler's pdftoppm is not installed (scripts/install-deps --test installs it)";
    }
    TempDir dir;
    const std::string pdf = folder().dir.file("bands.pdf");
    // Paths go in as $0 and $1, so the shell does not parse them as part of the command.
    // -singlefile makes the output whole.ppm, with no page number in the name, and smoothing is
    // off to match chartpack's default.
    ASSERT_EQ(
        run("/bin/sh", {"-c", "pdftoppm -r 72 -aa no -aaVector no -singlefile \"$0\" \"$1\"", pdf, dir.file("whole")})
            .status,
        0);
    const std::string whole = read_file(dir.file("whole.ppm"));
    for (const char *threads : {"1", "3"}) {
        const RunResult r =
            run(kChartpack, {"--dpi", "72", "--threads", threads, "--bounds", "41,-70,40,-69", pdf, dir.file("b.kap")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(run(CHARTDUMP_PATH, {dir.file("b.kap"), dir.file("b.ppm")}).status, 0);
        // Whole files are compared, header included. EXPECT_TRUE on the equality keeps a failure
        // from printing both pictures.
        EXPECT_TRUE(read_file(dir.file("b.ppm")) == whole) << "on " << threads << " threads";
    }
}

TEST(PdfOnWindows, RefusedByName) {
#ifndef _WIN32
    // Returns here on other systems, while the lines below are still compiled there. The PDF is
    // only a first line and an end marker: the refusal must not depend on its contents.
    GTEST_SKIP() << "the Windows build's refusal";
#endif
    TempDir dir;
    write_file(dir.file("page.pdf"), "%PDF-1.7\n%%EOF\n");
    const RunResult r = run(kChartpack, {"--bounds", "41,-70,40,-69", dir.file("page.pdf"), dir.file("o.kap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PDF pictures need poppler, which the Windows build does not have yet"), std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir.file("o.kap")));
}

TEST(PdfOptions, NotFromStandardInput) {
    // The picture is given as "-" and the PDF is fed through run's third argument, as standard
    // input.
    SKIP_WITHOUT_TOOLS();
    TempDir dir;
    const RunResult r =
        run(kChartpack, {"--bounds", "41,-70,40,-69", "-", dir.file("o.kap")}, folder().dir.file("epsg.pdf"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a PDF is read from its file"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("o.kap")));
}

TEST(PdfOptions, RefusedForAnotherPicture) {
    // Only Windows is skipped: the picture is the example PPM, so neither cs2cs nor the script's
    // PDFs are needed.
    SKIP_ON_WINDOWS("the Windows build has no poppler yet");
    TempDir dir;
    const RunResult r = run(kChartpack, {"--dpi", "300", "--bounds", "41,-70,40,-69",
                                         std::string(EXAMPLES_DIR) + "/example.ppm", dir.file("o.kap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--dpi goes with a PDF picture only"), std::string::npos) << r.err;
}

}  // namespace
