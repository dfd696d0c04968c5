// Charts as users make them from published ones: edited and packed again with the chart as
// its own template, dumped in another light, images of any maximum sample value, ".NO1"
// outputs.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kExample = std::string(EXAMPLES_DIR) + "/example.kap";
const std::string kOptionsUsage =
    "Usage:\n\tchartdump [--palette TAG] [--format png|ppm|tiff] [--threads N] [--world-file] [--map]\n"
    "\t          [--warp] [--gcps] input.kap output.png|ppm|tif\n";

// The example chart carries every alternate palette. Dumped, packed again with itself as
// the template, the new chart shows the same image in each palette, though chartpack
// numbers the colours afresh.
TEST(RealCharts, EveryPaletteSurvivesDumpAndPack) {
    const TempDir dir;
    const std::string image = dir.file("e.ppm");
    const std::string repacked = dir.file("re.kap");
    ASSERT_EQ(run(kChartdump, {kExample, image}).status, 0);
    // a correction: another colour of the chart's palette painted over a corner
    std::string pixels = read_file(image);
    const size_t raster = pixels.size() - size_t{240} * 180 * 3;
    for (size_t i = 0; i < 30; ++i) {
        pixels.replace(raster + i * 3, 3, pixels.substr(pixels.size() - 3));
    }
    write_file(image, pixels);
    const RunResult pack = run(kChartpack, {kExample, image, repacked});
    ASSERT_EQ(pack.status, 0);
    EXPECT_EQ(pack.err, "");
    for (const char *tag : {"RGB", "DAY", "DSK", "NGT", "NGR", "GRY", "PRC", "PRG"}) {
        const RunResult before = run(kChartdump, {"--palette", tag, kExample, "-"});
        const RunResult after = run(kChartdump, {"--palette", tag, repacked, "-"});
        ASSERT_EQ(before.status, 0) << tag << before.err;
        ASSERT_EQ(after.status, 0) << tag << after.err;
        const size_t corner = raster + size_t{30} * 3;
        EXPECT_TRUE(before.out.substr(corner) == after.out.substr(corner)) << tag;
        EXPECT_TRUE(before.out.substr(0, raster) == after.out.substr(0, raster)) << tag;
    }
    EXPECT_TRUE(run(kChartdump, {"--palette", "RGB", kExample, "-"}).out == run(kChartdump, {kExample, "-"}).out);
}

TEST(RealCharts, PaletteOptionInAnyCase) {
    const RunResult upper = run(kChartdump, {"--palette", "NGT", kExample, "-"});
    const RunResult lower = run(kChartdump, {"--palette", "ngt", kExample, "-"});
    EXPECT_EQ(upper.status, 0);
    EXPECT_TRUE(upper.out == lower.out);
    EXPECT_FALSE(upper.out == run(kChartdump, {kExample, "-"}).out);
}

TEST(RealCharts, PaletteOptionErrors) {
    const TempDir dir;
    const std::string out = dir.file("o.ppm");
    write_file(dir.file("plain.kap"), chart_bytes("BSB/RA=1,1\nRGB/1,1,2,3\nNGT/1,0,0,0\n", 1, {hex("01 00")}));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case &c : {
             Case{{"--palette", "DSK", dir.file("plain.kap"), out},
                  dir.file("plain.kap") + ": no DSK palette in the chart; it has RGB, NGT\n"},
             Case{{"--palette", "NGT", kExample}, kOptionsUsage},
             Case{{"--palette"}, "chartdump: --palette needs a value; see chartdump --help\n"},
             Case{{"--palette", "NGT", kExample, out, "x"}, kOptionsUsage},
         }) {
        const RunResult r = run(kChartdump, c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(out));
    }
}

// An image of maximum sample value m has its samples scaled to 0..255 as pnmdepth 255 does:
// the chart's palette is the scaled one and chartdump gives pnmdepth's image.
TEST(RealCharts, SamplesScaledFromTheImagesMaximum) {
    SKIP_ON_WINDOWS("netpbm's pnmdepth and a Unix shell");
    if (std::system("command -v pnmdepth >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    for (const int max : {1, 15, 100}) {
        const TempDir dir;
        std::string raster;
        for (int i = 0; i < 24; ++i) {
            raster += static_cast<char>(i % (max + 1));
            raster += static_cast<char>((i * 7) % (max + 1));
            raster += static_cast<char>(max - i % (max + 1));
        }
        write_file(dir.file("i.ppm"), "P6\n6 4\n" + std::to_string(max) + "\n" + raster);
        write_file(dir.file("t.kap"), "BSB/NA=S,RA=6,4\n");
        ASSERT_EQ(run("/bin/sh", {"-c", "pnmdepth 255 " + dir.file("i.ppm") + " > " + dir.file("deep.ppm")}).status, 0);
        ASSERT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")}).status, 0);
        const RunResult dump = run(kChartdump, {dir.file("c.kap"), "-"});
        ASSERT_EQ(dump.status, 0);
        EXPECT_TRUE(dump.out == read_file(dir.file("deep.ppm"))) << "maximum " << max;
    }
}

TEST(RealCharts, SampleAboveTheMaximum) {
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=S,RA=3,2\n");
    struct Case {
        std::string raster;
        std::string err;
    };
    const std::string ok(3, '\x05');
    for (const Case &c : {
             Case{ok + ok + ok + ok + std::string("\x05\x10\x05", 3) + ok,
                  "Pixel (1,1) has a sample above the PPM file's maximum value 15\n"},
             // the raster's end comes later: the sample is named first
             Case{std::string("\x10\x00\x00", 3), "Pixel (0,0) has a sample above the PPM file's maximum value 15\n"},
             Case{ok + ok, "Can't read pixel (2,0) from PPM file\n"},
         }) {
        write_file(dir.file("i.ppm"), "P6\n3 2\n15\n" + c.raster);
        const RunResult r = run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(dir.file("c.kap")));
    }
}

// chartpack shifts a chart named ".NO1" as chartdump undoes it, by the same name test.
TEST(RealCharts, No1OutputByName) {
    const TempDir dir;
    const std::string image = dir.file("e.ppm");
    ASSERT_EQ(run(kChartdump, {kExample, image}).status, 0);
    const std::string plain = read_file(kExample);
    // a name with a backslash after ".NO1": on Windows the backslash separates folders
    for (const char *name : kWindows ? std::vector<const char *>{"c.NO1", "c.no1"}
                                     : std::vector<const char *>{"c.NO1", "c.no1", "c.NO1\\x"}) {
        const std::string chart = dir.file(name);
        const RunResult pack = run(kChartpack, {kExample, image, chart});
        ASSERT_EQ(pack.status, 0) << name << pack.err;
        const bool shifted = std::string(name).find('\\') == std::string::npos;
        EXPECT_TRUE(read_file(chart) == (shifted ? shifted_no1(plain) : plain)) << name;
        const RunResult dump = run(kChartdump, {chart, "-"});
        EXPECT_EQ(dump.status, 0) << name;
        EXPECT_TRUE(dump.out == read_file(image)) << name;
    }
    const RunResult to_stdout = run(kChartpack, {kExample, image, "-"});
    EXPECT_TRUE(to_stdout.out == plain) << "standard output stays plain";
}

}  // namespace
