// chartpack with two files: a picture that knows where it lies (GeoTIFF keys, or a world file
// with --crs or a .prj) becomes a chart whose REF/ points are where PROJ itself (cs2cs) puts
// the pixels; pictures that say nothing, or that are not north-up Mercator, are refused.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartinfo = CHARTINFO_PATH;
const std::string kMaker = std::string(EXAMPLES_DIR) + "/../tests/geo/make_placed.py";

bool can_make() {
    return std::system(
               "/usr/bin/python3 -c 'import PIL, tifffile, numpy' >/dev/null 2>&1 && "
               "command -v cs2cs >/dev/null 2>&1") == 0;
}

struct Placed {
    std::string name, crs;
    double a[6] = {};
};

struct Folder {
    TempDir dir;
    std::vector<Placed> placed;
};

const Folder &folder() {
    static const std::unique_ptr<Folder> made = [] {
        auto f = std::make_unique<Folder>();
        const RunResult r = run("/usr/bin/python3", {kMaker, f->dir.file("")});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream lines(read_file(f->dir.file("placed.txt")));
        Placed p;
        while (lines >> p.name >> p.crs >> p.a[0] >> p.a[1] >> p.a[2] >> p.a[3] >> p.a[4] >> p.a[5]) {
            f->placed.push_back(p);
        }
        return f;
    }();
    return *made;
}

#define SKIP_WITHOUT_TOOLS()                                                                                  \
    do {                                                                                                      \
        SKIP_ON_WINDOWS("the Windows build has no PROJ yet");                                                 \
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
    ASSERT_EQ(f.placed.size(), 5U);
    for (const Placed &p : f.placed) {
        const std::string picture = f.dir.file(p.name + (p.name == "beside" ? ".png" : ".tif"));
        const std::string chart = f.dir.file(p.name + ".kap");
        std::vector<std::string> args = {picture, chart};
        if (p.name == "beside") {
            args.insert(args.begin(), {"--crs", p.crs});
        }
        const RunResult r = run(kChartpack, args);
        ASSERT_EQ(r.status, 0) << p.name << ": " << r.err;
        const std::string header = read_file(chart).substr(0, read_file(chart).find('\x1A'));
        EXPECT_NE(header.find(",GD=WGS84,PR=MERCATOR,"), std::string::npos) << p.name;
        std::string positions;
        std::vector<std::pair<double, double>> refs;
        int points = 0;
        for (size_t at = header.find("REF/"); at != std::string::npos; at = header.find("REF/", at + 1)) {
            int n = 0;
            double x = 0;
            double y = 0;
            double lat = 0;
            double lon = 0;
            ASSERT_EQ(std::sscanf(header.c_str() + at, "REF/%d,%lf,%lf,%lf,%lf", &n, &x, &y, &lat, &lon), 5);
            char line[128];
            std::snprintf(line, sizeof line, "%.6f %.6f\n", p.a[0] + p.a[1] * x + p.a[2] * y,
                          p.a[3] + p.a[4] * x + p.a[5] * y);
            positions += line;
            refs.emplace_back(lat, lon);
            ++points;
        }
        EXPECT_GE(points, 25) << p.name << ": a grid of 5 x 5 at least";
        write_file(f.dir.file("in.txt"), positions);
        const RunResult proj =
            run("/bin/sh", {"-c", "cs2cs -f %.9f " + p.crs + " EPSG:4326 < '" + f.dir.file("in.txt") + "'"});
        ASSERT_EQ(proj.status, 0) << proj.err;
        std::istringstream out(proj.out);
        for (const auto &[lat, lon] : refs) {
            double want_lat = 0;
            double want_lon = 0;
            double z = 0;
            ASSERT_TRUE(static_cast<bool>(out >> want_lat >> want_lon >> z)) << proj.out;
            EXPECT_NEAR(lat, want_lat, 1e-8) << p.name;
            EXPECT_NEAR(lon, want_lon, 1e-8) << p.name;
        }
        const RunResult info = run(kChartinfo, {"--json", chart});
        const size_t worst = info.out.find("\"worst_px\": ");
        ASSERT_NE(worst, std::string::npos) << info.out;
        EXPECT_LT(std::stod(info.out.substr(worst + 12)), 0.5) << p.name << ": chartinfo's corners within half a pixel";
    }
}

// A .prj beside the picture serves as --crs does; --crs wins over it.
TEST(Placed, PrjBesideTheWorldFile) {
    SKIP_WITHOUT_TOOLS();
    const Folder &f = folder();
    const TempDir dir;
    std::filesystem::copy(f.dir.file("beside.png"), dir.file("p.png"));
    std::filesystem::copy(f.dir.file("beside.pgw"), dir.file("p.pgw"));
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
    ASSERT_EQ(run(kChartpack, {"--name", "P", dir.file("p.png"), dir.file("prj.kap")}).status, 0);
    EXPECT_TRUE(read_file(dir.file("prj.kap")) == read_file(dir.file("crs.kap")));
    const RunResult over =
        run(kChartpack, {"--name", "P", "--crs", "EPSG:3395", dir.file("p.png"), dir.file("over.kap")});
    EXPECT_EQ(over.status, 0);
    EXPECT_FALSE(read_file(dir.file("over.kap")) == read_file(dir.file("crs.kap"))) << "--crs wins over the .prj";
}

struct Refusal {
    const char *name;
    std::vector<std::string> args;  // %: the folder
    std::string err;                // %: the folder
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class PlacedRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(PlacedRefusals, NothingWritten) {
    SKIP_WITHOUT_TOOLS();
    const Refusal &c = GetParam();
    const std::string dir = folder().dir.file("");
    auto fill = [&](std::string s) {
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
    const RunResult r = run(kChartpack, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fill(c.err));
    EXPECT_FALSE(file_exists(fill("%refused.kap")));
}

const std::string kNotMercator =
    " is not a north-up Mercator picture; drawing it onto Mercator is not built yet: give --bounds or a template\n";

INSTANTIATE_TEST_SUITE_P(
    Pictures, PlacedRefusals,
    testing::Values(
        Refusal{"NoGeoreference",
                {std::string(EXAMPLES_DIR) + "/example.ppm"},
                "chartpack: " + std::string(EXAMPLES_DIR) +
                    "/example.ppm does not say where it lies (no GeoTIFF tags, no world file beside it): give its "
                    "edges with --bounds NORTH,WEST,SOUTH,EAST, a world file beside it with --crs CODE, or a "
                    "template: chartpack template.kap input output.kap\n"},
        Refusal{"Geographic", {"%geographic.tif"}, "chartpack: %geographic.tif" + kNotMercator},
        Refusal{"Utm", {"%utm.tif"}, "chartpack: %utm.tif" + kNotMercator},
        Refusal{"PastEightyFive",
                {"%polar.tif"},
                "chartpack: %polar.tif: the picture reaches past 85 degrees of latitude, where Mercator's "
                "northings run away\n"},
        Refusal{"UnknownCrs",
                {"--crs", "EPSG:99999", "%beside.png"},
                "chartpack: the CRS \"EPSG:99999\" (%beside.pgw) cannot be used: PROJ knows no such CRS or no way "
                "from it to WGS84\n"},
        Refusal{"ProjectionOption",
                {"--projection", "mercator", "%web.tif"},
                "chartpack: --projection goes with --bounds only: a georeferenced picture's CRS says its "
                "projection\n"}),
    case_name<Refusal>);

}  // namespace
