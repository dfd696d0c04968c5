// Every thread count gives the same bytes and the same messages: damaged charts against a
// reader that goes row by row through the stream, and images that fail in every block.
#include "bsb.h"
#include "common/workers.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

// Runs the chart programs as child processes, and run_in_order inside the test, and checks that
// output, messages and exit status do not depend on the thread count. Images come from a seeded
// generator, go through chartpack into a temporary directory and back through chartdump. For
// damaged charts the yardstick is reference_dump, which reads the same file with the bsb functions
// one row after another. The later tests give run_in_order stages that throw, and check which
// exception arrives and which jobs were written before it.
const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kCharttiles = CHARTTILES_PATH;
const std::vector<std::string> kThreadCounts = {"1", "2", "3", "8"};

// Wide enough that a worker's job holds about 30 rows: damage falls inside jobs and on their
// first rows, whose failed reads take the rest of the row from the job before.
constexpr int kWidth = 3000;
// At about 30 rows a job this makes some five jobs. Tests below use fixed rows up to 140, so a
// smaller height needs those changed too.
constexpr int kHeight = 150;

// The colour is drawn anew with a chance of 1 in 40 a pixel, so runs average about 40 pixels and
// carry on across row ends. One seed gives one image, but the draws also move rng on for whatever
// uses it next.
std::string random_image(std::mt19937 &rng, int width, int height, int colours) {
    std::string raster;
    int colour = 0;
    for (int i = 0; i < width * height; ++i) {
        if (rng() % 40 == 0) {
            colour = static_cast<int>(rng() % static_cast<unsigned>(colours));
        }
        // Colour 3 is the pixel (6, 15, 252). From colour 52 on the green wraps (260 becomes 4),
        // yet the blue still keeps up to 256 colours apart.
        raster += {static_cast<char>(colour * 2), static_cast<char>(colour * 5), static_cast<char>(255 - colour)};
    }
    return ppm_bytes(width, height, raster);
}

// The image the format's reader gives, row by row through the stream, and its warnings.
RunResult reference_dump(const std::string &path) {
    RunResult r;
    testing::internal::CaptureStderr();
    BSBImage image{};
    if (bsb_open_header(path.c_str(), &image) == 1) {
        r.status = 0;
        r.out = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
        // One buffer serves all rows and is filled with 255 once: pixels that a failed read leaves
        // unwritten keep the value of the row above, or 255 in the first row. A new buffer for
        // each row would change the picture expected of damaged charts.
        std::vector<uint8_t> row(static_cast<size_t>(image.width), 255);
        for (int32_t y = 0; y < image.height; ++y) {
            // The results of seek and read are not looked at: a row that fails still gives its
            // full width in pixels, so the picture keeps its size and the captured messages tell
            // of the damage.
            bsb_seek_to_row(&image, y);
            bsb_read_row(&image, row.data());
            for (const uint8_t v : row) {
                r.out += {static_cast<char>(image.red[v]), static_cast<char>(image.green[v]),
                          static_cast<char>(image.blue[v])};
            }
        }
    }
    if (image.pFile != nullptr) {
        bsb_close(&image);
    }
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Big-endian, as the chart's index and the pointer to it are. The cast to uint8_t comes first
// because a signed char of 0xF0 would widen to 0xFFFFFFF0 and fill the higher bytes. Bytes 00 01
// 02 03 give 66051.
uint32_t be32(const std::string &s, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint8_t>(s[at + 3]);
}

void put_be32(std::string &s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        s[at + static_cast<size_t>(k)] = static_cast<char>((v >> (24 - 8 * k)) & 0xFFU);
    }
}

// Ways a chart gets damaged: cut short, bytes overwritten inside the rows, index entries
// that point elsewhere (another row, inside the index, past the end, negative).
std::vector<std::pair<std::string, std::string>> damaged_charts(const std::string &chart, std::mt19937 &rng) {
    // The last four bytes point to the index, whose first entry points to the first row. Both
    // offsets are taken from the whole chart, before any damage.
    const size_t table = be32(chart, chart.size() - 4);
    const size_t first_row = be32(chart, table);
    std::vector<std::pair<std::string, std::string>> charts;
    for (const double keep : {0.97, 0.6, 0.25}) {
        // Even the longest piece has lost the final pointer, so other data stands in the last four
        // bytes, where the pointer is looked for.
        charts.emplace_back("cut", chart.substr(0, static_cast<size_t>(static_cast<double>(chart.size()) * keep)));
    }
    std::string bytes = chart;
    for (int i = 0; i < 60; ++i) {
        // The modulus keeps the position between first_row and table - 1, so header, index and
        // pointer stay whole. A position may be drawn twice or get its old value back, so at most
        // 60 bytes change.
        bytes[first_row + rng() % (table - first_row)] = static_cast<char>(rng() % 256);
    }
    charts.emplace_back("bytes", bytes);
    std::string index = chart;
    // In order: the start of row 7, a place inside the index, 100 bytes past the end, a number
    // that is negative as a signed 32-bit value, and the last byte before the index.
    const uint32_t targets[] = {static_cast<uint32_t>(be32(chart, table + size_t{4} * 7)),
                                static_cast<uint32_t>(table + 8), static_cast<uint32_t>(chart.size() + 100),
                                0x80000000U, static_cast<uint32_t>(table - 1)};
    for (int i = 0; i < 25; ++i) {
        // 31 and 150 share no factor, so the 25 rows are all different: 29, 60, 91, 122, 3 and so
        // on. With i % 5 each kind of wrong entry falls on five of them.
        const auto row = static_cast<size_t>((i * 31 + 29) % kHeight);  // first rows of jobs among them
        put_be32(index, table + 4 * row, targets[i % 5]);
    }
    charts.emplace_back("index", index);
    std::string pointer = chart;
    // The table now seems to start 160 bytes late: row y finds the entry of row y + 40, and rows
    // from 110 on look past the last row's entry.
    put_be32(pointer, pointer.size() - 4, static_cast<uint32_t>(table + size_t{4} * 40));  // the table moved
    charts.emplace_back("pointer", pointer);
    return charts;
}

TEST(Threads, ChartdumpMatchesTheStreamReaderOnDamagedCharts) {
    std::mt19937 rng(11);
    const TempDir dir;
    write_file(dir.file("i.ppm"), random_image(rng, kWidth, kHeight, 20));
    write_file(dir.file("t.kap"), "BSB/NA=D,RA=" + std::to_string(kWidth) + "," + std::to_string(kHeight) + "\n");
    ASSERT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")}).status, 0);
    for (const auto &[kind, bytes] : damaged_charts(read_file(dir.file("c.kap")), rng)) {
        write_file(dir.file("d.kap"), bytes);
        const RunResult expected = reference_dump(dir.file("d.kap"));
        ASSERT_EQ(expected.status, 0) << kind;
        EXPECT_NE(expected.err, "") << kind << ": the damage shows";
        for (const std::string &threads : kThreadCounts) {
            const RunResult r = run(kChartdump, {"--threads", threads, dir.file("d.kap"), "-"});
            EXPECT_EQ(r.status, 0) << kind << " " << threads;
            EXPECT_EQ(r.err, expected.err) << kind << " " << threads;
            EXPECT_TRUE(r.out == expected.out) << kind << " " << threads;
        }
    }
}

TEST(Threads, ChartpackSameChartForEveryCount) {
    std::mt19937 rng(12);
    const TempDir dir;
    write_file(dir.file("i.ppm"), random_image(rng, kWidth, kHeight, 100));
    write_file(dir.file("t.kap"), "BSB/NA=P,RA=" + std::to_string(kWidth) + "," + std::to_string(kHeight) + "\n");
    std::string first;
    for (const std::string &threads : kThreadCounts) {
        const RunResult r = run(kChartpack, {"--threads", threads, dir.file("t.kap"), dir.file("i.ppm"), "-"});
        ASSERT_EQ(r.status, 0) << threads << r.err;
        if (first.empty()) {
            first = r.out;
        }
        EXPECT_TRUE(r.out == first) << threads;
    }
    write_file(dir.file("c.kap"), first);
    // Equal bytes would also come from a chart that is wrong in the same way at every count, so
    // the round trip checks the content. It can be exact because 100 colours stay under the limit
    // of 128.
    EXPECT_TRUE(run(kChartdump, {dir.file("c.kap"), "-"}).out == read_file(dir.file("i.ppm")));
}

// Failures meet the reader in reading order whatever block they fall in: the first one wins.
TEST(Threads, ChartpackFailuresInReadingOrder) {
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=F,RA=" + std::to_string(kWidth) + "," + std::to_string(kHeight) + "\n");
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n15\n";
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    // Byte offset of a pixel's red sample, counted without the PPM header: pixel (5,120) is at
    // (120 * 3000 + 5) * 3 = 1080015, and its blue sample two bytes on.
    auto at = [](int x, int y) { return (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3; };
    std::string calm(pixels * 3, '\x03');
    // 300 colours from row 100 on, a sample above 15 in row 120, the raster cut in row 140
    std::string many = calm;
    for (int i = 0; i < 300; ++i) {
        // i = 0 gives (0,0,3), 255 gives (15,15,3) and 256 gives (0,0,4), all within the maximum
        // of 15. Only i = 51 repeats the calm colour (3,3,3), so counting that one too, the 257th
        // distinct colour is pixel (256,100), before the bad sample in row 120.
        many[at(i, 100)] = static_cast<char>(i % 16);
        many[at(i, 100) + 1] = static_cast<char>((i / 16) % 16);
        many[at(i, 100) + 2] = static_cast<char>(3 + i / 256);
    }
    std::string above = many;
    above[at(5, 120) + 2] = '\x10';
    std::string sample = calm.substr(0, at(0, 140));
    sample[at(7, 60)] = '\x20';
    struct Case {
        const char *name;
        std::string raster;
        std::string err;
    };
    for (const Case &c : {
             // "sample" fails in row 60, ahead of its missing end. "cut" keeps two of the three
             // bytes of pixel (9,140), which makes it the first pixel that can't be read.
             // "colours" holds all three failures, and the colour limit, passed in row 100, must
             // win; its message says 257 although the row has 300, as the count ends there.
             Case{"sample", sample, "Pixel (7,60) has a sample above the PPM file's maximum value 15\n"},
             Case{"cut", calm.substr(0, at(9, 140) + 2), "Can't read pixel (9,140) from PPM file\n"},
             Case{"colours", above.substr(0, at(0, 140)),
                  "Too many colors for BSB format (257 > 128 max.)\nTry reducing the colors.\n\tE.g.\n\tconvert "
                  "-colors 128 ...\n"
                  "Or let chartpack choose them: chartpack --colors 127 template.kap input.ppm output.kap\n"},
         }) {
        write_file(dir.file("i.ppm"), header + c.raster);
        for (const std::string &threads : kThreadCounts) {
            const RunResult r = run(kChartpack, {"--threads", threads, dir.file("t.kap"), dir.file("i.ppm"), "-"});
            EXPECT_EQ(r.status, 1) << c.name << " " << threads;
            EXPECT_EQ(r.err, c.err) << c.name << " " << threads;
            // The failures lie well inside the picture, yet no byte of a chart may have gone out
            // before them.
            EXPECT_EQ(r.out, "") << c.name << " " << threads;
        }
    }
}

// Rows too wide for the workers' slots go through the stream, one after another.
TEST(Threads, WideImagesThroughTheStream) {
    std::mt19937 rng(13);
    const TempDir dir;
    const int width = (1 << 19) + 3;
    write_file(dir.file("i.ppm"), random_image(rng, width, 3, 9));
    write_file(dir.file("t.kap"), "BSB/NA=W,RA=" + std::to_string(width) + ",3\n");
    const RunResult pack = run(kChartpack, {"--threads", "4", dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    const RunResult dump = run(kChartdump, {"--threads", "4", dir.file("c.kap"), "-"});
    EXPECT_TRUE(dump.out == read_file(dir.file("i.ppm")));
    std::string cut = read_file(dir.file("c.kap"));
    cut.resize(cut.size() / 2);
    write_file(dir.file("cut.kap"), cut);
    const RunResult expected = reference_dump(dir.file("cut.kap"));
    const RunResult damaged = run(kChartdump, {"--threads", "4", dir.file("cut.kap"), "-"});
    EXPECT_EQ(damaged.err, expected.err);
    EXPECT_TRUE(damaged.out == expected.out);
}

TEST(Threads, OptionAndEnvironment) {
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=O,RA=1,1\n");
    write_file(dir.file("i.ppm"), ppm_bytes(1, 1, "abc"));
    for (const char *bad : {"0", "x", "257", ""}) {
        const RunResult r = run(kChartpack, {"--threads", bad, dir.file("t.kap"), dir.file("i.ppm"), "-"});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err, std::string("chartpack: --threads takes a number from 1 to 256, not \"") + bad + "\"\n");
    }
    const RunResult alone = run(kChartdump, {"--threads"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, "chartdump: --threads needs a value; see chartdump --help\n");
    const RunResult both = run(kChartdump, {"--threads", "2", "--palette", "rgb", dir.file("t.kap"), "-"});
    EXPECT_EQ(both.status, 1) << "the template is no chart";
    set_environment("BSB_THREADS", "3");
    const RunResult env = run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), "-"});
    // The variable belongs to the whole process and child programs inherit it, so it is emptied
    // right after the run, before later tests start programs of their own.
    set_environment("BSB_THREADS", "");
    EXPECT_EQ(env.status, 0) << env.err;
}

// A stage that throws reaches the caller as with one thread: the exception of the failing
// job, once every job before it is written, whatever the number of threads.
struct Thrown {
    const char *stage;  // "read", "make" or "write"
    int job;
};

void PrintTo(const Thrown &c, std::ostream *os) { *os << c.stage << " at job " << c.job; }

class OrderedFailures : public testing::TestWithParam<Thrown> {};

TEST_P(OrderedFailures, ReachTheCallerInJobOrder) {
    constexpr int kJobs = 40;
    const Thrown &c = GetParam();
    const std::string stage = c.stage;
    for (const int threads : {1, 2, 4, 8}) {
        std::atomic<int> read_past{0};  // reads of jobs after a failed read
        // Has no lock, unlike the atomic count above: it relies on run_in_order calling write for
        // one job at a time.
        std::vector<int> written;
        auto fails = [&](const char *here, int64_t job) {
            if (stage == here && job == c.job) {
                throw std::runtime_error(stage + " " + std::to_string(job));
            }
        };
        auto read = [&](int64_t job, int) {
            if (stage == "read" && job > c.job) {
                ++read_past;
            }
            fails("read", job);
        };
        auto make = [&](int64_t job, int) {
            // the later jobs run ahead of the failing one: they must not win
            if (job == c.job && threads > 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            fails("make", job);
        };
        auto write = [&](int64_t job, int) {
            // Throws before the push, so a job whose write fails is missing from written, just
            // like one whose read or make fails.
            fails("write", job);
            written.push_back(static_cast<int>(job));
            return true;
        };
        std::string what;
        try {
            run_in_order(kJobs, threads, threads + 2, read, make, write);
        } catch (const std::runtime_error &e) {
            what = e.what();
        }
        EXPECT_EQ(what, stage + " " + std::to_string(c.job)) << threads << " threads";
        // Jobs 0 to c.job - 1, whichever stage fails: job 0 expects nothing written, job 39
        // expects 39 jobs. Comparing whole lists catches a gap, a wrong order and a later job that
        // slipped through.
        std::vector<int> before(static_cast<size_t>(c.job));
        for (int j = 0; j < c.job; ++j) {
            before[static_cast<size_t>(j)] = j;
        }
        EXPECT_EQ(written, before) << threads << " threads";
        EXPECT_EQ(read_past.load(), 0) << threads << " threads: no read after a failed one";
    }
}

// The first, a middle and the last of the 40 jobs for each stage. The lambda names the cases
// read0, make17 and so on, as gtest needs unique names without spaces or signs.
INSTANTIATE_TEST_SUITE_P(Stages, OrderedFailures,
                         testing::Values(Thrown{"read", 0}, Thrown{"read", 17}, Thrown{"read", 39}, Thrown{"make", 0},
                                         Thrown{"make", 17}, Thrown{"make", 39}, Thrown{"write", 0},
                                         Thrown{"write", 17}, Thrown{"write", 39}),
                         [](const testing::TestParamInfo<Thrown> &param) {
                             return std::string(param.param.stage) + std::to_string(param.param.job);
                         });

// Of several failing jobs the first in job order wins, though a later one fails first.
TEST(OrderedFailures, FirstFailingJobWins) {
    for (const int threads : {2, 4, 8}) {
        std::string what;
        try {
            run_in_order(
                200, threads, threads + 2,
                [&](int64_t job, int) {
                    if (job == 3) {
                        // The sleep lets jobs 4 and 5 throw while job 3 is still running, so the
                        // exception that comes first in time is not the one to report. One thread
                        // is left out above, since it would meet job 3 first anyway.
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        throw std::runtime_error("job 3");
                    }
                    if (job == 4 || job == 5) {
                        throw std::runtime_error("job " + std::to_string(job));
                    }
                },
                [](int64_t, int) { return true; });
        } catch (const std::runtime_error &e) {
            what = e.what();
        }
        EXPECT_EQ(what, "job 3") << threads << " threads";
    }
}

// charttiles on a chart it cannot decode, at every thread count and a few times each: the
// decoding worker's own failure, whichever worker waits for the chart. `shell` runs first.
void expect_decoding_failure(const TempDir &dir, const std::string &chart, const std::string &message,
                             const std::string &shell) {
    constexpr int kRuns = 4;
    for (const char *threads : {"1", "2", "4"}) {
        for (int run_number = 0; run_number < kRuns; ++run_number) {
            const RunResult r =
                run("/bin/sh", {"-c", shell + "exec '" + kCharttiles + "' --quiet --threads " + threads + " '" + chart +
                                          "' '" + dir.file("t.mbtiles") + "'"});
            EXPECT_EQ(r.status, 1) << threads;
            EXPECT_EQ(r.err, message) << threads;
            EXPECT_FALSE(file_exists(dir.file("t.mbtiles"))) << threads;
        }
    }
}

// A chart whose index is sound and whose records are all broken: the decoder finds no row
// after a scan of every byte, while the other workers wait for it.
TEST(Threads, CharttilesUndecodableChartOnEveryCount) {
    SKIP_ON_WINDOWS("run through a Unix shell");
    const TempDir dir;
    constexpr int kColumns = 40;
    constexpr int kRows = 2000;
    std::string raster;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            raster += {static_cast<char>((x * 7 + y) % 7 * 30), 'd', 'd'};
        }
    }
    write_file(dir.file("p.ppm"), ppm_bytes(kColumns, kRows, raster));
    ASSERT_EQ(run(kChartpack, {"--bounds", "30,-89,29,-88", dir.file("p.ppm"), dir.file("c.kap")}).status, 0);
    std::string chart = read_file(dir.file("c.kap"));
    const size_t records = chart.find('\x1A') + 3;
    const size_t table = chart.size() - 4 * (size_t{kRows} + 1);
    chart.replace(records, table - records, table - records, '\x80');  // row numbers that never end
    write_file(dir.file("c.kap"), chart);
    expect_decoding_failure(dir, dir.file("c.kap"),
                            dir.file("c.kap") + ": no row of the chart can be read, through its index or by a scan\n",
                            "");
}

// A chart that claims more pixels than memory holds, a few real rows behind its header: every
// thread count gives the one-thread run's message and status.
TEST(Threads, CharttilesOutOfMemoryOnEveryCount) {
    SKIP_ON_WINDOWS("the address-space limit is set by a Unix shell");
    SKIP_UNDER_SANITIZER(
        "the sanitizer reserves terabytes of shadow memory: it cannot start under an address-space limit");
    const TempDir dir;
    std::string raster;
    for (int i = 0; i < 40 * 30; ++i) {
        raster += {static_cast<char>(i % 7 * 30), 'd', 'd'};
    }
    write_file(dir.file("p.ppm"), ppm_bytes(40, 30, raster));
    // 200 pixels a degree: the 64000 x 32000 it will claim lie on the Earth, its border in one tile
    ASSERT_EQ(run(kChartpack, {"--bounds", "30,-89,29.83,-88.8", dir.file("p.ppm"), dir.file("small.kap")}).status, 0);
    std::string chart = read_file(dir.file("small.kap"));
    const size_t size = chart.find("RA=40,30");
    ASSERT_NE(size, std::string::npos);
    chart.replace(size, 8, "RA=64000,32000");
    // its index table whole, an entry a row claimed, so that the chart is read through it
    const auto byte_at = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(chart[at])); };
    const size_t end = chart.size() - 4;
    const size_t table =
        ((byte_at(end) << 24U) | (byte_at(end + 1) << 16U) | (byte_at(end + 2) << 8U) | byte_at(end + 3)) + 6;
    chart.resize(end);
    chart.append(size_t{4} * (32000 - 30), '\0');
    for (const unsigned shift : {24U, 16U, 8U, 0U}) {
        chart += static_cast<char>((table >> shift) & 0xFFU);
    }
    write_file(dir.file("big.kap"), chart);
    expect_decoding_failure(dir, dir.file("big.kap"),
                            dir.file("big.kap") + ": cannot allocate 2048000000 bytes for the chart's raster\n",
                            "ulimit -v 1500000 && ");
}

}  // namespace
