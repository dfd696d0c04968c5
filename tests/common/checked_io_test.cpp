// Nothing lost and no failure reported as success: writes to a full device, inputs that
// are directories or pipes.
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kFull = "/dev/full";
const std::string kNoSpace = ": No space left on device\n";

// Rows of alternating colours, so that the chart is large enough to fill a stream buffer.
std::string striped_image(int width, int height) {
    std::string raster;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            raster += (x + y) % 2 == 0 ? std::string("\x10\x20\x30", 3) : std::string("\xF0\xE0\xD0", 3);
        }
    }
    return ppm_bytes(width, height, raster);
}

// A template for each chart of the given size, the image and the chart.
struct Charts {
    TempDir dir;
    std::string tmpl = dir.file("t.kap");
    [[nodiscard]] std::pair<std::string, std::string> make(const std::string &name, int width, int height) const {
        const std::string image = dir.file(name + ".ppm");
        const std::string chart = dir.file(name + ".kap");
        write_file(tmpl, "BSB/NA=Full,RA=" + std::to_string(width) + "," + std::to_string(height) + "\r\n");
        write_file(image, striped_image(width, height));
        EXPECT_EQ(run(kChartpack, {tmpl, image, chart}).status, 0);
        return {chart, image};
    }
};

struct FullCase {
    const char *name;
    int width;
    int height;
};

void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class FullDevice : public testing::TestWithParam<FullCase> {};

// Each way a write can fail: a row that overflows the stream's buffer, the index table, or
// only the close at the end. One message, status 1, named output and standard output alike.
TEST_P(FullDevice, BothProgramsReportOnce) {
    SKIP_ON_WINDOWS("no full device like /dev/full");
    const FullCase &c = GetParam();
    const Charts charts;
    const auto [chart, image] = charts.make("c", c.width, c.height);
    struct Run {
        std::string program;
        std::vector<std::string> args;
        std::string label;
    };
    for (const Run &r : {Run{kChartpack, {charts.tmpl, image, kFull}, kFull},
                         Run{kChartpack, {charts.tmpl, image, "-"}, "standard output"},
                         Run{kChartdump, {chart, kFull}, kFull}, Run{kChartdump, {chart, "-"}, "standard output"}}) {
        const RunResult result = run(r.program, r.args, "", kFull);
        EXPECT_EQ(result.status, 1) << r.program << " " << r.args.back();
        EXPECT_EQ(result.err, r.label + kNoSpace) << r.program << " " << r.args.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, FullDevice,
                         testing::Values(FullCase{"RowsOverflowTheBuffer", 3000, 20},
                                         // header and rows fit a 4096-byte buffer, the index table does not
                                         FullCase{"IndexTableOverflowsTheBuffer", 1, 800},
                                         FullCase{"OnlyTheCloseFails", 2, 2}),
                         case_name<FullCase>);

TEST(FullDevice, HelpAndVersion) {
    SKIP_ON_WINDOWS("no full device like /dev/full");
    for (const std::string &program : {kChartpack, kChartdump}) {
        for (const char *flag : {"--help", "-h", "--version"}) {
            const RunResult r = run(program, {flag}, "", kFull);
            EXPECT_EQ(r.status, 1) << program << " " << flag;
            EXPECT_EQ(r.err, "standard output" + kNoSpace) << program << " " << flag;
        }
    }
}

TEST(Inputs, DirectoryInEachPosition) {
    const Charts charts;
    const auto [chart, image] = charts.make("c", 4, 3);
    const std::string folder = charts.dir.file("folder");
    ASSERT_TRUE(std::filesystem::create_directory(fs_path(folder)));
    const std::string out = charts.dir.file("out");
    for (const auto &[program, args] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{kChartdump, {folder, out}},
                                                                       {kChartpack, {folder, image, out}},
                                                                       {kChartpack, {charts.tmpl, folder, out}}}) {
        const RunResult r = run(program, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, folder + ": Is a directory\n");
        EXPECT_FALSE(file_exists(out));
    }
}

// A pipe cannot be sought: it is read whole first, and converts as the file does.
TEST(Inputs, PipeInEachPosition) {
    SKIP_ON_WINDOWS("no shell with process substitution; Streams.BinaryPipes pipes through the standard streams");
    const Charts charts;
    const auto [chart, image] = charts.make("c", 40, 30);
    const std::string &d = charts.dir.path();
    const std::string dumped = d + "/dumped.ppm";
    ASSERT_EQ(run(kChartdump, {chart, dumped}).status, 0);
    struct Case {
        std::string command;
        std::string output;
        std::string expected;
    };
    for (const Case &c :
         {Case{kChartdump + " <(cat " + chart + ") " + d + "/a.ppm", d + "/a.ppm", dumped},
          Case{kChartpack + " " + charts.tmpl + " <(cat " + image + ") " + d + "/b.kap", d + "/b.kap", chart},
          Case{kChartpack + " <(cat " + charts.tmpl + ") " + image + " " + d + "/c.kap", d + "/c.kap", chart}}) {
        const RunResult r = run("/bin/bash", {"-c", c.command});
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.command;
        EXPECT_TRUE(read_file(c.output) == read_file(c.expected)) << c.command;
    }
}

}  // namespace
