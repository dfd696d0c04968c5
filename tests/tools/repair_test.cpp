// chartinfo says what a chart holds and whether its rows are sound; chartfix mends cut and
// damaged charts so that chartdump reads them without a warning.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kChartinfo = CHARTINFO_PATH;
const std::string kChartfix = CHARTFIX_PATH;
const std::string kExample = std::string(EXAMPLES_DIR) + "/example.kap";

// Both sizes appear again as literals, in the template's RA=90,60 and in the expected counts of 60
// rows, so a change here needs those changed too.
constexpr int kWidth = 90;
constexpr int kHeight = 60;

// Reads four bytes, most significant first: 00 00 01 2C gives 300. The cast to uint8_t matters
// where char is signed, since a byte above 7F would otherwise be sign-extended and set every
// higher bit of the result. The caller must make sure that at + 4 lies within s.
uint32_t be32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
        v = v << 8 | static_cast<uint8_t>(s[at + k]);
    }
    return v;
}

// A chart of random rows with the positions of its records.
struct Chart {
    TempDir dir;
    std::string bytes;
    std::string image;            // its PPM
    // Holds kHeight + 1 entries, so that row y's record runs from offsets[y] up to offsets[y + 1]
    // for the last row too, whose end is the start of the table.
    std::vector<size_t> offsets;  // each row's record, then the index table
    Chart() {
        // The seed is fixed and the standard defines the generator's sequence, so each run builds
        // the same chart and a failure can be repeated.
        std::mt19937 rng(21);
        std::string raster;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const int c = static_cast<int>(rng() % 6);
            // Each of the six values of c gives its own colour: 0 gives 0,200,0 and 5 gives
            // 200,50,5.
            raster += {static_cast<char>(c * 40), static_cast<char>(200 - c * 30), static_cast<char>(c)};
        }
        image = ppm_bytes(kWidth, kHeight, raster);
        write_file(dir.file("i.ppm"), image);
        write_file(dir.file("t.kap"), "VER/3.0\r\nBSB/NA=Mend,NU=7\r\n    RA=90,60\r\n");
        // An EXPECT_ and not an ASSERT_, because GoogleTest's fatal assertions return from the
        // function and can't be used in a constructor.
        EXPECT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")}).status, 0);
        bytes = read_file(dir.file("c.kap"));
        // The chart's last four bytes give the position of the index table, which holds one
        // four-byte offset for each row, in row order.
        const size_t table = be32(bytes, bytes.size() - 4);
        for (int y = 0; y <= kHeight; ++y) {
            offsets.push_back(y < kHeight ? be32(bytes, table + 4 * static_cast<size_t>(y)) : table);
        }
    }
    [[nodiscard]] std::string row_of(const std::string &ppm, int y) const {
        // Counts back from the end, where the raster takes 90 * 60 * 3 = 16200 bytes, so the
        // header may have any length. The image must hold the whole raster, or this subtraction
        // wraps around. Row y then starts y * 270 bytes further on.
        const size_t header = ppm.size() - static_cast<size_t>(kWidth) * kHeight * 3;
        return ppm.substr(header + static_cast<size_t>(y) * kWidth * 3, static_cast<size_t>(kWidth) * 3);
    }
};

// chartfix, then chartdump of the fixed chart: no warning, and the image.
std::string fix_and_dump(const Chart &c, const std::string &damaged, RunResult &fix) {
    // Each call overwrites d.kap and f.kap in the chart's own folder. The fixed chart stays there,
    // and callers read f.kap afterwards to compare it byte for byte; chartfix's result goes out
    // through fix so that they can check its row counts.
    write_file(c.dir.file("d.kap"), damaged);
    fix = run(kChartfix, {c.dir.file("d.kap"), c.dir.file("f.kap")});
    EXPECT_EQ(fix.status, 0) << fix.err;
    const RunResult dump = run(kChartdump, {c.dir.file("f.kap"), "-"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, "") << "the fixed chart reads without a warning";
    EXPECT_EQ(run(kChartinfo, {c.dir.file("f.kap")}).status, 0) << "the fixed chart is sound";
    return dump.out;
}

TEST(Chartinfo, ExampleChart) {
    const RunResult r = run(kChartinfo, {kExample});
    EXPECT_EQ(r.status, 0);
    // The tags stand in the order in which chartinfo prints them, because the whole output is
    // compared as one text.
    std::string palettes;
    for (const char *tag : {"RGB", "DAY", "DSK", "NGT", "NGR", "GRY", "PRC", "PRG"}) {
        palettes += std::string("palette ") + tag + ": 11\n";
    }
    EXPECT_EQ(text_of(r.out), "file: " + kExample +
                                  "\nno1: no\nversion: 3.0\nname: Example Harbour\nnumber: EX001\nwidth: 240\n"
                                  "height: 180\ndepth: 4\ndepth byte: 4\n" +
                                  palettes +
                                  "scale: 20000\ndatum: WGS84\nprojection: MERCATOR\ndx: 2.00\ndy: 2.00\n"
                                  "reference points: 4\nborder points: 4\n"
                                  "corner 0,0: 43.5200000, -70.2500000\ncorner 240,0: 43.5200000, -70.2433724\n"
                                  "corner 240,180: 43.5166816, -70.2433724\ncorner 0,180: 43.5166816, -70.2500000\n"
                                  "transform: fit of the REF/ points, Mercator on WGS84\n"
                                  "reference fit: 4 points, rms 0.00 px, worst 0.00 px at REF/1\n"
                                  "rows indexed: 180\nrows whole: 180\nrows recoverable: 180\n"
                                  "damaged rows: none\n");
}

// A tag that the header lacks is printed as "-" and a count as 0, so the output has its lines even
// for a bare chart. "depth" needs an IFM/ line, while "depth byte" comes from the chart's data and
// is known without one.
TEST(Chartinfo, WithoutOptionalLines) {
    const TempDir dir;
    write_file(dir.file("c.NO1"), shifted_no1(chart_bytes("RA=2,1\n", 1, {hex("01 41 00")})));
    const RunResult r = run(kChartinfo, {dir.file("c.NO1")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(r.out), "file: " + dir.file("c.NO1") +
                                  "\nno1: yes\nversion: -\nname: -\nnumber: -\nwidth: 2\nheight: 1\ndepth: -\n"
                                  "depth byte: 1\nscale: -\ndatum: -\nprojection: -\ndx: -\ndy: -\n"
                                  "reference points: 0\nborder points: 0\ncorners: -\ntransform: -\n"
                                  "reference fit: -\nrows indexed: 1\nrows whole: 1\nrows recoverable: 1\n"
                                  "damaged rows: none\n");
}

// A tag on several lines: the last counts, as the chart reader takes it (its IFM/ and RA=).
TEST(Chartinfo, TheLastLineOfATagCounts) {
    const TempDir dir;
    write_file(dir.file("c.kap"), chart_bytes("VER/2.0\nVER/3.0\nBSB/NA=Old,NU=1\nBSB/NA=New,NU=2,RA=2,1\n"
                                              "KNP/SC=1000,PR=POLYCONIC\nKNP/SC=2000,GD=WGS84,PR=MERCATOR\n"
                                              "IFM/3\nIFM/1\n",
                                              1, {hex("01 41 00")}));
    const RunResult r = run(kChartinfo, {dir.file("c.kap")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = text_of(r.out);
    // The newlines around each text make it match whole lines: "\ndepth: 1\n" can't be met by the
    // "depth byte" line, nor "number: 2" by a longer number.
    for (const char *line : {"\nversion: 3.0\n", "\nname: New\nnumber: 2\n", "\ndepth: 1\n", "\nscale: 2000\n",
                             "\ndatum: WGS84\nprojection: MERCATOR\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

// The exit status tells scripts the outcome: 0 for a sound chart, 2 for one that can be read but
// has damaged rows, 1 for one that can't be read at all.
TEST(Chartinfo, StatusOfSoundDamagedAndUnreadable) {
    const Chart c;
    std::string damaged = c.bytes;
    // Only the row number at the record's start changes, to 127 in a chart of 60 rows. The pixel
    // bytes after it stay as they were, so the row no longer counts as whole (59) but still as
    // recoverable (60). The list of damaged rows counts from 0, hence 3 for offsets[3].
    damaged[c.offsets[3]] = '\x7F';  // row 3's record carries another row's number
    write_file(c.dir.file("d.kap"), damaged);
    const RunResult d = run(kChartinfo, {c.dir.file("d.kap")});
    EXPECT_EQ(d.status, 2);
    EXPECT_NE(
        text_of(d.out).find("rows indexed: 60\nrows whole: 59\nrows recoverable: 60\ndamaged rows: 3 (1 in all)\n"),
        std::string::npos)
        << d.out;
    EXPECT_EQ(run(kChartinfo, {c.dir.file("c.kap")}).status, 0);
    const RunResult missing = run(kChartinfo, {c.dir.file("none.kap")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, c.dir.file("none.kap") + ": No such file or directory\n");
    write_file(c.dir.file("bad.kap"), "BSB/NA=No size\n");
    EXPECT_EQ(run(kChartinfo, {c.dir.file("bad.kap")}).status, 1);
    EXPECT_EQ(run(kChartinfo, {}).err,
              "Usage:\n\tchartinfo [--json] chart.kap\n\tchartinfo --geojson chart.kap [chart.kap ...]\n");
}

// A chart cut short ends in row bytes: its last 4 bytes are no index pointer, and no row
// counts as indexed through them, though a scan still finds the rows before the cut.
TEST(Chartinfo, CutShortNoIndexFromRowBytes) {
    const Chart c;
    // cut within row 40, then 4 bytes that point at row 2's record, as row bytes may
    std::string cut = c.bytes.substr(0, c.offsets[40] + 3);
    // Appends the offset most significant byte first, as be32 reads it. It lies inside the file,
    // so a check of its range alone would accept it as the table's position.
    for (const int shift : {24, 16, 8, 0}) {
        cut += static_cast<char>((c.offsets[2] >> static_cast<unsigned>(shift)) & 0xFFU);
    }
    write_file(c.dir.file("cut.kap"), cut);
    const RunResult r = run(kChartinfo, {c.dir.file("cut.kap")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(text_of(r.out).find("rows indexed: 0\nrows whole: 0\nrows recoverable: 40\n"), std::string::npos)
        << r.out;
}

TEST(Chartinfo, JsonForScripts) {
    SKIP_ON_WINDOWS("the test reads the JSON with python3 through a Unix shell");
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const TempDir dir;
    write_file(dir.file("check.py"),
               "import json, sys\n"
               "d = json.load(sys.stdin)\n"
               "assert d['name'] == 'Example Harbour' and d['width'] == 240 and d['no1'] is False, d\n"
               "assert d['palettes']['NGT'] == 11 and d['damaged_rows'] == [] and d['damaged_count'] == 0, d\n"
               "assert d['dx'] == '2.00' and d['reference_points'] == 4 and d['depth_byte'] == 4, d\n");
    // A pipeline returns the status of its last command, so this is the status of the Python
    // script, which is not 0 when an assert fails or when its input is no JSON.
    const RunResult r =
        run("/bin/sh", {"-c", kChartinfo + " --json " + kExample + " | python3 " + dir.file("check.py")});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Chartfix, SoundChartComesOutTheSame) {
    const Chart c;
    RunResult fix;
    EXPECT_TRUE(fix_and_dump(c, c.bytes, fix) == c.image);
    EXPECT_TRUE(read_file(c.dir.file("f.kap")) == c.bytes);
    // The counts go to standard error even when nothing needed mending, which leaves standard
    // output free for a chart written to "-".
    EXPECT_EQ(fix.err, "chartfix: 60 rows: 60 from the index, 0 found by scanning, 0 missing and copied\n");
}

// Cut short, the chart loses its index: the rows whose records survive whole are found by
// scanning, the rest repeat the last of them.
TEST(Chartfix, CutAtSeveralLengths) {
    const Chart c;
    for (const int row : {59, 40, 7, 0}) {
        // Two bytes of the named row's record remain, too few to make it whole. Cut in row 40, the
        // chart keeps rows 0 to 39, and the other 20 are copies.
        const std::string cut = c.bytes.substr(0, c.offsets[static_cast<size_t>(row)] + 2);
        RunResult fix;
        const std::string image = fix_and_dump(c, cut, fix);
        for (int y = 0; y < kHeight; ++y) {
            // Cut in row 7, rows 0 to 6 show themselves and rows 7 to 59 show row 6. Cut in row 0,
            // there is no row to repeat, so the pixels aren't compared; std::max is still needed,
            // as row_of is called before the || is reached and can't take row -1.
            EXPECT_TRUE(c.row_of(image, y) == c.row_of(c.image, y < row ? y : std::max(row - 1, 0)) || row == 0)
                << "cut in row " << row << ", row " << y;
        }
        EXPECT_NE(fix.err.find(std::to_string(row) + " found by scanning, " + std::to_string(kHeight - row) +
                               " missing and copied"),
                  std::string::npos)
            << fix.err;
    }
}

TEST(Chartfix, DamagedIndexEntryFoundByScanning) {
    const Chart c;
    std::string damaged = c.bytes;
    // Overwrites row 5's entry, 20 bytes into the table, with an offset far beyond the end of the
    // file. Four bytes replace four, so the table and the pointer to it stay in place and the
    // other 59 entries still hold.
    damaged.replace(c.offsets[kHeight] + size_t{4} * 5, 4, "\x7F\xFF\xFF\xF0");
    RunResult fix;
    EXPECT_TRUE(fix_and_dump(c, damaged, fix) == c.image);
    EXPECT_TRUE(read_file(c.dir.file("f.kap")) == c.bytes);
    EXPECT_EQ(fix.err, "chartfix: 60 rows: 59 from the index, 1 found by scanning, 0 missing and copied\n");
}

TEST(Chartfix, DamagedRecordInTheMiddle) {
    const Chart c;
    std::string damaged = c.bytes;
    // every byte 0x7F: the record carries another row's number, and no record starts inside it
    damaged.replace(c.offsets[30], c.offsets[31] - c.offsets[30], c.offsets[31] - c.offsets[30], '\x7F');
    RunResult fix;
    const std::string image = fix_and_dump(c, damaged, fix);
    for (int y = 0; y < kHeight; ++y) {
        // Unlike a record with just a wrong number, this one has lost its pixels as well, so row
        // 30 can't be recovered and repeats row 29, the row before it.
        EXPECT_TRUE(c.row_of(image, y) == c.row_of(c.image, y == 30 ? 29 : y)) << y;
    }
    EXPECT_EQ(fix.err, "chartfix: 60 rows: 59 from the index, 0 found by scanning, 1 missing and copied (rows 30)\n");
}

TEST(Chartfix, RecordsOutOfOrderComeOutInOrder) {
    const Chart c;
    const size_t start = c.offsets[0];
    std::vector<std::string> records;
    for (int y = 0; y < kHeight; ++y) {
        records.push_back(c.bytes.substr(c.offsets[static_cast<size_t>(y)],
                                         c.offsets[static_cast<size_t>(y) + 1] - c.offsets[static_cast<size_t>(y)]));
    }
    // rows stored from the last to the first, the index pointing at each
    std::string reversed = c.bytes.substr(0, start);
    std::vector<uint32_t> at(kHeight);
    // The offset is noted before the record is appended, so it is where that record starts. The
    // table below is then written from row 0 up, although the records lie in the opposite order.
    for (int y = kHeight - 1; y >= 0; --y) {
        at[static_cast<size_t>(y)] = static_cast<uint32_t>(reversed.size());
        reversed += records[static_cast<size_t>(y)];
    }
    const auto table = static_cast<uint32_t>(reversed.size());
    for (const uint32_t v : at) {
        reversed +=
            {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    }
    // The pointer to the table must come last, since readers find the table through the file's
    // final four bytes.
    reversed += {static_cast<char>(table >> 24), static_cast<char>(table >> 16), static_cast<char>(table >> 8),
                 static_cast<char>(table)};
    RunResult fix;
    EXPECT_TRUE(fix_and_dump(c, reversed, fix) == c.image);
    // Equal bytes, and not just an equal image, show that chartfix wrote the records in row order
    // again and built a new table to match.
    EXPECT_TRUE(read_file(c.dir.file("f.kap")) == c.bytes);
}

TEST(Chartfix, RefusesWhatItCannotMend) {
    const Chart c;
    write_file(c.dir.file("bad.kap"), "BSB/NA=No size\n\x1A");
    const RunResult bad = run(kChartfix, {c.dir.file("bad.kap"), c.dir.file("f.kap")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, c.dir.file("bad.kap") + ": Could not read RA=<width>,<height>\n");
    EXPECT_FALSE(file_exists(c.dir.file("f.kap")));
    // Input and output are the same file here. The chart must be left untouched, which the
    // comparison with c.bytes below checks.
    const RunResult over = run(kChartfix, {c.dir.file("c.kap"), c.dir.file("c.kap")});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, c.dir.file("c.kap") + ": is the damaged chart; not overwriting it\n");
    EXPECT_TRUE(read_file(c.dir.file("c.kap")) == c.bytes);
    // With "-" for both names the chart comes from standard input, fed from c.kap, and goes to
    // standard output, which must carry the chart's bytes and nothing else.
    const RunResult piped = run(kChartfix, {"-", "-"}, c.dir.file("c.kap"));
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == c.bytes);
}

}  // namespace
