// chartdump as a user runs it: arguments, files, messages and exit status.
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_support;

namespace {

// Runs the built chartdump program, mostly on tiny charts written for the purpose, and checks its
// exit status, its messages and the bytes of the image. Each test has its own TempDir, starts the
// program through run() and reads the results back from that folder, so no test depends on
// another's files. Charts that must be refused go through one parameterised test, which puts the
// real path into the expected message.
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kUsage = "Usage:\n\tchartdump input.kap output.ppm\n";

// Width 2, height 1: indices 0 and 1, palette entry 1 red and entry 2 blue.
std::string two_pixel_chart() {
    // At depth 2 a one-byte run has two bits of palette entry above five bits of length less one.
    // So 20 is entry 1 once and 40 is entry 2 once; the 01 before them is the row's number and the
    // 00 ends the row.
    return chart_bytes("BSB/NA=T,RA=2,1\nRGB/1,255,0,0\nRGB/2,0,0,255\nIFM/2\n", 2, {hex("01 20 40 00")});
}

// A PPM's world file is named as GIS programs look for it, the extension's first and last
// letters and a w, and chartpack finds it by the same rule: the chart comes back placed.
TEST(Chartdump, PpmWorldFileIsFoundBesideIt) {
    const TempDir dir;
    // Nothing on the second command line gives a position, neither a template nor --bounds, so it
    // has to come from the world file this run leaves beside e.ppm.
    const RunResult dump =
        run(kChartdump, {"--world-file", std::string(EXAMPLES_DIR) + "/example.kap", dir.file("e.ppm")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(file_exists(dir.file("e.pmw")));
    const RunResult pack = run(CHARTPACK_PATH, {dir.file("e.ppm"), dir.file("e.kap")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_NE(read_file(dir.file("e.kap")).find("from a georeferenced picture"), std::string::npos);
}

TEST(Chartdump, WrongArgumentCountsGiveUsage) {
    const TempDir dir;
    const std::string out = dir.file("out.ppm");
    // No, one and three arguments: both sides of the right count, two. The last set names a usable
    // output, so the check for no file means something there.
    for (const auto &args : std::vector<std::vector<std::string>>{{}, {"a.kap"}, {"a.kap", out, "extra"}}) {
        const RunResult r = run(kChartdump, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(out));
    }
}

TEST(Chartdump, TwoPixelExampleBytes) {
    const TempDir dir;
    write_file(dir.file("c.kap"), two_pixel_chart());
    const RunResult r = run(kChartdump, {dir.file("c.kap"), dir.file("o.ppm")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The first eleven bytes are the text "P6", "2 1" and "255" with their newlines; then come
    // red, FF 00 00, and blue, 00 00 FF.
    EXPECT_EQ(read_file(dir.file("o.ppm")), hex("50 36 0A 32 20 31 0A 32 35 35 0A FF 00 00 00 00 FF"));
}

TEST(Chartdump, No1GivesSameImage) {
    const TempDir dir;
    write_file(dir.file("c.kap"), two_pixel_chart());
    write_file(dir.file("c.No1"), shifted_no1(two_pixel_chart()));
    ASSERT_EQ(run(kChartdump, {dir.file("c.kap"), dir.file("a.ppm")}).status, 0);
    ASSERT_EQ(run(kChartdump, {dir.file("c.No1"), dir.file("b.ppm")}).status, 0);
    EXPECT_EQ(read_file(dir.file("a.ppm")), read_file(dir.file("b.ppm")));
}

TEST(Chartdump, HeightZeroGivesHeaderAlone) {
    const TempDir dir;
    write_file(dir.file("c.kap"), chart_bytes("RA=5,0\nIFM/1\n", 1, {}));
    const RunResult r = run(kChartdump, {dir.file("c.kap"), dir.file("o.ppm")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("o.ppm")), "P6\n5 0\n255\n");
}

// Row 1 ends 8 pixels early: its own pixels, then the rest of row 0.
TEST(Chartdump, ShortRowKeepsPreviousRowsRest) {
    const TempDir dir;
    // In the rows below, 69 is entry 3 with a length field of 9, so 10 pixels, and 41 is entry 2
    // with a field of 1, so 2 pixels.
    const std::string header = "RA=10,2\nRGB/1,1,1,1\nRGB/2,2,2,2\nRGB/3,3,3,3\nIFM/2\n";
    // Row 0: 10 pixels of index 2. Row 1: 2 pixels of index 1, then the end byte.
    write_file(dir.file("c.kap"), chart_bytes(header, 2, {hex("01 69 00"), hex("02 41 00")}));
    const RunResult r = run(kChartdump, {dir.file("c.kap"), dir.file("o.ppm")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: Short row for row 2 written=2 width=10\n");
    const std::string image = read_file(dir.file("o.ppm"));
    const std::string header_ppm = "P6\n10 2\n255\n";
    // Two rows of 10 pixels at 3 bytes make 60. This must be an ASSERT, since substr below throws
    // when its start lies past the end.
    ASSERT_EQ(image.size(), header_ppm.size() + 60);
    EXPECT_EQ(image.substr(header_ppm.size() + 30), std::string(6, '\2') + std::string(24, '\3'));
}

// A chart cut anywhere in its raster still gives an image of the full size.
TEST(Chartdump, TruncatedChartGivesCompleteImage) {
    const TempDir dir;
    // The height is 4 but only two rows are given, so even the longest cut lacks raster data for
    // the last two.
    const std::string chart = chart_bytes("RA=3,4\nRGB/1,9,9,9\nIFM/1\n", 1, {hex("01 02 00"), hex("02 02 00")});
    const size_t header = chart.find('\x1A') + 3;
    for (size_t cut = header; cut < chart.size(); ++cut) {
        write_file(dir.file("c.kap"), chart.substr(0, cut));
        const RunResult r = run(kChartdump, {dir.file("c.kap"), dir.file("o.ppm")});
        EXPECT_EQ(r.status, 0) << cut;
        // The header "P6\n3 4\n255\n" is 11 bytes and 3 x 4 pixels of 3 bytes are 36.
        EXPECT_EQ(read_file(dir.file("o.ppm")).size(), 11 + 36) << cut;
    }
}

// Row 0 lost: the rows whose reads fail show black, not leftover memory.
TEST(Chartdump, UnreadRowsAreBlack) {
    const TempDir dir;
    std::string chart = chart_bytes("RA=3,2\nRGB/1,9,9,9\nIFM/1\n", 1, {hex("01 42 00"), hex("02 42 00")});
    // The chart ends in 4-byte offsets: one for each of its two rows, then that of the table
    // itself. Row 0's entry is therefore 12 bytes from the end, and row 1's stays good.
    chart.replace(chart.size() - 12, 4, hex("7F FF FF F0"));  // row 0's entry points past the end
    write_file(dir.file("c.kap"), chart);
    const RunResult r = run(kChartdump, {dir.file("c.kap"), dir.file("o.ppm")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: EOF reading row -1\n");
    EXPECT_EQ(read_file(dir.file("o.ppm")), "P6\n3 2\n255\n" + std::string(9, '\0') + std::string(9, '\x09'));
}

TEST(Chartdump, UnnamedPaletteEntryIsBlack) {
    const TempDir dir;
    write_file(dir.file("c.kap"), chart_bytes("RA=2,1\nRGB/1,9,9,9\nIFM/2\n", 2, {hex("01 20 40 00")}));
    ASSERT_EQ(run(kChartdump, {dir.file("c.kap"), dir.file("o.ppm")}).status, 0);
    // The explicit length 6 keeps the zero bytes, at which a plain C string would end.
    EXPECT_EQ(read_file(dir.file("o.ppm")), "P6\n2 1\n255\n" + std::string("\x09\x09\x09\0\0\0", 6));
}

struct FailCase {
    const char *name;
    std::string chart;  // empty: no chart file at all
    std::string err;    // "%s" stands for the chart's path
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class ChartdumpFailures : public testing::TestWithParam<FailCase> {};

TEST_P(ChartdumpFailures, StatusOneAndNoOutput) {
    const FailCase &c = GetParam();
    const TempDir dir;
    const std::string chart = dir.file("c.kap");
    // With no file written the path is still passed, which is how the Missing case gets its error.
    if (!c.chart.empty()) {
        write_file(chart, c.chart);
    }
    const RunResult r = run(kChartdump, {chart, dir.file("o.ppm")});
    std::string err = c.err;
    // The folder is known only at run time, so the path is filled in here. An err without "%s",
    // such as the empty one, is compared as it stands and then demands silence.
    if (const auto at = err.find("%s"); at != std::string::npos) {
        err.replace(at, 2, chart);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(file_exists(dir.file("o.ppm")));
}

INSTANTIATE_TEST_SUITE_P(
    Charts, ChartdumpFailures,
    testing::Values(
        FailCase{"Missing", "", "%s: No such file or directory\n"}, FailCase{"HeaderOnlyEndOfText", "\x1A", ""},
        FailCase{"NoSize", chart_bytes("BSB/NA=X\nIFM/1\n", 1, {}), "%s: Could not read RA=<width>,<height>\n"},
        FailCase{"NegativeHeight", chart_bytes("RA=2,-2\nIFM/1\n", 1, {}), "%s: negative chart size in RA=2,-2\n"},
        FailCase{"DepthEight", chart_bytes("RA=2,2\nIFM/8\n", 8, {}), "%s: depth 8 from IFM tag is not 1 to 7\n"}),
    case_name<FailCase>);

TEST(Chartdump, UnopenableOutputReported) {
    const TempDir dir;
    write_file(dir.file("c.kap"), two_pixel_chart());
    const std::string out = dir.file("no/such/dir.ppm");
    const RunResult r = run(kChartdump, {dir.file("c.kap"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, out + ": No such file or directory\n");
}

TEST(Chartdump, RefusesToOverwriteItsInput) {
    const TempDir dir;
    const std::string chart = dir.file("c.kap");
    write_file(chart, two_pixel_chart());
    // The "./" makes the two paths differ as text while they name one file, so comparing the
    // strings would not be enough to refuse this.
    const RunResult r = run(kChartdump, {chart, dir.file("./c.kap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("./c.kap") + ": is the input chart; not overwriting it\n");
    EXPECT_EQ(read_file(chart), two_pixel_chart());
}

}  // namespace
