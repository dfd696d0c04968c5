// charttiles as a user runs it: where its tiles put a chart's pixels (checked through the
// published charts' own WPX/WPY polynomials, evaluated here), the border, a portfolio's
// order, the lower zooms against the tiles below them, MBTiles against the folder, the
// same tiles for every thread count, and the refusals that leave OUT as it was.
#include "bsb.h"
#include "support/png_files.h"
#include "support/support.h"
#include "support/worked_values.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kCharttiles = CHARTTILES_PATH;
const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kChartinfo = CHARTINFO_PATH;
const std::string kExample = std::string(EXAMPLES_DIR) + "/example.kap";
const std::string kCharts = std::string(EXAMPLES_DIR) + "/../../shared/charts/";
constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 6378137.0;  // the web map's sphere

// The web-map grid: 256-pixel tiles over the sphere's Mercator, x east from 180 W, y south
// from the northing of 180 degrees of the equator; the projection is the library's, which its
// own suite holds against the worked values (as the grid is, below).
double world_size(int z) { return 256.0 * std::ldexp(1.0, z); }
double tile_lon(int z, double px) { return px / world_size(z) * 360.0 - 180.0; }
double tile_lat(int z, double py) { return bsb_mercator_latitude(kRadius * kPi * (1 - 2 * py / world_size(z)), 1); }
double grid_px(int z, double lon) { return (lon + 180.0) / 360.0 * world_size(z); }
double grid_py(int z, double lat) { return (1 - bsb_mercator_northing(lat, 1) / (kRadius * kPi)) / 2 * world_size(z); }

TEST(Tiles, GridAsTheWorkedValues) {
    for (const WorkedValue &w : worked_values("tile_pixel")) {
        const int z = static_cast<int>(w.inputs[0]);
        EXPECT_NEAR(grid_px(z, w.inputs[2]), w.outputs[0], w.tolerance) << w.line;
        EXPECT_NEAR(grid_py(z, w.inputs[1]), w.outputs[1], w.tolerance) << w.line;
    }
    for (const WorkedValue &w : worked_values("tile_corner")) {
        const int z = static_cast<int>(w.inputs[0]);
        EXPECT_NEAR(tile_lat(z, w.inputs[2] * 256), w.outputs[0], w.tolerance) << w.line;
        EXPECT_NEAR(tile_lon(z, w.inputs[1] * 256), w.outputs[1], w.tolerance) << w.line;
    }
}

// A tile as RGBA, from the PNG the tiles are written as (no filters).
std::vector<uint8_t> tile_rgba(const std::string &png) {
    // Both forms come back as 256 x 256 x 4 bytes, row by row from the top, so a caller reads
    // pixel i at i * 4 whichever way the tile was stored. A palette tile is expanded here; the
    // other kind is inflated below.
    std::vector<uint8_t> rgba;
    const PalettePng p = read_palette_png(png);
    if (p.colour_type == 3 && !p.indices.empty()) {
        for (const uint8_t v : p.indices) {
            // Palette entries are three bytes each, so index 5 starts at byte 15.
            const auto at = p.palette.begin() + std::ptrdiff_t{v} * 3;
            rgba.insert(rgba.end(), at, at + 3);
            // PNG lets the transparency list be shorter than the palette; an entry past its end is
            // opaque.
            rgba.push_back(v < p.transparency.size() ? p.transparency[v] : 255);
        }
        return rgba;
    }
    // 8-bit RGBA: the IDATs inflated, each row after its filter byte
    std::string idat;
    // After the 8-byte signature each chunk is a 4-byte big-endian length, a 4-byte type, the data
    // and a 4-byte CRC. That makes 12 bytes around the data, and the loop needs those 12 to be
    // there before it reads a length.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24U |
                                static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16U |
                                static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8U |
                                static_cast<unsigned char>(png[at + 3]);
        // Several IDAT chunks are pieces of one zlib stream, so they are joined before anything is
        // inflated; a single piece would not inflate by itself.
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            idat += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    // Each of the 256 rows is one filter byte and 256 * 4 colour bytes, 1025 in all. The buffer
    // has exactly that room, so a larger image makes uncompress fail instead of being cut.
    std::vector<uint8_t> raw(size_t{256} * (256 * 4 + 1));
    auto size = static_cast<uLongf>(raw.size());
    EXPECT_EQ(
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())),
        Z_OK);
    // Type 6 is RGB with alpha at four bytes a pixel, which the row length of 1025 relies on.
    EXPECT_EQ(p.colour_type, 6);
    for (size_t y = 0; y < 256; ++y) {
        // Filter 0 means that the row's bytes are the pixels as they stand. With another filter
        // they would be differences from their neighbours, and copying them as done here would
        // give wrong colours.
        EXPECT_EQ(raw[y * 1025], 0);
        rgba.insert(rgba.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * 1025 + 1),
                    raw.begin() + static_cast<std::ptrdiff_t>(y * 1025 + 1025));
    }
    return rgba;
}

// Every tile of a folder: "z/x/y" to its PNG.
std::map<std::string, std::string> folder_tiles(const std::string &dir) {
    // The key is made of the last three parts of the path, whatever lies above them. Two palettes'
    // sets under one folder would therefore share keys and overwrite each other here, so callers
    // pass the folder of a single set.
    std::map<std::string, std::string> tiles;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::filesystem::path &p = entry.path();
        // Passes over the page, the scripts and the metadata that lie in the same folder.
        if (p.extension() == ".png") {
            const std::string x = p.parent_path().filename().string();
            const std::string z = p.parent_path().parent_path().filename().string();
            tiles[z + "/" + x + "/" + p.stem().string()] = read_file(p.string());
        }
    }
    return tiles;
}

// The pixels are three bytes each, row by row from the top without padding, so the pixel at (x, y)
// starts at (y * width + x) * 3.
struct Ppm {
    int width = 0;
    int height = 0;
    std::string rgb;
};

// The chart's own pixels as chartdump decodes them, to hold the tiles against. They are in memory
// before this returns, so the next call with the same folder can use the name chart.ppm again.
Ppm chart_pixels(const std::string &chart, const TempDir &dir) {
    const std::string ppm = dir.file("chart.ppm");
    EXPECT_EQ(run(kChartdump, {chart, ppm}).status, 0);
    const std::string bytes = read_file(ppm);
    Ppm p;
    int at = 0;
    // %n gives the number of characters read up to the end of "255"; one whitespace byte follows,
    // and then the raster, hence the + 1 below. A space in the format instead would also swallow
    // leading pixel bytes that happen to be whitespace values, such as 0x20 or 0x0A.
    std::sscanf(bytes.c_str(), "P6 %d %d 255%n", &p.width, &p.height, &at);
    p.rgb = bytes.substr(static_cast<size_t>(at) + 1);
    return p;
}

// A header's polynomial line, with the lines that continue it: its order and terms.
std::vector<double> polynomial_line(const std::string &chart, const std::string &tag) {
    // The newline in front ties the tag to the start of a line. The order of the polynomial lands
    // in v[0] and the terms from v[1] on, which world_to_pixel counts on.
    const size_t at = chart.find("\n" + tag);
    std::vector<double> v;
    const char *s = chart.c_str() + at + 1 + tag.size();
    while (true) {
        char *end = nullptr;
        // strtod skips white space itself, line ends included, so a line that breaks after its
        // comma needs no special care: from ",\r\n    2.5" it still reads 2.5.
        v.push_back(std::strtod(s, &end));
        // This handles a line that breaks without a comma: the line end is stepped over to see
        // whether the next line is indented, which marks a continuation, or starts a new tag,
        // which ends the list.
        while (*end == '\r' || *end == '\n') {
            ++end;
        }
        if (*end == ' ') {  // a continuation line goes on with the next number
            s = end;
            continue;
        }
        if (*end != ',') {
            break;
        }
        s = end + 1;
    }
    return v;
}

// WPX/WPY: a pixel position as a polynomial of longitude and latitude.
double world_to_pixel(const std::vector<double> &c, double lon, double lat) {
    // The terms go by rising degree, so a polynomial of lower order simply uses fewer of them:
    // order 1 has the first three, order 2 the first six and order 3 all ten.
    const double t[10] = {1,
                          lon,
                          lat,
                          lon * lon,
                          lon * lat,
                          lat * lat,
                          lon * lon * lon,
                          lon * lon * lat,
                          lon * lat * lat,
                          lat * lat * lat};
    double sum = 0;
    // c[0] is the order and not a coefficient, so c[i] goes with t[i - 1]. The bound of 10 keeps
    // surplus numbers on the line from reading past t.
    for (size_t i = 1; i < c.size() && i <= 10; ++i) {
        sum += c[i] * t[i - 1];
    }
    return sum;
}

// Positions count over the whole grid of the zoom, not within one tile, so they compare directly
// with what grid_px and grid_py give.
struct BorderPoint {
    double px, py;  // at the zoom looked at
};

// Takes the PLY/ corners in the order the header has them. The last is not joined to the first
// here; inside() closes the ring.
std::vector<BorderPoint> border_of(const std::string &chart, int z) {
    std::vector<BorderPoint> border;
    for (size_t at = chart.find("\nPLY/"); at != std::string::npos; at = chart.find("\nPLY/", at + 1)) {
        int n = 0;
        double lat = 0;
        double lon = 0;
        // The + 5 steps over the newline and "PLY/". Latitude stands before longitude on the line,
        // the other way round from the x, y order of BorderPoint.
        std::sscanf(chart.c_str() + at + 5, "%d,%lf,%lf", &n, &lat, &lon);
        border.push_back({grid_px(z, lon), grid_py(z, lat)});
    }
    return border;
}

// Inside by the even-odd rule, and how far from the border, in pixels.
bool inside(const std::vector<BorderPoint> &b, double x, double y, double &distance) {
    bool in = false;
    // With no corners the answer stays "outside", at an infinite distance.
    distance = HUGE_VAL;
    for (size_t i = 0; i < b.size(); ++i) {
        const BorderPoint &p = b[i];
        const BorderPoint &q = b[(i + 1) % b.size()];
        // A ray to the right of the point flips the answer at each edge it crosses. Testing one
        // end with <= on both sides counts a corner lying exactly at y for one of two edges
        // running on through it, not for both. A level edge fails the first test, so the division
        // by q.py - p.py never sees zero.
        if ((p.py <= y) != (q.py <= y) && x < p.px + (y - p.py) * (q.px - p.px) / (q.py - p.py)) {
            in = !in;
        }
        const double dx = q.px - p.px;
        const double dy = q.py - p.py;
        // t is how far along the edge the nearest point lies. Held to 0..1, it cannot leave the
        // edge: a point beyond an end is measured to that corner, not to the line drawn on.
        const double t = std::clamp(((x - p.px) * dx + (y - p.py) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        distance = std::min(distance, std::hypot(x - p.px - t * dx, y - p.py - t * dy));
    }
    return in;
}

// Tile pixels at random, taken back to the chart through its WPX/WPY: an opaque pixel takes
// the colour of the chart pixel there (or of a neighbour: the published WPX/WPY and PWX/PWY
// disagree by up to half a pixel), and well inside the border and the image no pixel is
// transparent, well outside none is opaque.
TEST(Tiles, PixelsComeFromWhereThePublishedPolynomialsPutThem) {
    const TempDir dir;
    for (const auto &[name, zoom] : std::vector<std::pair<std::string, int>>{
             {"11361_2", 15}, {"14771_1", 15}, {"14988_2", 14}, {"12205_12", 13}}) {
        const std::string path = kCharts + name + ".KAP";
        // One missing chart skips the whole test, with those after it in the list unlooked at.
        if (!file_exists(path)) {
            GTEST_SKIP() << "the published charts are not beside the project";
        }
        const std::string chart = read_file(path);
        const std::vector<double> wpx = polynomial_line(chart, "WPX/");
        const std::vector<double> wpy = polynomial_line(chart, "WPY/");
        const std::vector<BorderPoint> border = border_of(chart, zoom);
        // The expected colours come through chartdump and the expected positions through the
        // header, so charttiles is not checked against its own arithmetic.
        const Ppm pixels = chart_pixels(path, dir);
        const std::string out = dir.file(name);
        const RunResult r = run(kCharttiles, {"--zoom", std::to_string(zoom), path, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "NAD83 is used as WGS84 without a word";
        const std::map<std::string, std::string> tiles = folder_tiles(out);
        ASSERT_GT(tiles.size(), 3U) << name;
        // A fixed seed for each chart, with the engine's raw output and % in place of a
        // distribution: the standard fixes the engine's numbers but not those of the
        // distributions, so a failing pixel can be found again with another library.
        std::mt19937 rng(7);
        int opaque = 0;
        for (const auto &[key, png] : tiles) {
            long long tx = 0;
            long long ty = 0;
            // The zoom in the key is read and dropped, as it is known already.
            std::sscanf(key.c_str(), "%*d/%lld/%lld", &tx, &ty);
            const std::vector<uint8_t> rgba = tile_rgba(png);
            ASSERT_EQ(rgba.size(), 256U * 256 * 4);
            for (int k = 0; k < 300; ++k) {
                // i numbers a pixel of the tile row by row: 600 is column 88 of row 2.
                const auto i = static_cast<size_t>(rng() % 65536U);
                // The half takes the middle of the pixel, in pixels of the whole grid. In tile
                // column 3, pixel column 88 gives 768 + 88 + 0.5 = 856.5.
                const double gx = static_cast<double>(tx * 256) + static_cast<double>(i % 256) + 0.5;
                const double gy = static_cast<double>(ty * 256) + std::floor(static_cast<double>(i) / 256) + 0.5;
                const double lon = tile_lon(zoom, gx);
                const double lat = tile_lat(zoom, gy);
                const double x = world_to_pixel(wpx, lon, lat);
                const double y = world_to_pixel(wpy, lon, lat);
                double from_border = 0;
                const bool in_border = inside(border, gx, gy, from_border);
                // tile pixels a chart pixel spans, and then some
                const double margin =
                    2.0 + 1.0 / std::max(1e-9, std::hypot(world_to_pixel(wpx, tile_lon(zoom, gx + 1), lat) - x,
                                                          world_to_pixel(wpy, tile_lon(zoom, gx + 1), lat) - y));
                // Between this and the next flag lies a band of two chart pixels on either side of
                // the image's edge where neither holds, so the half-pixel differences between the
                // polynomials cannot fail a pixel there.
                const bool well_in_image = x > 2 && y > 2 && x < pixels.width - 2 && y < pixels.height - 2;
                const bool well_out_of_image = x < -2 || y < -2 || x > pixels.width + 2 || y > pixels.height + 2;
                const uint8_t *p = &rgba[i * 4];
                // The margin widens with the magnification: where one tile pixel moves 0.25 chart
                // pixels, a chart pixel spans 4 tile pixels and the margin is 2 + 4 = 6. Pixels
                // nearer to the border than that may be either transparent or opaque.
                if (p[3] == 0) {
                    EXPECT_FALSE(in_border && from_border > margin && well_in_image) << name << " " << key << " " << i;
                    continue;
                }
                EXPECT_FALSE((!in_border && from_border > margin) || well_out_of_image)
                    << name << " " << key << " " << i;
                // At a zoom drawn straight from the chart a pixel is either there or not; partial
                // alpha belongs to the lower zooms, and this run asks for one zoom.
                EXPECT_EQ(p[3], 255);
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; ++dy) {
                    for (int dx = -1; dx <= 1 && !found; ++dx) {
                        // floor before the cast, because a cast alone rounds towards zero: x =
                        // -0.3 would give column 0 in place of -1, and the 3 x 3 search would sit
                        // one pixel too far right.
                        const int cx = static_cast<int>(std::floor(x)) + dx;
                        const int cy = static_cast<int>(std::floor(y)) + dy;
                        if (cx >= 0 && cy >= 0 && cx < pixels.width && cy < pixels.height) {
                            found = pixels.rgb.compare((static_cast<size_t>(cy) * static_cast<size_t>(pixels.width) +
                                                        static_cast<size_t>(cx)) *
                                                           3,
                                                       3, reinterpret_cast<const char *>(p), 3) == 0;
                        }
                    }
                }
                EXPECT_TRUE(found) << name << " " << key << " pixel " << i << " at chart " << x << "," << y;
                ++opaque;
            }
        }
        // Without this the test could pass on tiles that are nearly all transparent, where the
        // colour check is not reached.
        EXPECT_GT(opaque, 100) << name;
    }
}

// What a run left beside its output: a temporary is named ".OUT.XXXXXX".
std::vector<std::string> temporaries(const std::string &folder) {
    std::vector<std::string> found;
    // The iterator leaves out "." and "..", so a name that starts with a dot is a real entry.
    for (const auto &entry : std::filesystem::directory_iterator(fs_path(folder))) {
        if (entry.path().filename().string()[0] == '.') {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// A chart of one colour over the given box, made with chartpack --bounds.
std::string flat_chart(const TempDir &dir, const std::string &name, const std::string &bounds, int scale,
                       const std::string &rgb, int width = 64, int height = 64, const std::string &number = "") {
    std::string raster;
    // rgb is passed from a string literal, which ends at its first zero byte. Colours for these
    // charts therefore need three bytes that are not zero, or the raster comes out short.
    for (int i = 0; i < width * height; ++i) {
        raster += rgb;
    }
    write_file(dir.file(name + ".ppm"), ppm_bytes(width, height, raster));
    // bounds is north, west, south, east: "10.2,20.0,10.0,20.2" covers latitudes 10.0 to 10.2 and
    // longitudes 20.0 to 20.2.
    std::vector<std::string> args = {"--bounds", bounds, "--scale", std::to_string(scale), "--name", name};
    if (!number.empty()) {
        args.insert(args.end(), {"--number", number});
    }
    args.insert(args.end(), {dir.file(name + ".ppm"), dir.file(name + ".kap")});
    const RunResult r = run(kChartpack, args);
    // An EXPECT because the function returns a value; googletest's ASSERT macros return without
    // one and do not compile here.
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.file(name + ".kap");
}

// The colour of the pixel at a latitude and longitude, at zoom z of a folder of tiles;
// alpha 0 where no tile is.
std::string colour_at(const std::map<std::string, std::string> &tiles, int z, double lat, double lon) {
    const double gx = grid_px(z, lon);
    const double gy = grid_py(z, lat);
    // The cast cuts down to the tile that holds the pixel: 1000.7 is in tile 3, and its column
    // there is 1000 % 256 = 232. Positions inside the grid are not negative, so cutting is the
    // same as rounding down.
    const auto tx = static_cast<int64_t>(gx / 256);
    const auto ty = static_cast<int64_t>(gy / 256);
    const auto it = tiles.find(std::to_string(z) + "/" + std::to_string(tx) + "/" + std::to_string(ty));
    if (it == tiles.end()) {
        // Four zero bytes, so that a caller may look at [3] for the alpha without asking first
        // whether the tile is there.
        return std::string(4, '\0');
    }
    const std::vector<uint8_t> rgba = tile_rgba(it->second);
    const size_t i = (static_cast<size_t>(gy) % 256) * 256 + static_cast<size_t>(gx) % 256;
    return {reinterpret_cast<const char *>(&rgba[i * 4]), 4};
}

// Of two charts, each pixel from the larger scale; of two of one scale, the one named later.
TEST(Tiles, PortfolioTakesTheLargestScaleThenTheLaterChart) {
    const TempDir dir;
    const std::string coastal = flat_chart(dir, "coastal", "10.2,20.0,10.0,20.2", 50000, "\x10\x20\xF0");
    // The harbour's box lies wholly inside the coast's, so a point in it has both charts to choose
    // from.
    const std::string harbour = flat_chart(dir, "harbour", "10.15,20.05,10.05,20.15", 10000, "\xF0\x20\x10");
    const std::string twin = flat_chart(dir, "twin", "10.2,20.0,10.0,20.2", 50000, "\x20\xF0\x10");
    // The harbour is named first, so it would be covered if the order counted for more than the
    // scale.
    const RunResult r = run(kCharttiles, {"--zoom", "12", harbour, coastal, dir.file("p")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto tiles = folder_tiles(dir.file("p"));
    EXPECT_EQ(colour_at(tiles, 12, 10.1, 20.1), std::string("\xF0\x20\x10\xFF", 4)) << "the harbour on top";
    EXPECT_EQ(colour_at(tiles, 12, 10.18, 20.02), std::string("\x10\x20\xF0\xFF", 4)) << "the coast around it";
    EXPECT_EQ(colour_at(tiles, 12, 10.3, 20.1)[3], '\0') << "nothing outside";
    // Both orders are tried, so a rule that favoured one chart for another reason would fail one
    // of the two rounds.
    for (const auto &[first, second, expected] : {std::tuple{coastal, twin, std::string("\x20\xF0\x10\xFF", 4)},
                                                  std::tuple{twin, coastal, std::string("\x10\x20\xF0\xFF", 4)}}) {
        // charttiles refuses a folder that holds anything, so the first round's tiles have to go
        // before the second.
        std::filesystem::remove_all(dir.file("q"));
        ASSERT_EQ(run(kCharttiles, {"--zoom", "12", first, second, dir.file("q")}).status, 0);
        EXPECT_EQ(colour_at(folder_tiles(dir.file("q")), 12, 10.18, 20.02), expected) << "a tie to the later";
    }
}

// Each pixel of a lower zoom from the 2 x 2 below it: alpha their mean, colour their
// alpha-weighted mean; a flat colour stays exact.
TEST(Tiles, LowerZoomsComeFromTheTilesBelow) {
    if (!file_exists(kCharts + "12205_12.KAP")) {
        GTEST_SKIP() << "the published charts are not beside the project";
    }
    const TempDir dir;
    ASSERT_EQ(run(kCharttiles, {"--zoom", "10-13", kCharts + "12205_12.KAP", dir.file("t")}).status, 0);
    const auto tiles = folder_tiles(dir.file("t"));
    int checked = 0;
    for (const auto &[key, png] : tiles) {
        int z = 0;
        long long x = 0;
        long long y = 0;
        std::sscanf(key.c_str(), "%d/%lld/%lld", &z, &x, &y);
        // Zoom 13 is the highest asked for, so it has no tiles below to be compared with.
        if (z == 13) {
            continue;
        }
        std::vector<std::vector<uint8_t>> children;
        // The children go top left, top right, bottom left, bottom right: q % 2 is the column and
        // q / 2 the row. A child that was not written counts as fully transparent.
        for (int q = 0; q < 4; ++q) {
            const auto it = tiles.find(std::to_string(z + 1) + "/" + std::to_string(2 * x + q % 2) + "/" +
                                       std::to_string(2 * y + q / 2));
            children.push_back(it == tiles.end() ? std::vector<uint8_t>(size_t{256} * 256 * 4, 0)
                                                 : tile_rgba(it->second));
        }
        const std::vector<uint8_t> parent = tile_rgba(png);
        for (size_t py = 0; py < 256; ++py) {
            for (size_t px = 0; px < 256; ++px) {
                // Each quarter of the parent comes from one child. Parent pixel (130, 5) is in the
                // top right quarter, child 1, and is made from that child's columns 4 and 5 in
                // rows 10 and 11.
                const std::vector<uint8_t> &c = children[(py / 128) * 2 + px / 128];
                unsigned alpha = 0;
                unsigned sum[3] = {};
                for (size_t k = 0; k < 4; ++k) {
                    const uint8_t *p = &c[((2 * (py % 128) + k / 2) * 256 + 2 * (px % 128) + k % 2) * 4];
                    alpha += p[3];
                    for (size_t ch = 0; ch < 3; ++ch) {
                        // Weighted by alpha, a transparent pixel adds nothing, whatever colour
                        // bytes it carries. One opaque pixel of red 240 among three transparent
                        // ones gives alpha (255 + 2) / 4 = 64 and red (240 * 255 + 127) / 255 =
                        // 240, not a darkened 60.
                        sum[ch] += p[ch] * static_cast<unsigned>(p[3]);
                    }
                }
                const uint8_t *got = &parent[(py * 256 + px) * 4];
                // The added 2 rounds to the nearest: two opaque pixels of four sum to 510 and give
                // 128. The colour below is rounded the same way with half its divisor.
                ASSERT_EQ(got[3], alpha == 0 ? 0 : (alpha + 2) / 4) << key << " " << px << "," << py;
                // With alpha 0 there is no mean to take and the division would be by zero, so the
                // colour of a fully transparent pixel is left open.
                for (size_t ch = 0; alpha > 0 && ch < 3; ++ch) {
                    ASSERT_EQ(got[ch], (sum[ch] + alpha / 2) / alpha) << key << " " << px << "," << py;
                }
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 3);
}

// Returns the tiles under folder_tiles' keys, so the two maps compare directly. The metadata goes
// into meta along with two entries made here, "application_id" and "index". meta is not emptied
// first: on a second call with the same map, names are overwritten and the index text is appended.
std::map<std::string, std::string> mbtiles_tiles(const std::string &path, std::map<std::string, std::string> &meta) {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::map<std::string, std::string> tiles;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const int z = sqlite3_column_int(s, 0);
        const int64_t row = sqlite3_column_int64(s, 2);
        // MBTiles counts rows from the south and the folder from the north, so the row is turned
        // over: zoom 3 has 8 rows, and row 2 becomes 8 - 1 - 2 = 5.
        const std::string key = std::to_string(z) + "/" + std::to_string(sqlite3_column_int64(s, 1)) + "/" +
                                std::to_string((int64_t{1} << z) - 1 - row);
        // Copied at once with its length: the blob belongs to SQLite until the next step, and a
        // PNG has zero bytes that would end a C string.
        tiles[key] = std::string(static_cast<const char *>(sqlite3_column_blob(s, 3)),
                                 static_cast<size_t>(sqlite3_column_bytes(s, 3)));
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT name, value FROM metadata", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        meta[reinterpret_cast<const char *>(sqlite3_column_text(s, 0))] =
            reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &s, nullptr);
    sqlite3_step(s);
    meta["application_id"] = std::to_string(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'index'", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        meta["index"] += reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return tiles;
}

// MBTiles holds the folder's tiles, its rows counted from the bottom, with its metadata; and
// the tiles are the same for every thread count.
TEST(Tiles, MbtilesHoldsTheFoldersTilesOnEveryThreadCount) {
    const TempDir dir;
    const std::vector<std::string> charts = {kExample};
    // The run on one thread is the yardstick for the others. Its name and attribution go to the
    // metadata, so the runs below can leave them out and still have to match tile for tile.
    ASSERT_EQ(run(kCharttiles,
                  {"--threads", "1", "--name", "Harbour", "--attribution", "Example office", kExample, dir.file("one")})
                  .status,
              0);
    const auto folder = folder_tiles(dir.file("one"));
    ASSERT_FALSE(folder.empty());
    for (const char *threads : {"3", "8"}) {
        const std::string out = dir.file(std::string("t") + threads);
        ASSERT_EQ(run(kCharttiles, {"--threads", threads, kExample, out}).status, 0);
        // The maps hold the PNG files themselves, so this asks for equal bytes and equal sets of
        // tiles, not just equal pixels. As EXPECT_EQ, a mismatch would print PNG bytes into the
        // log.
        EXPECT_TRUE(folder_tiles(out) == folder) << threads << " threads";
    }
    // The mixed case of the extension is part of the test: this spelling too has to give a
    // database and not a folder.
    const RunResult r =
        run(kCharttiles, {"--name", "Harbour", "--attribution", "Example office", kExample, dir.file("t.MBTiles")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> meta;
    EXPECT_TRUE(mbtiles_tiles(dir.file("t.MBTiles"), meta) == folder);
    EXPECT_EQ(meta["name"], "Harbour");
    EXPECT_EQ(meta["format"], "png");
    EXPECT_EQ(meta["type"], "overlay");
    EXPECT_EQ(meta["attribution"], "Example office");
    EXPECT_EQ(meta["description"], "EX001 Example Harbour");
    EXPECT_EQ(meta["application_id"], std::to_string(0x4d504258));
    // The column order matters: with zoom, column and row leading the index, a lookup of one tile
    // is a search and not a walk through the table.
    EXPECT_NE(meta["index"].find("(zoom_level, tile_column, tile_row)"), std::string::npos) << meta["index"];
    EXPECT_EQ(meta["minzoom"] + "-" + meta["maxzoom"], "15-16");
    EXPECT_EQ(meta["version"], "1") << "the tileset's revision, a plain number";
    double w = 0;
    double s = 0;
    double e = 0;
    double n = 0;
    // The order is west, south, east, north, unlike the north, west, south, east that chartpack
    // takes. An ASSERT, as the comparison below would mean little if fewer than four numbers were
    // read.
    ASSERT_EQ(std::sscanf(meta["bounds"].c_str(), "%lf,%lf,%lf,%lf", &w, &s, &e, &n), 4);
    EXPECT_TRUE(w < -70.2466 && e > -70.2466 && s < 43.5183 && n > 43.5183) << meta["bounds"];
    // After a run that succeeds no temporary stays beside the output either.
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    const std::string json = read_file(dir.file("one/metadata.json"));
    EXPECT_NE(json.find("\"tilejson\": \"3.0.0\""), std::string::npos);
    EXPECT_NE(json.find("\"attribution\": \"Example office\""), std::string::npos);
    for (const char *file : {"index.html", "leaflet.js", "leaflet.css", "land.js", "charts.geojson"}) {
        EXPECT_TRUE(file_exists(dir.file(std::string("one/") + file))) << file;
    }
    const std::string page = read_file(dir.file("one/index.html"));
    // The page has to work from the folder alone, so even a link to an outside address fails this.
    EXPECT_EQ(page.find("http://"), std::string::npos) << "nothing from a network";
    EXPECT_EQ(page.find("https://"), std::string::npos) << "nothing from a network";
}

// At default zooms each chart is drawn up to its own top zoom, no further: its own pyramid
// below it, the larger scale laid over the smaller; the tiles the same for every thread count.
TEST(Tiles, EachChartDrawnUpToItsOwnZoom) {
    const TempDir dir;
    // 512 pixels over 0.2 and 0.02 degrees: tops some zooms apart
    const std::string coastal = flat_chart(dir, "coastal", "10.2,20.0,10.0,20.2", 50000, "\x10\x20\xF0", 512, 512);
    const std::string harbour = flat_chart(dir, "harbour", "10.11,20.09,10.09,20.11", 5000, "\xF0\x20\x10", 512, 512);
    const RunResult plan = run(kCharttiles, {"--plan", coastal, harbour, dir.file("p")});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_FALSE(file_exists(dir.file("p"))) << "--plan writes nothing";
    int top = 0;
    long long tiles = 0;
    // The last "zoom " in the plan is taken for the top zoom's line, which holds its number and
    // its count of tiles.
    ASSERT_EQ(std::sscanf(plan.out.substr(plan.out.rfind("zoom ")).c_str(), "zoom %d: %lld tiles", &top, &tiles), 2)
        << plan.out;
    EXPECT_EQ(run(kCharttiles, {"--plan", coastal, harbour}).out, plan.out) << "OUT may be left out";
    // The 11 steps over the text "maxzoom": with its two quotes, the colon and the space, to the
    // number itself.
    const int coast_top =
        std::stoi(run(kChartinfo, {"--geojson", coastal})
                      .out.substr(run(kChartinfo, {"--geojson", coastal}).out.find("\"maxzoom\": ") + 11));
    // The harbour has the same 512 pixels over a tenth of the width, so it is ten times as fine,
    // which is log2(10), about 3.3 zooms. Three whole zooms of distance must be left after
    // rounding.
    ASSERT_GE(top, coast_top + 3) << plan.out;
    // Were the top 15, a tile would span 0.011 degrees: the harbour is then about 1.8 tiles wide
    // and the coast about 18, so drawing the coast up there as well would take hundreds of tiles.
    EXPECT_LE(tiles, 25) << "only the harbour at the top";
    ASSERT_EQ(run(kCharttiles, {"--threads", "1", coastal, harbour, dir.file("p")}).status, 0);
    const auto t = folder_tiles(dir.file("p"));
    const std::string coast_colour("\x10\x20\xF0\xFF", 4);
    const std::string harbour_colour("\xF0\x20\x10\xFF", 4);
    EXPECT_EQ(colour_at(t, top, 10.1, 20.1), harbour_colour);
    // This point is inside the coast's box but outside the harbour's, so whatever shows here could
    // come from the coast alone.
    EXPECT_EQ(colour_at(t, top, 10.15, 20.15)[3], '\0') << "the coastal chart not past its top";
    EXPECT_EQ(colour_at(t, coast_top + 1, 10.15, 20.15)[3], '\0');
    EXPECT_EQ(colour_at(t, coast_top, 10.15, 20.15), coast_colour);
    EXPECT_EQ(colour_at(t, coast_top, 10.1, 20.1), harbour_colour) << "the harbour's own pyramid over the coast";
    // at the harbour's edge, its partly transparent pixels over the coast's: between the two
    bool blended = false;
    // Walks south along the harbour's west edge at longitude 20.09 while drifting east from
    // 20.0899 to about 20.0919, so that it crosses the edge at a slant and meets pixels the
    // harbour covers in part. Where exactly these fall depends on the zoom, hence a search and not
    // one fixed point.
    for (int i = 0; i < 40 && !blended; ++i) {
        const std::string c = colour_at(t, coast_top, 10.11 - 0.02 * i / 40.0, 20.0899 + 0.02 * i / 400.0);
        // Opaque, because the coast lies beneath, yet neither chart's own colour: that leaves a
        // mixture of the two.
        blended = c[3] == '\xFF' && c != coast_colour && c != harbour_colour;
    }
    EXPECT_TRUE(blended) << "alpha over at the harbour's edge";
    ASSERT_EQ(run(kCharttiles, {"--threads", "8", coastal, harbour, dir.file("p8")}).status, 0);
    EXPECT_TRUE(folder_tiles(dir.file("p8")) == t) << "the same tiles on 8 threads";
    ASSERT_EQ(run(kCharttiles, {"--zoom", std::to_string(top), coastal, harbour, dir.file("z")}).status, 0);
    EXPECT_EQ(colour_at(folder_tiles(dir.file("z")), top, 10.15, 20.15), coast_colour) << "--zoom: every chart";
    // a larger scale of coarser pixels (a lower top zoom) still lies over the finer coast
    const std::string coarse = flat_chart(dir, "coarse", "10.15,20.05,10.05,20.15", 10000, "\xF0\xF0\x10", 32, 32);
    ASSERT_EQ(run(kCharttiles, {"--threads", "2", coastal, coarse, dir.file("c")}).status, 0);
    const std::string index = read_file(dir.file("c/charts.geojson"));
    // The last "maxzoom" in the index is read as that of the chart named last. Had the coast's
    // been picked up instead, the two would be equal and the ASSERT_LT below would stop the test.
    const int coarse_top = std::stoi(index.substr(index.rfind("\"maxzoom\": ") + 11));
    ASSERT_LT(coarse_top, coast_top);
    const auto ct = folder_tiles(dir.file("c"));
    EXPECT_EQ(colour_at(ct, coarse_top, 10.1, 20.1), std::string("\xF0\xF0\x10\xFF", 4));
    EXPECT_EQ(colour_at(ct, coarse_top + 1, 10.1, 20.1), coast_colour) << "above its top only the coast";
}

// A portfolio at default zooms looks at no more than half as many tiles again as its
// charts alone: a 1:700,000 chart over one coast is not taken to a harbour's zoom.
TEST(Tiles, PortfolioPlansAboutItsChartsOwnTiles) {
    if (!file_exists(kCharts + "12205_12.KAP")) {
        GTEST_SKIP() << "the published charts are not beside the project";
    }
    const TempDir dir;
    std::vector<std::string> charts;
    for (const char *name : {"11361_2.KAP", "12205_12.KAP", "12205_7.KAP", "14771_1.KAP", "14988_2.KAP"}) {
        charts.push_back(kCharts + name);
    }
    charts.push_back(flat_chart(dir, "coast", "37.0,-77.0,35.0,-75.0", 700000, "\xC0\xD0\xE0", 1400, 1000));
    // Takes the number after the last "total: " of a plan; the 7 is that text's length. The status
    // is checked first, since a failed run leaves no total to read.
    auto total_of = [](const RunResult &r) {
        EXPECT_EQ(r.status, 0) << r.err;
        return std::stoll(r.out.substr(r.out.rfind("total: ") + 7));
    };
    // The sum counts a tile once for each chart that needs it, so charts that overlap can bring
    // the portfolio's own count below it.
    long long own = 0;
    for (const std::string &chart : charts) {
        own += total_of(run(kCharttiles, {"--plan", chart}));
    }
    std::vector<std::string> args = {"--plan"};
    args.insert(args.end(), charts.begin(), charts.end());
    const long long together = total_of(run(kCharttiles, args));
    // At most one and a half times, written in whole numbers: 300 tiles together against 200 alone
    // just passes, as 600 <= 600.
    EXPECT_LE(together * 2, own * 3) << together << " tiles against " << own;
}

// A portfolio is named after its charts' numbers, within 80 characters; its centre lies on a
// chart; its chart index is written beside a folder's tiles, carried in the page, kept in
// the MBTiles metadata, and is what chartinfo --geojson prints for the same charts.
TEST(Tiles, PortfolioNamesItsChartsAndCarriesTheirIndex) {
    const TempDir dir;
    std::vector<std::string> charts;
    // charts far apart in an L, so that the middle of their box lies on none
    for (int i = 0; i < 12; ++i) {
        // "NUMBER-01" is 9 characters and the closing zero, well within the 16.
        char number[16];
        std::snprintf(number, sizeof number, "NUMBER-%02d", i + 1);
        // The first six charts go north from latitude 10 to 15 at longitude 20, the others east
        // from longitude 21 to 26 at latitude 10. The middle of the box around them, near 12.55,
        // 23.05, is bare, so a centre taken from the box alone would fail below.
        const double lat = i < 6 ? 10.0 + i : 10.0;
        const double lon = i < 6 ? 20.0 : 21.0 + (i - 6);
        const std::string bounds = std::to_string(lat + 0.1) + "," + std::to_string(lon) + "," + std::to_string(lat) +
                                   "," + std::to_string(lon + 0.1);
        std::string name = "c";
        name += std::to_string(i);
        charts.push_back(flat_chart(dir, name, bounds, 50000, "\x10\x20\xF0", 64, 64, number));
    }
    std::vector<std::string> args = charts;
    args.push_back(dir.file("p"));
    ASSERT_EQ(run(kCharttiles, args).status, 0);
    // The same charts a second time, with the output alone swapped: it has to be the last
    // argument.
    args.back() = dir.file("p.mbtiles");
    ASSERT_EQ(run(kCharttiles, args).status, 0);
    std::map<std::string, std::string> meta;
    mbtiles_tiles(dir.file("p.mbtiles"), meta);
    // Six numbers of 9 characters with five separators are 64, and " and 6 more" makes 75. A
    // seventh number would bring the name to 86, past the 80 allowed.
    EXPECT_EQ(meta["name"], "NUMBER-01, NUMBER-02, NUMBER-03, NUMBER-04, NUMBER-05, NUMBER-06 and 6 more");
    double lon = 0;
    double lat = 0;
    int zoom = 0;
    ASSERT_EQ(std::sscanf(meta["center"].c_str(), "%lf,%lf,%d", &lon, &lat, &zoom), 3) << meta["center"];
    // The centre's zoom is the lowest one, so the tile looked up next is one that the run wrote.
    EXPECT_EQ(std::to_string(zoom), meta["minzoom"]);
    EXPECT_EQ(colour_at(folder_tiles(dir.file("p")), zoom, lat, lon), std::string("\x10\x20\xF0\xFF", 4))
        << "the centre on a chart: " << meta["center"];
    const std::string index = read_file(dir.file("p/charts.geojson"));
    // The same text has to turn up byte for byte in the folder's file, in the database and on
    // chartinfo's output, so a change of format in one place alone fails here or at the chartinfo
    // comparison below.
    EXPECT_EQ(meta["charts"], index);
    EXPECT_NE(index.find("\"number\": \"NUMBER-12\", \"name\": \"c11\", \"scale\": 50000"), std::string::npos);
    std::vector<std::string> listed = {"--geojson"};
    listed.insert(listed.end(), charts.begin(), charts.end());
    const RunResult info = run(kChartinfo, listed);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, index);
    const std::string page = read_file(dir.file("p/index.html"));
    EXPECT_NE(page.find("\"palettes\": [\"RGB\"], \"charts\": {\"type\": \"FeatureCollection\""), std::string::npos);
    ASSERT_EQ(run(kCharttiles, {charts[0], dir.file("one")}).status, 0);
    EXPECT_NE(read_file(dir.file("one/metadata.json")).find("\"name\": \"c0\""), std::string::npos)
        << "one chart: its NA=";
}

// A list of palettes: a folder holds a tile set for each under its tag, an MBTiles OUT the
// first and OUT-TAG.mbtiles each further one; each set is that palette's tiles alone.
TEST(Tiles, EveryPaletteItsOwnTileSet) {
    const TempDir dir;
    // "day" in lower case still gives the folder DAY: a tag is matched without regard to case, and
    // the folder's name is the tag in capitals.
    ASSERT_EQ(run(kCharttiles, {"--palette", "day,NGT", kExample, dir.file("both")}).status, 0);
    ASSERT_EQ(run(kCharttiles, {"--palette", "DAY,NGT", kExample, dir.file("both.mbtiles")}).status, 0);
    ASSERT_EQ(run(kCharttiles, {"--palette", "NGT", kExample, dir.file("night")}).status, 0);
    const auto day = folder_tiles(dir.file("both/DAY"));
    const auto night = folder_tiles(dir.file("both/NGT"));
    ASSERT_FALSE(day.empty());
    EXPECT_TRUE(night == folder_tiles(dir.file("night"))) << "a palette's tiles whether alone or not";
    // Guards the comparisons around it: if both palettes gave the same tiles, a mix-up of the two
    // sets would go unseen.
    EXPECT_FALSE(day == night);
    std::map<std::string, std::string> meta;
    EXPECT_TRUE(mbtiles_tiles(dir.file("both.mbtiles"), meta) == day);
    EXPECT_TRUE(mbtiles_tiles(dir.file("both-NGT.mbtiles"), meta) == night);
    // The first palette of the list takes OUT's own name, so a file with its tag would be a second
    // copy.
    EXPECT_FALSE(file_exists(dir.file("both-DAY.mbtiles")));
    ASSERT_EQ(run(kCharttiles, {"--palette", "DAY,NGT", kExample, dir.file("both.pmtiles")}).status, 0);
    EXPECT_TRUE(file_exists(dir.file("both-NGT.pmtiles"))) << "a PMTiles OUT as an MBTiles one";
    EXPECT_NE(read_file(dir.file("both/index.html")).find("\"palettes\": [\"DAY\", \"NGT\"]"), std::string::npos);
    EXPECT_NE(read_file(dir.file("both/metadata.json")).find("\"tiles\": [\"DAY/{z}/{x}/{y}.png\"]"),
              std::string::npos);
    // The layout depends on the number of palettes: a tag folder appears for a list of them and
    // not for a single one, which viewers of a plain tile folder would trip over.
    EXPECT_FALSE(file_exists(dir.file("night/NGT"))) << "one palette keeps {z}/{x}/{y}.png";
}

// OUT's name in any case says its kind; a further palette's file is spelt as OUT is.
TEST(Tiles, OutputKindByItsNameInAnyCase) {
    const TempDir dir;
    const struct {
        std::string out, further, magic;
    } cases[] = {{"a.MBTiles", "a-NGT.MBTiles", std::string("SQLite format 3\0", 16)},
                 {"a.PMTILES", "a-NGT.PMTILES", std::string("PMTiles\x03", 8)}};
    for (const auto &c : cases) {
        ASSERT_EQ(run(kCharttiles, {"--quiet", "--palette", "RGB,NGT", kExample, dir.file(c.out)}).status, 0) << c.out;
        EXPECT_EQ(read_file(dir.file(c.out)).substr(0, c.magic.size()), c.magic) << c.out;
        EXPECT_EQ(read_file(dir.file(c.further)).substr(0, c.magic.size()), c.magic) << c.further;
    }
    const RunResult plan = run(kCharttiles, {"--plan", kExample, dir.file("a.MBTiles")});
    EXPECT_EQ(plan.status, 0) << "an existing OUT of that name is OUT, not a chart: " << plan.err;
}

// A chart across the 180th meridian gives tiles on both sides of it.
TEST(Tiles, AcrossTheAntimeridian) {
    const TempDir dir;
    // West is 179.8 and east -179.8, so the east edge is the smaller number; the box is the narrow
    // 0.4 degrees across the meridian and not the 359.6 degrees the other way round.
    const std::string chart = flat_chart(dir, "dateline", "10.2,179.8,10.0,-179.8", 50000, "\x10\x80\x40", 128, 64);
    ASSERT_EQ(run(kCharttiles, {"--zoom", "9", chart, dir.file("d")}).status, 0);
    const auto tiles = folder_tiles(dir.file("d"));
    // Zoom 9 has 512 columns: 179.9 falls into column 511, the last, and -179.9 into column 0, at
    // opposite ends of the grid.
    EXPECT_EQ(colour_at(tiles, 9, 10.1, 179.9), std::string("\x10\x80\x40\xFF", 4));
    EXPECT_EQ(colour_at(tiles, 9, 10.1, -179.9), std::string("\x10\x80\x40\xFF", 4));
    // Still in column 511 but west of the chart, so the tile is there and its pixel has to be
    // transparent.
    EXPECT_EQ(colour_at(tiles, 9, 10.1, 179.7)[3], '\0');
}

// A damaged chart: the rows that decode, the rest transparent, one warning with the count;
// another datum: used as given, one warning naming it.
TEST(Tiles, DamagedRowsAndOtherDatumsWarnOnce) {
    const TempDir dir;
    std::string example = read_file(kExample);
    // The row index lies at the end of the file, so keeping six tenths of it loses the index and
    // the last rows together.
    write_file(dir.file("cut.kap"), example.substr(0, example.size() * 6 / 10));
    const RunResult cut = run(kCharttiles, {dir.file("cut.kap"), dir.file("c")});
    EXPECT_EQ(cut.status, 0);
    EXPECT_NE(cut.err.find("Warning: " + dir.file("cut.kap") + ": its index is broken; "), std::string::npos)
        << cut.err;
    EXPECT_NE(cut.err.find(" of 180 rows found by scanning, the rest left transparent\n"), std::string::npos)
        << cut.err;
    // The first and the last place where the word is found being the same means that it stands
    // there once.
    EXPECT_EQ(cut.err.find("Warning"), cut.err.rfind("Warning")) << "once";
    EXPECT_FALSE(folder_tiles(dir.file("c")).empty()) << "the rows found are drawn";
    // a sound index with one record spoiled: that row looked for by a scan
    const size_t table = (static_cast<size_t>(static_cast<uint8_t>(example[example.size() - 4])) << 24U) |
                         (static_cast<size_t>(static_cast<uint8_t>(example[example.size() - 3])) << 16U) |
                         (static_cast<size_t>(static_cast<uint8_t>(example[example.size() - 2])) << 8U) |
                         static_cast<uint8_t>(example[example.size() - 1]);
    std::string moved = example;
    moved.replace(table + size_t{4} * 7, 4, example.substr(table, 4));  // row 7's entry points at row 0's record
    write_file(dir.file("moved.kap"), moved);
    const RunResult scanned = run(kCharttiles, {dir.file("moved.kap"), dir.file("m")});
    EXPECT_EQ(scanned.status, 0);
    // The whole of the output is compared, so a further warning would fail as well as a wrong
    // count.
    EXPECT_EQ(scanned.err, "Warning: " + dir.file("moved.kap") +
                               ": 1 rows could not be read through the index, 1 of them found by scanning\n");
    ASSERT_EQ(run(kCharttiles, {kExample, dir.file("e")}).status, 0);
    EXPECT_TRUE(folder_tiles(dir.file("m")) == folder_tiles(dir.file("e"))) << "the row found is the row";
    const size_t gd = example.find("GD=");
    ASSERT_NE(gd, std::string::npos);
    // The index holds offsets into the file, so a datum of another length than the one replaced
    // would move the rows from where it points and bring a second warning.
    example.replace(gd, example.find(',', gd) - gd, "GD=NAD27");
    write_file(dir.file("nad27.kap"), example);
    const RunResult old = run(kCharttiles, {dir.file("nad27.kap"), dir.file("n")});
    EXPECT_EQ(old.status, 0);
    EXPECT_EQ(old.err,
              "Warning: " + dir.file("nad27.kap") + ": its datum is NAD27; positions are used as given, as WGS84\n");
    // a field given on two KNP/ lines is the later line's, as everywhere in the header
    std::string twice = read_file(kExample);
    // The example's KNQ/ line gives up its place to a second KNP/ line of the same length. Coming
    // after the first one, its datum is the one that has to count.
    const std::string knq = "KNQ/P1=UNKNOWN,P2=43.5,P3=NOT_APPLICABLE,P4=NOT_APPLICABLE,P5=NOT_APPLICABLE";
    const std::string knp = "KNP/SC=20000,GD=NAD27,PR=MERCATOR,PP=43.5,PI=UNKNOWN,SP=UNKNOWN,SK=0.0,TA=90";
    ASSERT_EQ(knq.size(), knp.size()) << "the rows stay where the index says";
    ASSERT_NE(twice.find(knq), std::string::npos);
    twice.replace(twice.find(knq), knq.size(), knp);
    write_file(dir.file("twice.kap"), twice);
    const RunResult later = run(kCharttiles, {dir.file("twice.kap"), dir.file("t")});
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.err,
              "Warning: " + dir.file("twice.kap") + ": its datum is NAD27; positions are used as given, as WGS84\n");
}

// Rows the index fails far apart (the raster is decoded in bands of rows on the workers):
// every one looked for by the one scan, one warning with them all, on every thread count.
TEST(Tiles, RowsTheIndexFailsAcrossTheRasterAreAllScannedFor) {
    const TempDir dir;
    const std::string example = read_file(kExample);
    const size_t table = (static_cast<size_t>(static_cast<uint8_t>(example[example.size() - 4])) << 24U) |
                         (static_cast<size_t>(static_cast<uint8_t>(example[example.size() - 3])) << 16U) |
                         (static_cast<size_t>(static_cast<uint8_t>(example[example.size() - 2])) << 8U) |
                         static_cast<uint8_t>(example[example.size() - 1]);
    std::string moved = example;
    for (const size_t row :
         {size_t{7}, size_t{70}, size_t{150}, size_t{179}}) {  // their entries point at row 0's record
        moved.replace(table + size_t{4} * row, 4, example.substr(table, 4));
    }
    write_file(dir.file("moved.kap"), moved);
    ASSERT_EQ(run(kCharttiles, {"--threads", "1", kExample, dir.file("e")}).status, 0);
    const auto clean = folder_tiles(dir.file("e"));
    for (const char *threads : {"1", "2", "8"}) {
        const std::string out = dir.file(std::string("m") + threads);
        const RunResult r = run(kCharttiles, {"--threads", threads, dir.file("moved.kap"), out});
        EXPECT_EQ(r.status, 0) << threads << " threads";
        EXPECT_EQ(r.err, "Warning: " + dir.file("moved.kap") +
                             ": 4 rows could not be read through the index, 4 of them found by scanning\n")
            << threads << " threads";
        EXPECT_TRUE(folder_tiles(out) == clean) << threads << " threads: the rows found are the rows";
    }
}

// A chart set's .BSB stands for its panels, named by FN= in any case beside it; a panel
// missing is refused before anything is written.
TEST(Tiles, ChartSetStandsForItsPanels) {
    const TempDir dir;
    const std::string coastal = flat_chart(dir, "coastal", "10.2,20.0,10.0,20.2", 50000, "\x10\x20\xF0");
    const std::string harbour = flat_chart(dir, "harbour", "10.15,20.05,10.05,20.15", 10000, "\xF0\x20\x10");
    // One panel is named in capitals though its file is in lower case, and the other has its FN=
    // on a continuation line; both have to be found.
    write_file(dir.file("set.BSB"),
               "VER/3.0\r\nCHT/NA=Coast,NU=100\r\nK01/NA=coastal,TY=BASE,FN=COASTAL.KAP\r\n"
               "K02/NA=harbour,TY=INSET,\r\n    FN=harbour.kap\r\n");
    ASSERT_EQ(run(kCharttiles, {"--zoom", "12", coastal, harbour, dir.file("panels")}).status, 0);
    const RunResult set = run(kCharttiles, {"--zoom", "12", dir.file("set.BSB"), dir.file("set")});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(folder_tiles(dir.file("set")) == folder_tiles(dir.file("panels")));
    const RunResult listed = run(kChartinfo, {"--geojson", dir.file("set.BSB")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("harbour.kap\", \"number\""), std::string::npos) << listed.out;
    write_file(dir.file("gone.bsb"), "K01/NA=coastal,FN=coastal.kap\nK02/NA=gone,FN=GONE.KAP\n");
    // A folder and a database are written in different ways, so the promise that nothing is left
    // behind is checked on both.
    for (const std::string &out : {dir.file("g"), dir.file("g.mbtiles")}) {
        const RunResult gone = run(kCharttiles, {dir.file("gone.bsb"), out});
        EXPECT_EQ(gone.status, 1);
        // The message gives the panel's name as the set spells it, so that it can be found in the
        // .BSB.
        EXPECT_EQ(gone.err, dir.file("gone.bsb") + ": panel GONE.KAP not found beside it\n");
        EXPECT_FALSE(file_exists(out));
    }
    EXPECT_EQ(run(kChartinfo, {"--geojson", dir.file("gone.bsb")}).err,
              dir.file("gone.bsb") + ": panel GONE.KAP not found beside it\n");
}

// A chart set is named by its CHT/ line, its NA= (else its NU=), and counts as one chart of
// a portfolio; its panels keep their own names in the index. A set without a CHT/ name is
// its panels.
TEST(Tiles, AChartSetIsNamedByItsChtLine) {
    const TempDir dir;
    flat_chart(dir, "coastal", "10.2,20.0,10.0,20.2", 50000, "\x10\x20\xF0", 64, 64, "532");
    flat_chart(dir, "harbour", "10.15,20.05,10.05,20.15", 10000, "\xF0\x20\x10", 64, 64, "533");
    const std::string extra = flat_chart(dir, "extra", "10.2,20.2,10.0,20.4", 50000, "\x10\xF0\x20", 64, 64, "77");
    const std::string panels = "K01/NA=coastal,FN=coastal.kap\r\nK02/NA=harbour,FN=harbour.kap\r\n";
    write_file(dir.file("named.BSB"), "CHT/NA=CAPE HENRY TO PAMLICO SOUND,NU=12205\r\n" + panels);
    write_file(dir.file("numbered.BSB"), "CHT/NU=12205\r\n" + panels);
    write_file(dir.file("plain.BSB"), panels);
    struct Case {
        std::vector<std::string> named;
        std::string name;
    };
    const Case cases[] = {
        {{dir.file("named.BSB")}, "CAPE HENRY TO PAMLICO SOUND"},
        {{dir.file("numbered.BSB")}, "12205"},
        {{dir.file("named.BSB"), extra}, "12205, 77"},
        {{dir.file("plain.BSB")}, "532, 533"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(dir.file("t"));
        std::vector<std::string> args = {"--zoom", "10"};
        args.insert(args.end(), c.named.begin(), c.named.end());
        args.push_back(dir.file("t"));
        const RunResult r = run(kCharttiles, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_file(dir.file("t/metadata.json")).find("\"name\": \"" + c.name + "\""), std::string::npos)
            << c.name << ": " << read_file(dir.file("t/metadata.json"));
        const std::string index = read_file(dir.file("t/charts.geojson"));
        EXPECT_NE(index.find("\"number\": \"533\", \"name\": \"harbour\""), std::string::npos) << index;
    }
}

// A panel is a file beside its set: a name with a folder in it is refused, naming the set and
// the panel, though the file it names is there.
TEST(Tiles, AChartSetNamesOnlyFilesBesideIt) {
    const TempDir dir;
    std::filesystem::create_directories(fs_path(dir.file("set/sub")));
    std::filesystem::create_directories(fs_path(dir.file("outside")));
    const std::string chart = flat_chart(dir, "outside/x", "10.2,20.0,10.0,20.2", 50000, "\x10\x20\xF0");
    std::filesystem::copy_file(fs_path(chart), fs_path(dir.file("set/sub/x.KAP")));
    std::filesystem::copy_file(fs_path(chart), fs_path(dir.file("set/x.KAP")));
    for (const std::string &panel :
         std::vector<std::string>{"../outside/x.kap", "../../../../etc/passwd", "sub/x.KAP", chart, "sub\\x.KAP",
                                  "C:x.kap", "..", ".", std::string("x.KAP\0.txt", 10)}) {
        std::filesystem::remove_all(fs_path(dir.file("t")));
        write_file(dir.file("set/s.BSB"), "CHT/NA=S\r\nK01/NA=x,FN=" + panel + "\r\n");
        std::string shown = panel;  // a control byte as '?'
        std::replace(shown.begin(), shown.end(), '\0', '?');
        const std::string err = dir.file("set/s.BSB") + ": panel " + shown +
                                " is not a file name beside the set; a panel's FN= names a file in the set's folder\n";
        for (const auto &args : std::vector<std::vector<std::string>>{{dir.file("set/s.BSB"), dir.file("t")},
                                                                      {"--geojson", dir.file("set/s.BSB")}}) {
            const RunResult r = run(args[0] == "--geojson" ? kChartinfo : kCharttiles, args);
            EXPECT_EQ(r.status, 1) << panel;
            EXPECT_EQ(r.err, err);
        }
        EXPECT_FALSE(file_exists(dir.file("t"))) << panel;
    }
}

// What is published (the index, the page, the metadata) names each chart's file by its name,
// or where charts share a name by its path below their deepest common folder: never where
// its maker keeps the charts.
TEST(Tiles, PublishedIndexNamesFilesNotPaths) {
    const TempDir dir;
    std::filesystem::create_directories(fs_path(dir.file("charts/a")));
    std::filesystem::create_directories(fs_path(dir.file("charts/b/c")));
    const std::vector<std::string> charts = {
        flat_chart(dir, "charts/a/harbour", "10.2,20.0,10.0,20.2", 50000, "\x10\x20\xF0"),
        flat_chart(dir, "charts/b/c/harbour", "10.15,20.05,10.05,20.15", 10000, "\xF0\x20\x10"),
        flat_chart(dir, "charts/coastal", "10.3,19.9,9.9,20.3", 80000, "\x20\xF0\x10")};
    const std::string files = "\"file\": \"a/harbour.kap\"|\"file\": \"b/c/harbour.kap\"|\"file\": \"coastal.kap\"";
    const auto files_of = [](const std::string &text) {
        std::string found;
        for (size_t at = text.find("\"file\": "); at != std::string::npos; at = text.find("\"file\": ", at + 1)) {
            found += found.empty() ? "" : "|";
            found += text.substr(at, text.find(',', at) - at);
        }
        return found;
    };
    std::vector<std::string> args = {"--zoom", "10"};
    args.insert(args.end(), charts.begin(), charts.end());
    for (const char *out : {"t", "t.mbtiles"}) {
        args.emplace_back(dir.file(out));
        ASSERT_EQ(run(kCharttiles, args).status, 0);
        args.pop_back();
    }
    std::map<std::string, std::string> meta;
    mbtiles_tiles(dir.file("t.mbtiles"), meta);
    std::vector<std::string> listed = {"--geojson"};
    listed.insert(listed.end(), charts.begin(), charts.end());
    const std::string published[] = {read_file(dir.file("t/charts.geojson")), read_file(dir.file("t/index.html")),
                                     read_file(dir.file("t/metadata.json")), meta["charts"],
                                     run(kChartinfo, listed).out};
    for (const std::string &text : published) {
        EXPECT_EQ(text.find(dir.path()), std::string::npos) << text.substr(0, 400);
    }
    EXPECT_EQ(files_of(published[0]), files);
    EXPECT_EQ(files_of(published[3]), files);
    EXPECT_EQ(files_of(published[4]), files);
}

// A chart of 8 x 8 pixels of one colour between 10 and 10.2 N, 20 and 20.2 E (the longitudes
// given), with these lines in its header after its REF/ points.
std::string small_chart(const std::string &lines, double west = 20.0, double east = 20.2) {
    char refs[256];
    std::snprintf(refs, sizeof refs,
                  "REF/1,0,0,10.2,%.4f\r\nREF/2,8,0,10.2,%.4f\r\nREF/3,8,8,10.0,%.4f\r\nREF/4,0,8,10.0,%.4f\r\n", west,
                  east, east, west);
    std::vector<std::string> rows;
    for (char y = 1; y <= 8; ++y) {
        rows.push_back(std::string{y, '\x47', '\0'});
    }
    return chart_bytes(
        "VER/3.0\r\nBSB/NA=SMALL,NU=8,RA=8,8,DU=254\r\nKNP/SC=20000,GD=WGS84,PR=MERCATOR\r\n"
        "RGB/1,255,0,0\r\nIFM/1\r\n" +
            std::string(refs) + lines,
        1, rows);
}

// A REF/ or PLY/ position off the Earth is refused naming the chart and the line, and a
// transform that puts the chart off it naming the chart, by charttiles and chartinfo
// --geojson alike; a longitude past 180 on a chart across the meridian is the one a turn back.
TEST(Tiles, PositionsOffTheEarthAreRefused) {
    const TempDir dir;
    struct Case {
        const char *what;
        std::string chart;
        std::string err;  // empty: drawn
    };
    const std::string square = "PLY/1,10.2,20.0\r\nPLY/2,10.2,20.2\r\nPLY/3,10.0,20.2\r\n";
    const Case cases[] = {
        {"a border point's huge numbers", small_chart(square + "PLY/4,1e308,-1e308\r\n"),
         "PLY/4 is off the Earth: latitude 1e+308, longitude -1e+308"},
        {"a border point past the pole", small_chart("PLY/1,90.5,20.0\r\n" + square),
         "PLY/1 is off the Earth: latitude 90.5, longitude 20"},
        {"a reference point's longitude", small_chart("REF/5,4,4,10.1,380.1\r\n"),
         "REF/5 is off the Earth: latitude 10.1, longitude 380.1"},
        {"a reference point's latitude", small_chart("REF/5,4,4,-91,20.1\r\n"),
         "REF/5 is off the Earth: latitude -91, longitude 20.1"},
        {"polynomials of huge longitudes", small_chart("PWX/1,1e300,0.025,0\r\nPWY/1,10.2,0,-0.025\r\n"),
         "its transform puts its edges off the Earth: latitudes 10 to 10.2, longitudes 1e+300 to 1e+300"},
        {"polynomials of huge latitudes", small_chart("PWX/1,20,0.025,0\r\nPWY/1,1e300,0,-0.025\r\n"),
         "its transform puts its edges off the Earth: latitudes 1e+300 to 1e+300, longitudes 20 to 20.2"},
        {"across the meridian, a border past 180",
         small_chart("PLY/1,10.2,179.9\r\nPLY/2,10.2,180.1\r\n"
                     "PLY/3,10.0,180.1\r\nPLY/4,10.0,179.9\r\n",
                     179.9, -179.9),
         ""},
    };
    for (const Case &c : cases) {
        write_file(dir.file("c.kap"), c.chart);
        std::filesystem::remove_all(dir.file("t"));
        const RunResult tiles = run(kCharttiles, {"--zoom", "8", dir.file("c.kap"), dir.file("t")});
        const RunResult index = run(kChartinfo, {"--geojson", dir.file("c.kap")});
        const std::string err = c.err.empty() ? "" : dir.file("c.kap") + ": " + c.err + "\n";
        EXPECT_EQ(tiles.status, c.err.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(tiles.err, err) << c.what;
        EXPECT_EQ(index.status, c.err.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(index.err, err) << c.what;
        EXPECT_EQ(file_exists(dir.file("t")), c.err.empty()) << c.what;
    }
}

// A border of more points than any chart's is refused before its tiles are made (each row of
// every tile crosses it); one of as many as allowed is drawn.
TEST(Tiles, ABorderOfTooManyPointsIsRefused) {
    const TempDir dir;
    constexpr int kMostPoints = 10000;
    for (const int points : {kMostPoints, kMostPoints + 1}) {
        std::string border;
        for (int i = 0; i < points; ++i) {
            const double t = 6.283185307179586 * i / points;
            char line[64];
            std::snprintf(line, sizeof line, "PLY/%d,%.7f,%.7f\r\n", i + 1, 10.1 + 0.1 * std::sin(t),
                          20.1 + 0.1 * std::cos(t));
            border += line;
        }
        write_file(dir.file("c.kap"), small_chart(border));
        std::filesystem::remove_all(dir.file("t"));
        const RunResult r = run(kCharttiles, {"--zoom", "8", dir.file("c.kap"), dir.file("t")});
        EXPECT_EQ(r.status, points > kMostPoints ? 1 : 0) << points;
        EXPECT_EQ(r.err, points > kMostPoints ? dir.file("c.kap") +
                                                    ": its border has 10001 PLY/ points, more than the 10000 a "
                                                    "chart is drawn with\n"
                                              : "")
            << points;
    }
}

// What cannot be read is told under the file's own path, by charttiles and chartinfo alike.
TEST(Tiles, ErrorsNameTheFile) {
    const TempDir dir;
    // The length is given because the data has a zero byte in it, where a plain literal would end:
    // 16 bytes for the first line, 7 for the second and 3 from the 0x1A on.
    write_file(dir.file("nosize.kap"), std::string("BSB/NA=No size\r\nIFM/3\r\n\x1A\0\3", 26));
    std::string rows_gone = read_file(kExample);
    // Keeps the header up to the 0x1A and the two bytes after it, then puts 0xFF for all the rows
    // and the index. The last four bytes, read as the table's offset, now point far past the end
    // of the file.
    rows_gone = rows_gone.substr(0, rows_gone.find('\x1A') + 3) + std::string(64, '\xFF');
    write_file(dir.file("norows.kap"), rows_gone);
    const std::string no_size = dir.file("nosize.kap") + ": Could not read RA=<width>,<height>\n";
    for (const auto &[program, args, err] : std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
             {kCharttiles, {dir.file("nosize.kap"), dir.file("o")}, no_size},
             {kChartinfo, {dir.file("nosize.kap")}, no_size},
             {kChartinfo, {"--geojson", kExample, dir.file("nosize.kap")}, no_size},
             {kCharttiles,
              {dir.file("norows.kap"), dir.file("o")},
              dir.file("norows.kap") +
                  ": no row of the chart can be read: its index is broken and a scan finds no row\n"},
         }) {
        const RunResult r = run(program, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, err);
        // Nothing on standard output, even where --geojson was given a sound chart first: a list
        // is printed whole or not at all.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(file_exists(dir.file("o")));
}

// One refused command line and the message it must give. The letters and marks stand for paths in
// a temporary folder, which do not exist yet when the table below is written.
struct Refusal {
    const char *name;
    std::vector<std::string> args;  // C: the example, N: a chart without REF/, O: the output
    std::string err;                // %s: the output; %n: the chart without REF/
};

// googletest finds this by the type of its argument, so it has to stay in Refusal's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class TileRefusals : public testing::TestWithParam<Refusal> {};

// Refused with a message and status 1, before anything is written: yesterday's tiles stay.
TEST_P(TileRefusals, LeaveTheOutputAsItWas) {
    const Refusal &c = GetParam();
    const TempDir dir;
    std::string example = read_file(kExample);
    std::string no_ref;
    // Copies the header line by line without its REF/ lines and stops at the 0x1A that ends the
    // text. It counts on that byte coming right after a line end; the binary rest is then added
    // unchanged.
    for (size_t at = 0; at < example.find('\x1A');) {
        const size_t end = example.find('\n', at) + 1;
        if (example.compare(at, 4, "REF/") != 0) {
            no_ref += example.substr(at, end - at);
        }
        at = end;
    }
    write_file(dir.file("noref.kap"), no_ref + example.substr(example.find('\x1A')));
    // Each case runs twice: over a database that is there already, where the old bytes must
    // survive, and towards a folder that does not exist, which must not appear.
    for (const std::string &out : {dir.file("o.mbtiles"), dir.file("o")}) {
        std::filesystem::remove_all(out);
        // The last letter tells the two outputs apart, the "s" of .mbtiles or the "o" of the
        // folder; another name for either has to keep to that.
        if (out.back() == 's') {
            write_file(out, "yesterday's tiles");
        }
        std::vector<std::string> args;
        for (const std::string &a : c.args) {
            // An argument is replaced when it is exactly one of these letters, so options and
            // longer paths pass through as they are.
            args.push_back(a == "C" ? kExample : a == "N" ? dir.file("noref.kap") : a == "O" ? out : a);
        }
        const RunResult r = run(kCharttiles, args);
        EXPECT_EQ(r.status, 1) << c.name;
        std::string err = c.err;
        for (const auto &[mark, text] :
             {std::pair<std::string, std::string>{"%s", out}, {"%n", dir.file("noref.kap")}}) {
            // Each mark is replaced once at most, and the 2 is its length, so a message that names
            // a path twice would need more than this.
            if (const size_t at = err.find(mark); at != std::string::npos) {
                err.replace(at, 2, text);
            }
        }
        EXPECT_EQ(r.err, err) << c.name;
        if (out.back() == 's') {
            EXPECT_EQ(read_file(out), "yesterday's tiles") << c.name;
            EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{}) << c.name;
        } else {
            EXPECT_FALSE(file_exists(out)) << c.name;
        }
    }
}

// The cases sit at the edge of each rule: 25 is one past the highest zoom, "14-12" has two good
// zooms in the wrong order, and "DAY,day" repeats a tag in another case. A missing palette is
// named in capitals, while a malformed option is quoted as it was typed. In the list "day,xyz" the
// first tag is good, yet nothing may be written for it.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TileRefusals,
    testing::Values(
        Refusal{"MissingChart", {"C", "/nonexistent.kap", "O"}, "/nonexistent.kap: No such file or directory\n"},
        Refusal{"NoReferencePoints", {"C", "N", "O"}, "%n: it has no georeference (fewer than 3 REF/ points)\n"},
        Refusal{"BadZoom",
                {"--zoom", "25", "C", "O"},
                "charttiles: --zoom takes MIN-MAX or Z, zooms from 0 to 24, not \"25\"\n"},
        Refusal{"ZoomsBackwards",
                {"--zoom=14-12", "C", "O"},
                "charttiles: --zoom takes MIN-MAX or Z, zooms from 0 to 24, not \"14-12\"\n"},
        Refusal{"PaletteMissing",
                {"--palette", "xyz", "C", "O"},
                kExample + ": no XYZ palette in the chart; it has RGB, DAY, DSK, NGT, NGR, GRY, PRC, PRG\n"},
        Refusal{"APaletteOfTheListMissing",
                {"--palette", "day,xyz", "C", "O"},
                kExample + ": no XYZ palette in the chart; it has RGB, DAY, DSK, NGT, NGR, GRY, PRC, PRG\n"},
        Refusal{"PaletteTwice",
                {"--palette", "DAY,day", "C", "O"},
                "charttiles: --palette takes a tag or tags, each once, as DAY,DSK,NGT, not \"DAY,day\"\n"},
        Refusal{"NoOutput", {"C"}, "Usage:\n\tcharttiles [options] chart.kap [chart.kap ...] OUT\n"}),
    case_name<Refusal>);

// A folder that holds something already is refused.
TEST(Tiles, FolderMustBeNewOrEmpty) {
    const TempDir dir;
    std::filesystem::create_directory(dir.file("full"));
    // A file that charttiles does not know: it has to be neither overwritten nor cleared away to
    // make room.
    write_file(dir.file("full/keep.txt"), "mine");
    const RunResult r = run(kCharttiles, {kExample, dir.file("full")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("full") + ": the folder is not empty; the tiles go into a new or empty one\n");
    EXPECT_EQ(read_file(dir.file("full/keep.txt")), "mine");
    std::filesystem::create_directory(dir.file("empty"));
    // A folder that exists but is empty is as good as a new one, so one made beforehand can be
    // used.
    EXPECT_EQ(run(kCharttiles, {kExample, dir.file("empty")}).status, 0);
}

// A header's 8-bit name is Latin-1; the metadata holds it as UTF-8.
TEST(Tiles, HeaderNamesBecomeUtf8) {
    const TempDir dir;
    std::string example = read_file(kExample);
    const size_t at = example.find("NA=Example Harbour");
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of "NA=Example Harbour", so the rest of the line stays as it was. The two
    // bytes above 0x7F each become two in UTF-8: 0xE9 gives 0xC3 from its upper two bits and 0xA9
    // from its lower six, and 0xCE gives 0xC3 0x8E.
    example.replace(at, 18, "NA=\xCEle d'Ol\xE9ron");
    write_file(dir.file("latin1.kap"), example);
    ASSERT_EQ(run(kCharttiles, {dir.file("latin1.kap"), dir.file("t")}).status, 0);
    EXPECT_NE(read_file(dir.file("t/metadata.json")).find("\"name\": \"\xC3\x8Ele d'Ol\xC3\xA9ron\""),
              std::string::npos);
}

}  // namespace
