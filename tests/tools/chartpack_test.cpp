// chartpack as a user runs it, and the round trips between chartpack and chartdump.
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Packs small images into charts with chartpack, checks status, messages and output bytes, and
// feeds charts to chartdump to show that the pixels survive. Tests usually go through Files, which
// writes a template and an image, and Files::pack, which runs the program on them. Round trips use
// expect_round_trip, which compares the dumped PPM with the one that was packed. Refused requests
// must create no output and must leave a file already under that name as it was. Images are built
// from colour numbers by ppm_of, so a test can set how many colours occur without writing out
// triples.
const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kUsage = "Usage:\n\tchartpack template.kap input.ppm output.kap\n";
const std::string kTemplate = "VER/3.0\r\nBSB/NA=Test,NU=1\r\n    RA=2,1,DU=254\r\nKNP/SC=1000,DX=1.0,DY=1.0\r\n";

std::string rgb(int r, int g, int b) { return {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)}; }

// An image whose pixel i has colour number colours[i], each a distinct RGB triple.
std::string ppm_of(int width, int height, const std::vector<int> &colours) {
    std::string raster;
    for (const int c : colours) {
        // The low byte becomes red, the next green, and blue is fixed, so numbers below 65536 give
        // distinct triples: 2999 becomes 183,11,7.
        raster += rgb(c & 0xFF, (c >> 8) & 0xFF, 7);
    }
    return ppm_bytes(width, height, raster);
}

// Input files and output paths for one test. dir is declared first because the initialisers below
// it call dir.file, and members are initialised in declaration order. The constructor writes
// nothing to out, so file_exists(out) tells whether chartpack created it.
struct Files {
    TempDir dir;
    std::string tmpl = dir.file("t.kap");
    std::string image = dir.file("i.ppm");
    std::string out = dir.file("o.kap");
    std::string back = dir.file("b.ppm");
    Files(const std::string &tmpl_bytes, const std::string &image_bytes) {
        write_file(tmpl, tmpl_bytes);
        write_file(image, image_bytes);
    }
    [[nodiscard]] RunResult pack() const { return run(kChartpack, {tmpl, image, out}); }
};

TEST(Chartpack, WrongArgumentCountsGiveUsage) {
    const Files f(kTemplate, ppm_of(1, 1, {0}));
    for (const auto &args :
         std::vector<std::vector<std::string>>{{}, {f.tmpl}, {f.tmpl, f.image, f.out, f.dir.file("x")}}) {
        const RunResult r = run(kChartpack, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_FALSE(file_exists(f.out));
    }
}

struct Refusal {
    std::string name;
    std::vector<std::string> args;  // T: the template, I: the picture, O: the output
    std::string message;
};

// The table of refusals that the Python module's tests read too: one check of a request.
std::vector<Refusal> pack_refusals() {
    std::istringstream table(read_file(std::string(EXAMPLES_DIR) + "/../tests/tools/pack_refusals.txt"));
    std::vector<Refusal> refusals;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // A row is name, tab, arguments, tab, message, and needs both tabs. Arguments are split at
        // white space, so none can contain a space; the message is the rest of the line and may.
        const size_t tab = line.find('\t');
        const size_t second = line.find('\t', tab + 1);
        Refusal r{line.substr(0, tab), {}, line.substr(second + 1)};
        std::istringstream words(line.substr(tab + 1, second - tab - 1));
        for (std::string word; words >> word;) {
            r.args.push_back(word);
        }
        refusals.push_back(r);
    }
    return refusals;
}

TEST(Chartpack, RefusesRequestsAsTheModuleDoes) {
    const Files f(kTemplate, ppm_of(2, 1, {0, 1}));
    const std::vector<Refusal> refusals = pack_refusals();
    // An empty table would let the loop below pass without checking anything, so a minimum number
    // of cases is required.
    ASSERT_GE(refusals.size(), 20U);
    for (const Refusal &c : refusals) {
        std::vector<std::string> args;
        for (const std::string &a : c.args) {
            args.push_back(a == "T" ? f.tmpl : a == "I" ? f.image : a == "O" ? f.out : a);
        }
        const RunResult r = run(kChartpack, args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.message + "\n") << c.name;
        EXPECT_FALSE(file_exists(f.out)) << c.name;
    }
}

TEST(Chartpack, ExactChartBytes) {
    // The template ends in its own palette, depth and end-of-text byte. The expected chart drops
    // them and has new ones made from the image.
    const Files f(kTemplate + "RGB/1,9,9,9\r\nIFM/1\r\n\x1A", ppm_bytes(2, 1, rgb(255, 0, 0) + rgb(0, 0, 255)));
    const RunResult r = f.pack();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected = kTemplate + "IFM/2\r\nRGB/1,255,0,0\r\nRGB/2,0,0,255\r\n" + hex("1A 00 02");
    // Row 0 starts at offset 113 and the row table at 117. The table entry and the pointer after
    // it take 4 bytes each, high byte first, so three zero bytes and one char are enough while the
    // offsets stay under 128.
    const auto first_row = static_cast<char>(expected.size());
    expected += hex("01 20 40 00");
    const auto table = static_cast<char>(expected.size());
    expected += std::string("\0\0\0", 3) + first_row + std::string("\0\0\0", 3) + table;
    ASSERT_LT(expected.size(), 128U);
    EXPECT_EQ(read_file(f.out), expected);
}

TEST(Chartpack, EmptyImageGivesIndexPointerAlone) {
    const Files f("BSB/NA=E\nRA=3,0\n", ppm_bytes(3, 0, ""));
    ASSERT_EQ(f.pack().status, 0);
    const std::string head = "BSB/NA=E\nRA=3,0\nIFM/0\r\n" + hex("1A 00 00");
    // With no rows the table has no entries, and the final pointer gives its own offset, 26 here.
    EXPECT_EQ(read_file(f.out), head + std::string("\0\0\0", 3) + static_cast<char>(head.size()));
}

TEST(Chartpack, DepthAndPaletteFromColourCount) {
    // The depth is the smallest that fits the count with index 0 left out: 1 colour fits in 1 bit,
    // 2 need 2 bits, and 127 fill 7.
    for (const auto &[count, depth] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {127, 7}}) {
        std::vector<int> colours(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            colours[static_cast<size_t>(i)] = i;
        }
        const std::string size_line = "BSB/NA=C,RA=" + std::to_string(count) + ",1\n";
        const Files f(size_line, ppm_of(count, 1, colours));
        ASSERT_EQ(f.pack().status, 0);
        const std::string chart = read_file(f.out);
        const std::string ifm = "IFM/" + std::to_string(depth) + "\r\n";
        EXPECT_NE(chart.find(size_line + ifm + "RGB/1,0,0,7\r\n"), std::string::npos) << count;
        const std::string last = "RGB/" + std::to_string(count) + "," + std::to_string((count - 1) & 0xFF) + ",0,7\r\n";
        const auto at = chart.find(last + "\x1A");
        ASSERT_NE(at, std::string::npos) << count;
        EXPECT_EQ(chart[at + last.size() + 2], static_cast<char>(depth));
    }
}

// A template of another size: the chart says the image's size, with a warning, and reads
// back as the image.
TEST(Chartpack, HeaderSizeIsTheImages) {
    const std::string image = ppm_of(3, 2, {0, 1, 0, 1, 1, 1});
    const Files f(kTemplate, image);
    const RunResult r = f.pack();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: header size set to the image's, RA=3,2; check the template's REF/ points\n");
    std::string header = kTemplate;
    header.replace(header.find("RA=2,1"), 6, "RA=3,2");
    EXPECT_EQ(read_file(f.out).rfind(header, 0), 0U);
    const RunResult dump = run(kChartdump, {f.out, f.back});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, "");
    EXPECT_EQ(read_file(f.back), image);
}

struct FailCase {
    const char *name;
    std::string image;  // empty: no image file
    std::string err;    // "%s" stands for the image path
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class ImageFailures : public testing::TestWithParam<FailCase> {};

TEST_P(ImageFailures, StatusOneAndNoOutput) {
    const FailCase &c = GetParam();
    const Files f(kTemplate, c.image);
    if (c.image.empty()) {
        // Files has already written an empty image, which must go for the run to meet a missing
        // file.
        std::filesystem::remove(f.image);
    }
    const RunResult r = f.pack();
    std::string err = c.err;
    if (const auto at = err.find("%s"); at != std::string::npos) {
        err.replace(at, 2, f.image);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(file_exists(f.out));
}

std::vector<int> distinct(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[static_cast<size_t>(i)] = i;
    }
    return v;
}

std::string short_by_one() {
    std::string image = ppm_of(3, 2, distinct(6));
    image.pop_back();
    return image;
}

const std::string kColorsHint =
    "Or let chartpack choose them: chartpack --colors 127 template.kap input.ppm output.kap\n";
const std::string kTooMany = "Try reducing the colors.\n\tE.g.\n\tconvert -colors 128 ...\n" + kColorsHint;

// The count in the message stops growing at 257: 200 colours are reported in full, 3000 are not.
// Exactly 128 has a text of its own, with a limit of 127, so it does not use kTooMany. The two
// huge widths lie on either side of the width limit: 2147483639 passes it and fails at the first
// pixel, as there is no raster, and 2147483640 is refused for its width.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageFailures,
    testing::Values(FailCase{"Missing", "", "%s: No such file or directory\n"},
                    FailCase{"RasterOneByteShort", short_by_one(), "Can't read pixel (2,1) from PPM file\n"},
                    FailCase{"TwoHundredColours", ppm_of(200, 1, distinct(200)),
                             "Too many colors for BSB format (200 > 128 max.)\n" + kTooMany},
                    FailCase{"ThousandsOfColours", ppm_of(3000, 1, distinct(3000)),
                             "Too many colors for BSB format (257 > 128 max.)\n" + kTooMany},
                    FailCase{"Exactly128Colours", ppm_of(128, 1, distinct(128)),
                             "Too many colors for BSB format (128 > 127 max.)\n"
                             "Try reducing the colors.\n\tE.g.\n\tconvert -colors 127 ...\n" +
                                 kColorsHint},
                    FailCase{"NotPpm", "P5\n1 1\n255\n\x01", "%s: not a binary PPM image (P6)\n"},
                    FailCase{"BadMaxSample", "P6\n1 1\n65535\n\x01", "%s: PPM maximum sample value must be 1 to 255\n"},
                    FailCase{"HugeRowUnreadable", "P6\n2147483639 1\n255\n", "Can't read pixel (0,0) from PPM file\n"},
                    FailCase{"TooWideToEncode", "P6\n2147483640 1\n255\n",
                             "Image too wide for BSB format: 2147483640 pixels a row, at most 2147483639\n"}),
    case_name<FailCase>);

// The template is read and checked before the output is created: yesterday's chart under
// the output's name survives a mistyped or unusable template.
TEST(Chartpack, UnusableTemplateLeavesExistingOutput) {
    struct Case {
        const char *name;
        std::string tmpl;  // empty: no such file
        std::string err;   // %s: the template's path
    };
    for (const Case &c :
         {Case{"missing", "", "%s: No such file or directory\n"},
          Case{"without BSB/", "VER/3\nKNP/SC=1\nRGB/1,1,1,1\n", "Could not find BSB/ tag in template file\n"}}) {
        const Files f(c.tmpl, ppm_of(1, 1, {0}));
        if (c.tmpl.empty()) {
            std::filesystem::remove(f.tmpl);
        }
        write_file(f.out, "yesterday's chart");
        const RunResult r = f.pack();
        EXPECT_EQ(r.status, 1) << c.name;
        std::string err = c.err;
        if (const auto at = err.find("%s"); at != std::string::npos) {
            err.replace(at, 2, f.tmpl);
        }
        EXPECT_EQ(r.err, err) << c.name;
        EXPECT_EQ(read_file(f.out), "yesterday's chart") << c.name;
    }
}

TEST(Chartpack, RefusesToOverwriteAnInput) {
    const Files f(kTemplate, ppm_of(1, 1, {0}));
    // Each input in turn is also given as the output. The bytes read beforehand show that the file
    // was not emptied before the check.
    for (const auto &[victim, what] :
         std::vector<std::pair<std::string, std::string>>{{f.tmpl, "the template"}, {f.image, "the image"}}) {
        const std::string before = read_file(victim);
        const RunResult r = run(kChartpack, {f.tmpl, f.image, victim});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, victim + ": is an input file (" + what + "); not overwriting it\n");
        EXPECT_EQ(read_file(victim), before);
    }
}

// --- round trips -------------------------------------------------------------------------

void expect_round_trip(int width, int height, const std::vector<int> &colours, const std::string &what) {
    const Files f("BSB/NA=R,RA=" + std::to_string(width) + "," + std::to_string(height) + "\n",
                  ppm_of(width, height, colours));
    const RunResult pack = f.pack();
    ASSERT_EQ(pack.status, 0) << what << pack.err;
    const RunResult dump = run(kChartdump, {f.out, f.back});
    ASSERT_EQ(dump.status, 0) << what << dump.err;
    EXPECT_EQ(dump.err, "") << what;
    // Compared inside EXPECT_TRUE so that a failure prints the case's name and not two whole
    // images.
    EXPECT_TRUE(read_file(f.back) == read_file(f.image)) << what;
}

// A row of runs of the given lengths, cycling through `count` colours.
std::vector<int> run_row(const std::vector<int> &lengths, int count) {
    // Lengths 2, 3, 1 with count 2 give 0 0 1 1 1 0. With count 1 all runs join into one. count is
    // a divisor and must not be 0.
    std::vector<int> row;
    int colour = 0;
    for (const int n : lengths) {
        row.insert(row.end(), static_cast<size_t>(n), colour);
        colour = (colour + 1) % count;
    }
    return row;
}

TEST(RoundTrip, RunsOfEveryCountByteLengthAtEveryDepth) {
    for (int depth = 1; depth <= 7; ++depth) {
        const int count = depth == 1 ? 1 : (1 << depth) - 1;  // the most colours of this depth
        const int s = 7 - depth;
        // The first byte of a run has s count bits and each further byte 7, and they store the
        // length less one. The lengths sit at the edges: at depth 3, s is 4, so 16 is the longest
        // run in one byte and 17 needs two, while 2048 is the longest in two and 2049 needs three.
        std::vector<int> lengths = {1, 1 << s, (1 << s) + 1, 1 << (s + 7), (1 << (s + 7)) + 1};
        if (depth >= 4) {
            lengths.push_back((1 << (s + 14)) + 1);  // three count bytes, at widths that stay small
        }
        // One more short run per colour makes every colour occur, so the image really needs this
        // depth.
        for (int c = 0; c < count; ++c) {
            lengths.push_back(1 + c % 3);
        }
        const std::vector<int> row = run_row(lengths, count);
        expect_round_trip(static_cast<int>(row.size()), 1, row, "depth " + std::to_string(depth));
    }
}

TEST(RoundTrip, AlternatingAndRandomRowsOfManyWidths) {
    std::mt19937 rng(7);
    for (const int width : {0, 1, 2, 7, 8, 9, 63, 64, 65, 1000, 4099}) {
        const int height = 3;
        std::vector<int> pixels;
        for (int i = 0; i < width; ++i) {
            pixels.push_back(i % 2);  // alternating
        }
        // The draw can be 0, so 1 is added below to make each run advance the loop; runs average
        // 10 pixels. The last one may pass the width and is cut by resize. Colours stay within 0
        // to 99, under the limit of 127.
        std::geometric_distribution<int> run(0.1);
        for (int y = 1; y < height; ++y) {
            std::vector<int> row;
            while (static_cast<int>(row.size()) < width) {
                row.insert(row.end(), static_cast<size_t>(run(rng)) + 1,
                           std::uniform_int_distribution<int>(0, 99)(rng));
            }
            row.resize(static_cast<size_t>(width));
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
        expect_round_trip(width, height, pixels, "width " + std::to_string(width));
    }
}

TEST(RoundTrip, RowNumbersOfOneTwoAndThreeBytes) {
    // Rows are numbered from 1 with 7 bits a byte, so 128 is the first number of two bytes and
    // 16384 the first of three.
    const int height = 16400;
    std::vector<int> pixels;
    for (int y = 0; y < height; ++y) {
        pixels.push_back(y % 5);
        pixels.push_back((y / 7) % 5);
    }
    expect_round_trip(2, height, pixels, "tall");
}

// A chart dumped and packed again with itself as template keeps its pixels.
TEST(RoundTrip, ChartThroughImageAndBack) {
    const TempDir dir;
    // No run uses entry 1. Row 0 is two pixels of entry 3 and two of entry 2, and row 1 is four of
    // entry 3, so repacking drops entry 1 and puts entry 3's colour first.
    write_file(dir.file("c.kap"), chart_bytes("BSB/NA=C,RA=4,2\nRGB/1,10,20,30\nRGB/2,40,50,60\nRGB/3,1,2,3\nIFM/2\n",
                                              2, {hex("01 61 41 00"), hex("02 63 00")}));
    ASSERT_EQ(run(kChartdump, {dir.file("c.kap"), dir.file("a.ppm")}).status, 0);
    ASSERT_EQ(run(kChartpack, {dir.file("c.kap"), dir.file("a.ppm"), dir.file("d.kap")}).status, 0);
    ASSERT_EQ(run(kChartdump, {dir.file("d.kap"), dir.file("b.ppm")}).status, 0);
    EXPECT_EQ(read_file(dir.file("a.ppm")), read_file(dir.file("b.ppm")));
    const std::string packed = read_file(dir.file("d.kap"));
    EXPECT_EQ(packed.rfind("BSB/NA=C,RA=4,2\nIFM/2\r\nRGB/1,1,2,3\r\nRGB/2,40,50,60\r\n\x1A", 0), 0U)
        << "only the colours that occur, in order of first appearance";
}

}  // namespace

namespace {

// The bundled example chart is what chartpack makes of the bundled template and image.
TEST(Example, ChartIsRemadeExactly) {
    const TempDir dir;
    const std::string examples = EXAMPLES_DIR;
    const RunResult r =
        run(kChartpack, {examples + "/template.kap", examples + "/example.ppm", dir.file("example.kap")});
    ASSERT_EQ(r.status, 0) << r.err;
    // A change to the bytes chartpack writes for these inputs means remaking example.kap as well.
    EXPECT_TRUE(read_file(dir.file("example.kap")) == read_file(examples + "/example.kap"));
}

}  // namespace
