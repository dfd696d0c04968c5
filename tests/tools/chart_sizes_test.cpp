// A chart's size from its header is checked before anything is sized by it: a size the file
// cannot hold, or digits beyond 32 bits, is refused at once under the chart's path by every
// program, also under an address-space limit that the size would break.
#include "support/support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartinfo = CHARTINFO_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kChartfix = CHARTFIX_PATH;
const std::string kCharttiles = CHARTTILES_PATH;

constexpr const char *kMemoryLimit = "1500000";  // kB of address space

// Runs a program under the address-space limit, by the shell's ulimit; under the sanitizer,
// which cannot start under one, without it.
RunResult run_limited(const std::string &program, const std::vector<std::string> &args) {
    std::string command =
        kSanitized ? "exec '" + program + "'" : "ulimit -v " + std::string(kMemoryLimit) + " && exec '" + program + "'";
    for (const std::string &a : args) {
        command += " '" + a + "'";
    }
    return run("/bin/sh", {"-c", command});
}

struct SizeCase {
    std::string name;
    std::string ra;     // the header's size field
    std::string cause;  // after "PATH: "; %n stands for the file's size
};

// Two rows of two pixels: the records are real, the header's size is not.
std::string chart_with(const std::string &ra) {
    return chart_bytes("BSB/NA=Sized," + ra + "\nKNP/SC=1000,PR=MERCATOR,GD=WGS84\nRGB/1,0,0,0\nIFM/1\n", 1,
                       {hex("01 01 00"), hex("02 01 00")});
}

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class ChartSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(ChartSizes, RefusedUnderThePathByEveryProgram) {
    SKIP_ON_WINDOWS("the address-space limit is set by a Unix shell");
    const SizeCase &c = GetParam();
    const TempDir dir;
    const std::string chart = dir.file("c.kap");
    const std::string bytes = chart_with(c.ra);
    write_file(chart, bytes);
    std::string cause = c.cause;
    if (const size_t at = cause.find("%n"); at != std::string::npos) {
        cause.replace(at, 2, std::to_string(bytes.size()));
    }
    const struct {
        const std::string &program;
        std::vector<std::string> args;
        std::string output;
    } programs[] = {
        {kChartinfo, {chart}, ""},
        {kChartinfo, {"--json", chart}, ""},
        {kChartdump, {chart, dir.file("o.ppm")}, dir.file("o.ppm")},
        {kChartfix, {chart, dir.file("f.kap")}, dir.file("f.kap")},
        {kCharttiles, {"--quiet", chart, dir.file("t.mbtiles")}, dir.file("t.mbtiles")},
    };
    for (const auto &p : programs) {
        const RunResult r = run_limited(p.program, p.args);
        EXPECT_EQ(r.status, 1) << p.program;
        EXPECT_EQ(r.err, chart + ": " + cause + "\n") << p.program;
        EXPECT_EQ(r.out, "") << p.program;
        if (!p.output.empty()) {
            EXPECT_FALSE(file_exists(p.output)) << p.program;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ChartSizes,
    testing::Values(SizeCase{"RowsBeyondTheFile", "RA=1589,200000000",
                             "RA=1589,200000000: 200000000 rows, more than the file's %n bytes"},
                    SizeCase{"WidestRowsBeyondTheFile", "RA=2147483647,2164",
                             "RA=2147483647,2164: 2164 rows, more than the file's %n bytes"},
                    SizeCase{"OneRowTooMany", "RA=2,94", "RA=2,94: 94 rows, more than the file's %n bytes"},
                    SizeCase{"WidthOfTwentyDigits", "RA=12345678901234567890,2",
                             "RA=12345678901234567890,2: a size beyond 2147483647"},
                    SizeCase{"HeightPastInt", "RA=0,0,2,2147483648", "RA=0,0,2,2147483648: a size beyond 2147483647"}),
    case_name<SizeCase>);

// The widest chart there can be, its one row a single run: a few bytes, and sound. chartinfo
// and chartfix read it in no memory of its width; chartdump, which must hold a row of it,
// says so under the chart's path.
TEST(ChartSizes, WidestRowReadWithoutHoldingIt) {
    SKIP_ON_WINDOWS("the address-space limit is set by a Unix shell");
    if (kSanitized) {
        GTEST_SKIP()
            << "the sanitizer reserves terabytes of shadow memory: it cannot start under an address-space limit";
    }
    const TempDir dir;
    const std::string chart = dir.file("wide.kap");
    // 2147483647 pixels of index 0: colour value 1, run count 0x7FFFFFFE
    const std::string bytes =
        chart_bytes("BSB/NA=Wide,RA=2147483647,1\nRGB/1,0,0,0\nIFM/1\n", 1, {hex("01 C7 FF FF FF 7E 00")});
    write_file(chart, bytes);
    const RunResult info = run_limited(kChartinfo, {chart});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("rows whole: 1\n"), std::string::npos) << info.out;
    const RunResult fix = run_limited(kChartfix, {chart, dir.file("f.kap")});
    EXPECT_EQ(fix.status, 0) << fix.err;
    EXPECT_TRUE(read_file(dir.file("f.kap")) == bytes);
    const RunResult dump = run_limited(kChartdump, {chart, dir.file("o.ppm")});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.err, chart + ": cannot allocate 8589934589 bytes for the chart's rows\n");
    EXPECT_FALSE(file_exists(dir.file("o.ppm")));
}

}  // namespace
