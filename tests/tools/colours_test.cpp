// chartpack --colors, --dither and --template-palette: pictures of any number of colours made
// into charts, and charts corrected in an image editor given their own palette back.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kExample = std::string(EXAMPLES_DIR) + "/example.kap";
const std::string kExampleImage = std::string(EXAMPLES_DIR) + "/example.ppm";
const std::string kTemplate = std::string(EXAMPLES_DIR) + "/template.kap";
const std::string kPublished = std::string(EXAMPLES_DIR) + "/../../shared/charts/12205_12.KAP";

// An antialiased picture: bands of a few flat colours whose edges blend, and with `noise`
// a speckle on one sample in five, so that it has thousands of colours.
std::string blended_image(int width, int height, unsigned seed, bool noise = true) {
    std::mt19937 rng(seed);
    const int flat[5][3] = {{250, 250, 245}, {200, 225, 240}, {120, 170, 210}, {60, 60, 60}, {230, 200, 120}};
    std::string raster;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = (x + 0.7 * y) / 23.0;
            const auto band = static_cast<int>(t) % 5;
            const double edge = t - std::floor(t);
            const double mix = edge > 0.8 ? (edge - 0.8) * 5.0 : 0.0;
            for (int k = 0; k < 3; ++k) {
                const double v =
                    flat[band][k] * (1.0 - mix) + flat[(band + 1) % 5][k] * mix + (noise && rng() % 5 == 0 ? 3 : 0);
                raster += static_cast<char>(std::lround(std::min(255.0, v)));
            }
        }
    }
    return ppm_bytes(width, height, raster);
}

int palette_lines(const std::string &chart) {
    int lines = 0;
    for (size_t at = chart.find("\nRGB/"); at != std::string::npos; at = chart.find("\nRGB/", at + 1)) {
        ++lines;
    }
    return lines;
}

// An image of at most N colours gives exactly the chart it gives without --colors.
TEST(Colours, FewColoursGiveTheSameChart) {
    const TempDir dir;
    const RunResult plain = run(kChartpack, {kTemplate, kExampleImage, "-"});
    ASSERT_EQ(plain.status, 0);
    for (const char *n : {"127", "11"}) {  // the example has 11 colours
        const RunResult r = run(kChartpack, {"--colors", n, kTemplate, kExampleImage, "-"});
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_TRUE(r.out == plain.out) << n;
    }
}

// More colours than N: at most N in the chart, and the chart read back and packed again is
// the same chart byte for byte, whatever the number of threads.
TEST(Colours, ReducedChartsComeBackByteForByte) {
    const TempDir dir;
    write_file(dir.file("i.ppm"), blended_image(300, 200, 1));
    write_file(dir.file("t.kap"), "BSB/NA=Blend,RA=300,200\r\n");
    for (const char *dither : {"", "--dither"}) {
        std::vector<std::string> charts;
        for (const char *threads : {"1", "2", "3", "8"}) {
            std::vector<std::string> args = {"--threads", threads, "--colors", "20"};
            if (*dither != '\0') {
                args.emplace_back(dither);
            }
            args.insert(args.end(), {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")});
            const RunResult r = run(kChartpack, args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            charts.push_back(read_file(dir.file("c.kap")));
        }
        for (const std::string &chart : charts) {
            EXPECT_TRUE(chart == charts[0]) << dither << ": the same bytes for every thread count";
        }
        EXPECT_LE(palette_lines(charts[0]), 20) << dither;
        EXPECT_GE(palette_lines(charts[0]), 5) << dither;
        ASSERT_EQ(run(kChartdump, {dir.file("c.kap"), dir.file("back.ppm")}).status, 0);
        const RunResult again = run(kChartpack, {dir.file("t.kap"), dir.file("back.ppm"), "-"});
        ASSERT_EQ(again.status, 0);
        EXPECT_TRUE(again.out == charts[0]) << dither << ": chartpack of chartdump's image gives the chart again";
    }
}

// The flat colours of an antialiased picture come back exactly: they hold most pixels.
TEST(Colours, FlatColoursSurviveExactly) {
    const TempDir dir;
    write_file(dir.file("i.ppm"), blended_image(230, 100, 2, false));
    write_file(dir.file("t.kap"), "BSB/NA=Blend,RA=230,100\r\n");
    const RunResult r = run(kChartpack, {"--colors", "12", dir.file("t.kap"), dir.file("i.ppm"), "-"});
    ASSERT_EQ(r.status, 0);
    for (const char *flat :
         {"250,250,245\r\n", "200,225,240\r\n", "120,170,210\r\n", "60,60,60\r\n", "230,200,120\r\n"}) {
        EXPECT_NE(r.out.find(flat), std::string::npos) << flat;
    }
}

TEST(Colours, Refusals) {
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=R,RA=1,1\r\n");
    write_file(dir.file("i.ppm"), ppm_bytes(1, 1, "abc"));
    const std::string t = dir.file("t.kap");
    const std::string i = dir.file("i.ppm");
    const std::string o = dir.file("o.kap");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case &c : {
             Case{{"--colors", "0", t, i, o}, "chartpack: --colors takes a number from 1 to 127, not \"0\"\n"},
             Case{{"--colors", "128", t, i, o}, "chartpack: --colors takes a number from 1 to 127, not \"128\"\n"},
             Case{{"--colors", "12x", t, i, o}, "chartpack: --colors takes a number from 1 to 127, not \"12x\"\n"},
             Case{{"--dither", t, i, o}, "chartpack: --dither works with --colors N only\n"},
             Case{{"--template-palette", "--colors", "5", t, i, o},
                  "chartpack: --template-palette and --colors do not go together\n"},
             Case{{"--template-palette", t, i, o}, "Could not find RGB/ palette lines in template file\n"},
         }) {
        const RunResult r = run(kChartpack, c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(o));
    }
}

// Without --colors an image of too many colours is refused as before, and told of --colors.
TEST(Colours, TooManyNamesTheOption) {
    const TempDir dir;
    write_file(dir.file("i.ppm"), blended_image(100, 50, 3));
    const RunResult r = run(kChartpack, {kTemplate, dir.file("i.ppm"), dir.file("o.kap")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.find("Try reducing")),
              "Try reducing the colors.\n\tE.g.\n\tconvert -colors 128 ...\n"
              "Or let chartpack choose them: chartpack --colors 127 template.kap input.ppm output.kap\n");
}

// A PPM's distinct colours, counted from its last `pixels` pixels: its raster.
size_t distinct_colours(const std::string &ppm, size_t pixels) {
    std::set<std::string> colours;
    for (size_t at = ppm.size() - pixels * 3; at < ppm.size(); at += 3) {
        colours.insert(ppm.substr(at, 3));
    }
    return colours.size();
}

// Every form that makes its own header reduces a picture of more than 127 colours to 127,
// as --colors 127 does, and says so; a template's form refuses it as before.
TEST(Colours, ManyColoursReducedWithoutATemplate) {
    const TempDir dir;
    const int w = 120;
    const int h = 80;
    const std::string many = blended_image(w, h, 4);
    std::string raster;
    for (int i = 0; i < w * h; ++i) {
        const int c = i % 128;  // exactly 128 colours: one too many
        raster += std::string{static_cast<char>(c), static_cast<char>(255 - c), 7};
    }
    const std::string just_over = ppm_bytes(w, h, raster);
    write_file(dir.file("p.pmw"), "10\n0\n0\n-10\n-8237637\n4970236\n");  // a PPM's world file
    write_file(dir.file("t.kap"), "BSB/NA=Many,RA=120,80\r\n");
    const std::vector<std::string> gcps = {"--gcp", "0,0,36.2,-76.3",      "--gcp", "120,0,36.2,-76.18",
                                           "--gcp", "120,80,36.13,-76.18", "--gcp", "0,80,36.13,-76.3"};
    struct Case {
        const char *name;
        const std::string *picture;
        std::vector<std::string> args;  // before the picture and the output
    };
    for (const Case &c : {
             Case{"bounds", &many, {"--bounds", "36.2,-76.3,36.13,-76.18"}},
             Case{"bounds, 128 colours", &just_over, {"--bounds", "36.2,-76.3,36.13,-76.18"}},
             Case{"world file", &many, {"--crs", "EPSG:3395"}},
             Case{"control points", &many, gcps},
             Case{"template", &many, {dir.file("t.kap")}},
         }) {
        write_file(dir.file("p.ppm"), *c.picture);
        std::filesystem::remove(fs_path(dir.file("c.kap")));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {dir.file("p.ppm"), dir.file("c.kap")});
        const RunResult r = run(kChartpack, args);
        if (c.args[0] == dir.file("t.kap")) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_NE(r.err.find("Too many colors for BSB format (257 > 128 max.)\n"), std::string::npos) << r.err;
            EXPECT_FALSE(file_exists(dir.file("c.kap"))) << c.name;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        if (r.status != 0) {
            continue;
        }
        const std::string note = dir.file("p.ppm") + ": " +
                                 std::to_string(distinct_colours(*c.picture, size_t{w} * h)) +
                                 " colours, reduced to 127 (--colors N chooses another number)\n";
        EXPECT_NE(r.err.find(note), std::string::npos) << c.name << ": " << r.err;
        const std::string chart = read_file(dir.file("c.kap"));
        args.insert(args.begin(), {"--colors", "127"});
        const RunResult given = run(kChartpack, args);
        ASSERT_EQ(given.status, 0) << c.name << ": " << given.err;
        EXPECT_EQ(given.err.find("reduced to"), std::string::npos) << c.name << ": " << given.err;
        EXPECT_TRUE(read_file(dir.file("c.kap")) == chart) << c.name << ": the bytes of --colors 127";
    }
}

struct Entry {
    int number;
    int rgb[3];
};

// The "RGB/" entries of a chart's header, in the order of its lines.
std::vector<Entry> rgb_entries(const std::string &chart) {
    std::vector<Entry> entries;
    for (size_t at = chart.find("RGB/"); at != std::string::npos && at < chart.find('\x1A');
         at = chart.find("RGB/", at + 1)) {
        Entry e{};
        if (std::sscanf(chart.c_str() + at, "RGB/%d,%d,%d,%d", &e.number, &e.rgb[0], &e.rgb[1], &e.rgb[2]) == 4) {
            entries.push_back(e);
        }
    }
    return entries;
}

// A published chart edited in an image editor: some pixels blended with their neighbours.
// With --template-palette the chart keeps the template's palette lines exactly, each pixel
// takes the lowest entry of its colour or the nearest, and the warning counts the changed.
TEST(Colours, TemplatePaletteOnAnEditedPublishedChart) {
    if (!file_exists(kPublished)) {
        GTEST_SKIP() << "the published charts are not beside the project";
    }
    const TempDir dir;
    ASSERT_EQ(run(kChartdump, {kPublished, dir.file("p.ppm")}).status, 0);
    std::string image = read_file(dir.file("p.ppm"));
    const size_t raster = image.size() - size_t{2296} * 1230 * 3;
    std::mt19937 rng(7);
    for (int n = 0; n < 5000; ++n) {  // antialiasing an editor would leave: two pixels averaged
        const size_t p = raster + (rng() % (size_t{2296} * 1229)) * 3;
        for (int k = 0; k < 3; ++k) {
            const int a = static_cast<unsigned char>(image[p + static_cast<size_t>(k)]);
            const int b = static_cast<unsigned char>(image[p + 3 + static_cast<size_t>(k)]);
            image[p + static_cast<size_t>(k)] = static_cast<char>((a + b + 1) / 2);
        }
    }
    write_file(dir.file("e.ppm"), image);
    const RunResult r = run(kChartpack, {"--template-palette", kPublished, dir.file("e.ppm"), dir.file("c.kap")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string chart = read_file(dir.file("c.kap"));
    const std::string published = read_file(kPublished);
    const std::vector<Entry> entries = rgb_entries(published);
    ASSERT_FALSE(entries.empty());
    // every palette line as the template has it, in its order
    for (const char *tag : {"RGB/", "DAY/", "DSK/", "NGT/", "NGR/", "GRY/", "PRC/", "PRG/", "IFM/"}) {
        for (size_t at = published.find(tag); at != std::string::npos && at < published.find('\x1A');
             at = published.find(tag, at + 1)) {
            const std::string line = published.substr(at, published.find('\n', at) - at + 1);
            EXPECT_NE(chart.find(line), std::string::npos) << line;
        }
    }
    // each pixel: the nearest entry by squared RGB distance, the lowest on a tie
    const RunResult dump = run(kChartdump, {dir.file("c.kap"), "-"});
    ASSERT_EQ(dump.status, 0);
    uint64_t changed = 0;
    bool all_nearest = true;
    for (size_t p = raster; p < image.size(); p += 3) {
        int best = 0;
        int best_distance = 1 << 30;
        for (size_t e = 0; e < entries.size(); ++e) {
            int distance = 0;
            for (int k = 0; k < 3; ++k) {
                const int d = static_cast<unsigned char>(image[p + static_cast<size_t>(k)]) - entries[e].rgb[k];
                distance += d * d;
            }
            if (distance < best_distance ||
                (distance == best_distance && entries[e].number < entries[static_cast<size_t>(best)].number)) {
                best = static_cast<int>(e);
                best_distance = distance;
            }
        }
        changed += best_distance > 0 ? 1 : 0;
        for (int k = 0; k < 3; ++k) {
            all_nearest = all_nearest && static_cast<unsigned char>(dump.out[p + static_cast<size_t>(k)]) ==
                                             entries[static_cast<size_t>(best)].rgb[k];
        }
    }
    EXPECT_TRUE(all_nearest);
    EXPECT_GT(changed, 0U);
    EXPECT_EQ(r.err, "Warning: " + std::to_string(changed) +
                         " pixels changed to the nearest colour of the template's palette\n");
}

}  // namespace
