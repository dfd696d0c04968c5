// The alternate palettes of charts made without a template: every form writes all seven
// after RGB/, one entry a colour, derived from the colours; chartdump draws the chart in
// them.
#include "bsb/palettes.h"
#include "support/png_files.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Packs one small three-band picture with chartpack in several ways of saying where it lies, then
// checks the palettes in the result twice. First the header's text is read back: the palette lines
// must come grouped by palette, in the order of palette_tags(), numbered from 1 within each. Then
// chartdump draws the same chart by day and with NGT, and the two pictures are compared pixel by
// pixel through kColours and kNight, which are matched by index. The runs share one temporary
// folder, and each form overwrites the chart and pictures of the one before.
const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;

// Water, land and black in the RGB/ colours published charts give them, in bands of rows,
// and the NGT/ entries those charts give the same colours.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr std::array<std::array<uint8_t, 3>, 3> kColours = {{{209, 221, 239}, {244, 232, 193}, {0, 0, 0}}};
constexpr std::array<std::array<uint8_t, 3>, 3> kNight = {{{0, 0, 38}, {30, 21, 13}, {55, 55, 55}}};

// Integer division gives three bands of 16 rows: row 15 is 45 / 48 = 0, row 16 is 48 / 48 = 1, row
// 47 is 141 / 48 = 2. A y of kHeight would index past the colours.
size_t band(int y) { return static_cast<size_t>(y * 3 / kHeight); }

std::string picture_rgb() {
    std::string rgb;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            rgb.append(reinterpret_cast<const char *>(kColours[band(y)].data()), 3);
        }
    }
    return rgb;
}

std::string picture_png() {
    PngLayout png;
    png.width = kWidth;
    png.height = kHeight;
    // Bytes such as 209 are negative where char is signed; the cast brings back the sample's
    // value.
    for (const char c : picture_rgb()) {
        png.samples.push_back(static_cast<uint8_t>(c));
    }
    return png_file(png);
}

std::vector<std::string> palette_tags() {
    std::vector<std::string> tags = {"RGB"};
    tags.insert(tags.end(), std::begin(kAlternatePalettes), std::end(kAlternatePalettes));
    return tags;
}

// The header's palette lines, in order.
std::vector<std::string> palette_lines(const std::string &chart) {
    std::vector<std::string> lines;
    const std::string text = chart.substr(0, chart.find('\x1A'));
    for (size_t at = 0; at < text.size();) {
        // A last line without its CR LF ends at the text's end, and the step of end + 2 then
        // leaves the loop.
        const size_t end = std::min(text.find("\r\n", at), text.size());
        const std::string line = text.substr(at, end - at);
        for (const std::string &tag : palette_tags()) {
            if (line.starts_with(tag + "/")) {
                lines.push_back(line);
            }
        }
        at = end + 2;
    }
    return lines;
}

TEST(MadePalettes, EveryFormWithoutATemplate) {
    const TempDir dir;
    write_file(dir.file("p.ppm"), ppm_bytes(kWidth, kHeight, picture_rgb()));
    write_file(dir.file("m.png"), picture_png());
    // Mercator metres here, degrees in g.pgw below: the --crs given with each picture says which.
    write_file(dir.file("m.pgw"), "10\n0\n0\n-10\n-8480000\n4330000\n");
    write_file(dir.file("g.png"), picture_png());
    write_file(dir.file("g.pgw"), "0.001\n0\n0\n-0.001\n-76.3\n36.2\n");
    struct Form {
        const char *name;
        std::vector<std::string> args;
    };
    for (const Form &form : {
             Form{"bounds", {"--bounds", "36.2,-76.3,36.16,-76.236", dir.file("p.ppm")}},
             Form{"control points",
                  {"--gcp", "0,0,36.2,-76.3", "--gcp", "64,0,36.2,-76.236", "--gcp", "64,48,36.16133,-76.236",
                   dir.file("p.ppm")}},
             Form{"world file, Mercator", {"--crs", "EPSG:3857", dir.file("m.png")}},
             Form{"world file, drawn onto Mercator", {"--crs", "EPSG:4326", dir.file("g.png")}},
         }) {
        std::vector<std::string> args = form.args;
        args.push_back(dir.file("c.kap"));
        const RunResult r = run(kChartpack, args);
        ASSERT_EQ(r.status, 0) << form.name << ": " << r.err;
        const std::vector<std::string> lines = palette_lines(read_file(dir.file("c.kap")));
        const std::vector<std::string> tags = palette_tags();
        // The division rounds down, so the product below catches palettes of unequal length, and
        // the minimum of three catches a header with no palette lines. With 3 colours, i = 3 must
        // be the first alternate's entry 1.
        const size_t colours = lines.size() / tags.size();  // a drawn picture's fill is one more
        ASSERT_TRUE(lines.size() == tags.size() * colours && colours >= kColours.size()) << form.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].starts_with(tags[i / colours] + "/" + std::to_string(i % colours + 1) + ","))
                << form.name << ": " << lines[i];
        }
        // Each of the picture's colours drawn at night in the entry published charts give it.
        ASSERT_EQ(run(kChartdump, {dir.file("c.kap"), dir.file("day.ppm")}).status, 0);
        const RunResult dump = run(kChartdump, {"--palette", "NGT", dir.file("c.kap"), dir.file("night.ppm")});
        ASSERT_EQ(dump.status, 0) << form.name << ": " << dump.err;
        const std::string day = read_file(dir.file("day.ppm"));
        const std::string night = read_file(dir.file("night.ppm"));
        ASSERT_EQ(day.size(), night.size());
        size_t drawn = 0;
        // Pixels start after the maxval line that ends the PPM header. Equal file sizes let one
        // offset serve both pictures. Pixels in none of the three colours, such as a fill, are
        // passed over.
        for (size_t at = day.find("255\n") + 4; at + 3 <= day.size(); at += 3) {
            for (size_t k = 0; k < kColours.size(); ++k) {
                if (day.compare(at, 3, reinterpret_cast<const char *>(kColours[k].data()), 3) == 0) {
                    ++drawn;
                    ASSERT_EQ(night.substr(at, 3), std::string(reinterpret_cast<const char *>(kNight[k].data()), 3))
                        << form.name << ": at byte " << at;
                }
            }
        }
        // Without this, a picture holding none of the known colours would pass unchecked; more
        // than 1536 pixels must have been compared.
        EXPECT_GT(drawn, static_cast<size_t>(kWidth * kHeight / 2)) << form.name;
    }
}

}  // namespace
