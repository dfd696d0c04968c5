// The programs in pipelines: "-" for the standard streams, help and version, and netpbm
// tools on either side.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
// RA gives width and height and must agree with the 3 by 2 pixels of small_image(), since the two
// are packed together.
const std::string kTemplate = "BSB/NA=Pipe,RA=3,2\r\nKNP/SC=1\r\n";

// Its first red value is a line feed, which must not be taken for header whitespace.
std::string small_image() { return ppm_bytes(3, 2, hex("0A 20 30 0A 20 30 FF 00 00 01 02 03 01 02 03 01 02 03")); }

// Packs the small image once through named files; the tests take this chart as the reference for
// what the standard streams must give. dir has to stay the first member: the other initialisers
// call dir.file(), and members are built in order of declaration. The constructor uses EXPECT_EQ
// because gtest's ASSERT macros return from the function and do not compile in a constructor, so a
// failed packing is recorded and the test body still runs.
struct Fixture {
    TempDir dir;
    std::string tmpl = dir.file("t.kap");
    std::string image = dir.file("i.ppm");
    std::string chart = dir.file("c.kap");
    Fixture() {
        write_file(tmpl, kTemplate);
        write_file(image, small_image());
        EXPECT_EQ(run(kChartpack, {tmpl, image, chart}).status, 0);
    }
};

TEST(Streams, ChartpackImageFromStandardInput) {
    const Fixture f;
    // The third argument of run() names the file that becomes the program's standard input.
    const RunResult r = run(kChartpack, {f.tmpl, "-", f.dir.file("s.kap")}, f.image);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir.file("s.kap")), read_file(f.chart));
}

// Standard input is spooled to a file without a name in TMPDIR: one that is missing fails,
// and the one given is left empty.
TEST(Streams, StandardInputSpooledWhereTmpdirSays) {
    SKIP_ON_WINDOWS("the system's temporary folder, from TMP or TEMP");
    const Fixture f;
    const auto spooled_in = [&f](const std::string &tmpdir, const std::string &chart) {
        // env sets TMPDIR for the child alone, so the test's own environment and later runs keep
        // theirs.
        return run("/usr/bin/env", {"TMPDIR=" + tmpdir, kChartpack, f.tmpl, "-", chart}, f.image);
    };
    const RunResult missing = spooled_in(f.dir.file("missing"), f.dir.file("m.kap"));
    // The folder must exist before the second run, while "missing" is never created.
    std::filesystem::create_directory(fs_path(f.dir.file("tmp")));
    const RunResult given = spooled_in(f.dir.file("tmp"), f.dir.file("s.kap"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tmpfile(): No such file or directory\n");
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(read_file(f.dir.file("s.kap")), read_file(f.chart));
    EXPECT_TRUE(std::filesystem::is_empty(fs_path(f.dir.file("tmp"))));
}

TEST(Streams, ChartpackChartToStandardOutput) {
    const Fixture f;
    const RunResult r = run(kChartpack, {f.tmpl, f.image, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A chart ends in a table of the byte offsets of its rows, so equality with the chart written
    // to a file checks those offsets too.
    EXPECT_EQ(r.out, read_file(f.chart)) << "row offsets count the bytes written";
}

TEST(Streams, ChartpackMessagesAsForFiles) {
    const Fixture f;
    std::string short_image = small_image();
    // The header still claims 3 by 2, but 17 of the 18 raster bytes remain. The last pixel, (2,1),
    // keeps its red and green and lacks its blue, and it is the one the message must name.
    short_image.pop_back();
    write_file(f.dir.file("short.ppm"), short_image);
    const RunResult r = run(kChartpack, {f.tmpl, "-", "-"}, f.dir.file("short.ppm"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read pixel (2,1) from PPM file\n");
    EXPECT_EQ(r.out, "");
}

TEST(Streams, ChartpackRefusesTemplateFromStandardInput) {
    const Fixture f;
    // Standard input holds a valid template here, so the refusal comes from the "-" and not from
    // the contents.
    const RunResult r = run(kChartpack, {"-", f.image, f.dir.file("o.kap")}, f.tmpl);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The template cannot be standard input: give a chart or header file\n");
    EXPECT_FALSE(file_exists(f.dir.file("o.kap")));
}

TEST(Streams, ChartdumpBothWays) {
    const Fixture f;
    ASSERT_EQ(run(kChartdump, {f.chart, f.dir.file("a.ppm")}).status, 0);
    const std::string image = read_file(f.dir.file("a.ppm"));
    // The image has only three colours, so the palette holds them exactly and the dump must repeat
    // the input byte for byte, header included.
    EXPECT_EQ(image, small_image());
    const RunResult out = run(kChartdump, {f.chart, "-"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, image);
    const RunResult in = run(kChartdump, {"-", "-"}, f.chart);
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.out, image);
}

// The ".NO1" shift follows the file name: standard input has none.
TEST(Streams, ChartdumpStandardInputIsNeverShifted) {
    const Fixture f;
    write_file(f.dir.file("c.NO1"), shifted_no1(read_file(f.chart)));
    // The program receives the shifted bytes without the name they are stored under, so it takes
    // them as they stand and must fail.
    const RunResult r = run(kChartdump, {"-", "-"}, f.dir.file("c.NO1"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST(Streams, HelpAndVersion) {
    for (const auto &[program, name] :
         std::vector<std::pair<std::string, std::string>>{{kChartpack, "chartpack"}, {kChartdump, "chartdump"}}) {
        for (const char *flag : {"--help", "-h"}) {
            const RunResult r = run(program, {flag});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            // rfind() with position 0 can match only at the very start, so this tests for a
            // prefix.
            EXPECT_EQ(text_of(r.out).rfind("Usage:\n\t" + name + " ", 0), 0U) << r.out;
        }
        const RunResult v = run(program, {"--version"});
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(text_of(v.out), name + " " + BSB_VERSION + "\n");
        // --help anywhere before "--" is help, whatever else the line holds.
        const RunResult extra = run(program, {"x", "y", "--help", "z"});
        EXPECT_EQ(extra.status, 0);
        EXPECT_EQ(text_of(extra.out).rfind("Usage:\n\t" + name + " ", 0), 0U) << extra.out;
    }
}

// Line feeds, carriage returns and 0x1A (which ends text on Windows) in the image and in the
// chart: "-" in and out carries them untouched, as files do.
TEST(Streams, BinaryPipes) {
    const TempDir dir;
    std::string raster;
    for (int i = 0; i < 40 * 12; ++i) {
        const char bytes[] = {'\x0A', '\x0D', '\x1A', '\x0D', '\x0A', '\x1A', '\x00'};
        // The three indices advance at different speeds, so the bytes meet in many orders: i = 7
        // gives 0A 1A 0D. With four distinct values a channel there are at most 64 colours, within
        // the format's 128. The braced list also appends the zero byte, which a C string would end
        // at.
        raster += {bytes[i % 7], bytes[(i / 3) % 7], bytes[(i / 5) % 7]};
    }
    const std::string image = ppm_bytes(40, 12, raster);
    write_file(dir.file("i.ppm"), image);
    write_file(dir.file("t.kap"), "BSB/NA=Bytes,RA=40,12\r\n");
    ASSERT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")}).status, 0);
    const std::string chart = read_file(dir.file("c.kap"));
    // The header's own lines end in line feeds, so the search starts at the 0x1A that closes the
    // header. Without a line feed beyond it, the comparisons below would prove less.
    ASSERT_NE(chart.find('\x0A', chart.find('\x1A')), std::string::npos) << "line feeds in the rows";
    const RunResult pack = run(kChartpack, {dir.file("t.kap"), "-", "-"}, dir.file("i.ppm"));
    EXPECT_EQ(pack.status, 0) << pack.err;
    EXPECT_TRUE(pack.out == chart);
    const RunResult dump = run(kChartdump, {"-", "-"}, dir.file("c.kap"));
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_TRUE(dump.out == image);
}

// File names are UTF-8 on every system: Greek, Cyrillic and Japanese in each position.
TEST(Streams, NonAsciiNames) {
    const TempDir dir;
    const std::string tmpl = dir.file("\u03c7\u03ac\u03c1\u03c4\u03b7\u03c2.kap");  // Greek
    const std::string image = dir.file("\u043a\u0430\u0440\u0442\u0430.ppm");       // Cyrillic
    const std::string chart = dir.file("\u6d77\u56f3.kap");                         // Japanese
    // The space also checks that a name reaches the program as one argument.
    const std::string back = dir.file("\u6d77\u56f3 \u03c7.ppm");
    write_file(tmpl, kTemplate);
    write_file(image, small_image());
    const RunResult pack = run(kChartpack, {tmpl, image, chart});
    EXPECT_EQ(pack.status, 0) << pack.err;
    const RunResult dump = run(kChartdump, {chart, back});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(read_file(back), small_image());
    const RunResult missing = run(kChartdump, {dir.file("\u6d77.kap"), back});
    EXPECT_EQ(missing.err, dir.file("\u6d77.kap") + ": No such file or directory\n") << "named as given";
}

bool have_netpbm() { return std::system("command -v pnmtopng pngtopnm pnmquant ppmtoppm >/dev/null 2>&1") == 0; }

// A PNG of several hundred colours, reduced to 100 by pnmquant, piped through both programs
// and back to PNG: the pixels come back exactly.
TEST(Streams, NetpbmPipeline) {
    SKIP_ON_WINDOWS("netpbm and a Unix shell");
    if (!have_netpbm()) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    const TempDir dir;
    std::string raster;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            // x * 4 reaches 236 and y * 6 reaches 234, so neither wraps and no two pixels share a
            // colour: 2400 in all, far above the 128 a chart can hold, until pnmquant reduces
            // them.
            raster += static_cast<char>(x * 4);
            raster += static_cast<char>(y * 6);
            raster += static_cast<char>((x / 8 + y / 5) % 2 == 0 ? 40 : 200);
        }
    }
    write_file(dir.file("photo.ppm"), ppm_bytes(60, 40, raster));
    write_file(dir.file("t.kap"), "BSB/NA=Photo,RA=60,40\r\n");
    const std::string &d = dir.path();
    // pnmquant loses colours, so the result is compared with its output, which tee saves as q.ppm
    // on the way into chartpack, and not with the photo. ppmtoppm rewrites that copy so that both
    // sides of the comparison come from a netpbm tool.
    const std::string pipeline = "pnmtopng " + d + "/photo.ppm > " + d + "/photo.png && pngtopnm " + d +
                                 "/photo.png | pnmquant 100 2>/dev/null | tee " + d + "/q.ppm | " + kChartpack + " " +
                                 d + "/t.kap - - | " + kChartdump + " - - | pnmtopng > " + d +
                                 "/back.png && pngtopnm " + d + "/back.png > " + d + "/back.ppm && ppmtoppm < " + d +
                                 "/q.ppm > " + d + "/q6.ppm";
    // Without pipefail a pipeline has the status of its last command, and a failing chartpack or
    // chartdump could go unseen behind pnmtopng.
    const RunResult r = run("/bin/bash", {"-o", "pipefail", "-c", pipeline});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("back.ppm")) == read_file(dir.file("q6.ppm")));
    // The raster alone is 60 * 40 * 3 = 7200 bytes, so a larger file has room for a header as
    // well, and two empty files cannot pass as equal.
    EXPECT_GT(read_file(dir.file("q6.ppm")).size(), 7200U);
}

}  // namespace
