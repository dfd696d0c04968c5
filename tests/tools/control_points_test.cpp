// chartpack with control points on every build: WGS84 points need no PROJ, so they place a
// picture without the module bsb-geo.so and on Windows; a file beside the picture is found
// and named; points in another datum are refused by name where there is no PROJ.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartinfo = CHARTINFO_PATH;

// A picture of 64 x 48 pixels in 4 colours, and four points at its corners, as atlas tools
// give them: a north-up Mercator picture of 0.064 x some 0.04 degrees.
std::string picture() {
    std::string rgb;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const char v = static_cast<char>((x / 16 + y / 12) % 2 == 0 ? 255 : x < 32 ? 0 : 128);
            rgb += std::string{v, v, static_cast<char>(y < 24 ? 255 : 0)};
        }
    }
    return ppm_bytes(64, 48, rgb);
}

const std::vector<std::string> kCorners = {"--gcp", "0,0,36.2,-76.3",         "--gcp", "64,0,36.2,-76.236",
                                           "--gcp", "64,48,36.16133,-76.236", "--gcp", "0,48,36.16133,-76.3"};

const std::string kMapHead = "OziExplorer Map Data File Version 2.2\r\nP\r\np.ppm\r\n1 ,Map Code,\r\n";
const std::string kMapPoints =
    "Reserved 1\r\nReserved 2\r\nMagnetic Variation,,,E\r\n"
    "Map Projection,Mercator,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n"
    "Point01,xy,    0,    0,in, deg,  36, 12.0,N,  76, 18.0,W, grid,   ,           ,           ,N\r\n"
    "Point02,xy,   64,    0,in, deg,  36, 12.0,N,  76, 14.16,W, grid,   ,           ,           ,N\r\n"
    "Point03,xy,   64,   48,in, deg,  36, 9.68,N,  76, 14.16,W, grid,   ,           ,           ,N\r\n";

TEST(ControlPoints, WgsPointsPlaceAPictureOnEveryBuild) {
    const TempDir dir;
    write_file(dir.file("p.ppm"), picture());
    std::vector<std::string> args = kCorners;
    args.insert(args.end(), {dir.file("p.ppm"), dir.file("p.kap")});
    const RunResult r = run(kChartpack, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string err = text_of(r.err);
    EXPECT_NE(err.find("4 control points, fit of order 1 (affine)"), std::string::npos) << err;
    EXPECT_NE(err.find("chartpack: RMS 0.0"), std::string::npos) << err;
    const std::string chart = read_file(dir.file("p.kap"));
    EXPECT_NE(chart.find("\r\nREF/4,0,48,36.161330000,-76.300000000\r\n"), std::string::npos);
    EXPECT_NE(chart.find("\r\nPWX/3,"), std::string::npos);
    const RunResult info = run(kChartinfo, {dir.file("p.kap")});
    EXPECT_NE(text_of(info.out).find("transform: the chart's polynomials (PWX/, PWY/)"), std::string::npos);
    EXPECT_NE(text_of(info.out).find("corner 64,48: 36.1613300, -76.2360000"), std::string::npos) << info.out;
}

TEST(ControlPoints, AFileBesideThePictureIsFoundAndNamed) {
    const TempDir dir;
    write_file(dir.file("p.ppm"), picture());
    write_file(dir.file("p.map"), kMapHead + "WGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\n" + kMapPoints);
    const RunResult r = run(kChartpack, {dir.file("p.ppm"), dir.file("p.kap")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(text_of(r.err).find("chartpack: control points from " + dir.file("p.map") + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(read_file(dir.file("p.kap")).find("\r\nREF/3,64,48,36.161333333,-76.236000000\r\n"), std::string::npos);
}

TEST(ControlPoints, RefusedBeforeAnyOutput) {
    const TempDir dir;
    write_file(dir.file("p.ppm"), picture());
    std::vector<std::string> args = kCorners;
    args.insert(args.end(), {"--gcp", "64,48,36.1,-76.2", dir.file("p.ppm"), dir.file("p.kap")});
    const RunResult r = run(kChartpack, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(r.err),
              "chartpack: the points --gcp 3 and --gcp 5 are at the same pixel, 64,48; nothing written\n");
    EXPECT_FALSE(file_exists(dir.file("p.kap")));
}

// Nine points over the picture, one of them typed wrong, the rest a tenth of a pixel off:
// refused, naming it and where the others put it, unless --max-error takes it; three points
// leave the fit nothing to check itself with.
struct Typed {
    const char *name;
    std::vector<std::string> extra;  // options
    std::vector<int> points;         // of the 3 x 3 grid, from the top-left
    std::string position5;           // --gcp 5 as typed: 36.1808,-76.268 is right
    int status;
    std::vector<std::string> said;
};

void PrintTo(const Typed &c, std::ostream *os) { *os << c.name; }

class TypingErrors : public testing::TestWithParam<Typed> {};

TEST_P(TypingErrors, AreRefusedOrWarnedOf) {
    const Typed &c = GetParam();
    const TempDir dir;
    write_file(dir.file("p.ppm"), picture());
    std::vector<std::string> args = c.extra;
    for (const int i : c.points) {
        const int row = i / 3;
        const double x = 4.0 + 28.0 * (i % 3) + 0.1 * (i % 2);
        const double y = 4.0 + 20.0 * row;
        char text[96];
        std::snprintf(text, sizeof text, "%g,%g,%.7f,%.7f", x, y, 36.2 - 0.0008 * y, -76.3 + 0.001 * x);
        args.insert(args.end(), {"--gcp", i == 4 ? "32,24," + c.position5 : std::string(text)});
    }
    args.insert(args.end(), {dir.file("p.ppm"), dir.file("p.kap")});
    const RunResult r = run(kChartpack, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string &s : c.said) {
        EXPECT_NE(text_of(r.err).find(s), std::string::npos) << s << "\n" << r.err;
    }
    EXPECT_EQ(file_exists(dir.file("p.kap")), c.status == 0);
}

const std::vector<int> kNine = {0, 1, 2, 3, 4, 5, 6, 7, 8};

INSTANTIATE_TEST_SUITE_P(
    Nine, TypingErrors,
    testing::Values(
        Typed{"ADegree",
              {},
              kNine,
              "35.1808,-76.268",
              1,
              {"from the others at --gcp 5", "--gcp 5 is 12", "its pixel 32,24 the position 36.18080",
               "a typing error?", "nothing written"}},
        Typed{"AMinute",
              {},
              kNine,
              "36.1974667,-76.268",
              1,
              {"--gcp 5 is 2", "the position 36.18080", "a typing error?"}},
        Typed{"WithinMaxError",
              {"--max-error", "5000"},
              kNine,
              "35.1808,-76.268",
              0,
              {"Warning: --gcp 5 is ", "a typing error?"}},
        Typed{
            "AboveMaxError", {"--max-error", "10"}, kNine, "36.1974667,-76.268", 1, {"a typing error?", "--max-error"}},
        Typed{"NoneToSpare", {}, {0, 2, 7}, "", 0, {"cannot check itself"}}),
    testing_support::case_name<Typed>);

// Points in another datum need PROJ: chartpack alone in a folder, without the module (on
// Windows without the proj.db beside it), refuses them, and WGS84 points still place the
// picture.
TEST(ControlPoints, OtherDatumsNeedProj) {
    const TempDir dir;
    write_file(dir.file("p.ppm"), picture());
    write_file(dir.file("nad27.map"),
               kMapHead + "NAD27 CONUS,NAD27 CONUS,   0.0000,   0.0000,NAD27 CONUS\r\n" + kMapPoints);
    const std::string bin = std::filesystem::canonical(dir.path()).string() + "/bin";
    std::filesystem::create_directory(bin);
    const std::string alone = bin + (kWindows ? "/chartpack.exe" : "/chartpack");
    std::filesystem::copy(kChartpack, alone);
    const std::string refusal = kWindows ? "chartpack: this picture needs PROJ's database proj.db"
                                         : "chartpack: this picture needs the module bsb-geo.so (PROJ and libgeotiff)";
    const RunResult refused = run(alone, {"--gcps", dir.file("nad27.map"), dir.file("p.ppm"), dir.file("n.kap")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(text_of(refused.err).substr(0, refusal.size()), refusal) << refused.err;
    EXPECT_FALSE(file_exists(dir.file("n.kap")));
    std::vector<std::string> args = kCorners;
    args.insert(args.end(), {dir.file("p.ppm"), dir.file("w.kap")});
    EXPECT_EQ(run(alone, args).status, 0);
}

}  // namespace
