// Writes a PPM image and a matching template header, deterministic from a seed, of one of
// three kinds:
//   chart     wide areas of few colours (depth bands, land), thin contour and grid lines,
//             and dense text-like detail (soundings, labels) in about 100 colours
//   short     a busy chart: 127 colours, runs of 12 pixels on average, over half of them a
//             single pixel (anti-aliased text and hatching over the depth bands)
//   dithered  a dithered scan: runs of geometric length (mean 2 pixels, half of them one
//             pixel), each in one of 127 random colours
//   make_workload WIDTH HEIGHT SEED out.ppm template.kap [chart|short|dithered]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr int kBands = 6;
constexpr int kLabelColours = 90;  // with bands, land, lines: about 100 colours

struct Scene {
    int width, height;
    std::vector<Rgb> palette;
    std::vector<uint32_t> label_seed;  // per 64 x 48 cell: 0 for no label, else a seed
};

Scene make_scene(int width, int height, uint32_t seed) {
    Scene s{width, height, {}, {}};
    std::mt19937 rng(seed);
    for (int i = 0; i < kBands; ++i) {
        s.palette.push_back({static_cast<uint8_t>(220 - 22 * i), static_cast<uint8_t>(238 - 14 * i), 250});
    }
    s.palette.push_back({250, 228, 170});  // land
    s.palette.push_back({180, 210, 160});  // drying
    s.palette.push_back({20, 20, 20});     // coast
    s.palette.push_back({90, 130, 180});   // contour
    s.palette.push_back({160, 60, 160});   // grid
    for (int i = 0; i < kLabelColours; ++i) {
        s.palette.push_back({static_cast<uint8_t>(rng() % 200), static_cast<uint8_t>(rng() % 200),
                             static_cast<uint8_t>(60 + rng() % 190)});
    }
    const int cells = ((width + 63) / 64) * ((height + 47) / 48);
    for (int i = 0; i < cells; ++i) {
        s.label_seed.push_back(rng() % 3 == 0 ? rng() | 1U : 0U);
    }
    return s;
}

double depth_at(double x, double y) {
    return (x - 900 - 300 * std::sin(y / 700.0)) * 0.02 + 6 * std::sin(x / 410.0) * std::cos(y / 530.0) +
           2 * std::sin((x + y) / 97.0);
}

int pixel_index(const Scene &s, int x, int y) {
    const double d = depth_at(x, y);
    int index = d < -2 ? kBands : d < 0 ? kBands + 1 : std::min(static_cast<int>(d / 4), kBands - 1);
    if (std::fabs(d) < 0.05) {
        index = kBands + 2;
    } else if (d > 0 && std::fmod(d, 4.0) < 0.04) {
        index = kBands + 3;
    }
    if (x % 1000 < 2 || y % 1000 < 2) {
        index = kBands + 4;
    }
    const auto cell =
        static_cast<size_t>(y / 48) * static_cast<size_t>((s.width + 63) / 64) + static_cast<size_t>(x / 64);
    const uint32_t label = s.label_seed[cell];
    const int cx = x % 64;
    const int cy = y % 48;
    if (label != 0 && cx >= 8 && cx < 56 && cy >= 16 && cy < 32) {
        // glyphs 6 pixels wide: strokes of a few pixels, in the label's colour
        const uint32_t h =
            (label ^ static_cast<uint32_t>(cx / 3) * 2654435761U ^ static_cast<uint32_t>(cy / 2) * 40503U);
        if ((h >> 7) % 5 < 2) {
            index = kBands + 5 + static_cast<int>(label % kLabelColours);
        }
    }
    return index;
}

std::vector<Rgb> random_colours(std::mt19937 &rng, int count) {
    std::vector<Rgb> colours;
    for (int i = 0; i < count; ++i) {
        colours.push_back(
            {static_cast<uint8_t>(rng() % 256), static_cast<uint8_t>(rng() % 256), static_cast<uint8_t>(rng() % 256)});
    }
    return colours;
}

void put(std::vector<uint8_t> &row, size_t x, Rgb c) {
    row[x * 3] = c.r;
    row[x * 3 + 1] = c.g;
    row[x * 3 + 2] = c.b;
}

// A busy chart: 55 % of the runs one pixel in a detail colour, the others long runs in the
// depth band's colour, about 26 pixels on average.
void short_runs_row(std::mt19937 &rng, const std::vector<Rgb> &colours, int y, std::vector<uint8_t> &row) {
    const size_t width = row.size() / 3;
    size_t hatch = 0;  // long runs alternate between two colours, so that they do not merge
    for (size_t x = 0; x < width;) {
        size_t run = 1;
        Rgb c{};
        if (rng() % 100 < 55) {
            c = colours[10 + rng() % 117];
        } else {
            run = 2 + rng() % 49;
            const double d = depth_at(static_cast<double>(x), y);
            hatch ^= 1U;
            c = colours[static_cast<size_t>(std::clamp(static_cast<int>(d + 5), 0, 8)) + hatch];
        }
        for (size_t end = std::min(width, x + run); x < end; ++x) {
            put(row, x, c);
        }
    }
}

// Runs of geometric length, mean 2: each further pixel continues the run with chance 1/2.
void dithered_row(std::mt19937 &rng, const std::vector<Rgb> &colours, std::vector<uint8_t> &row) {
    const size_t width = row.size() / 3;
    for (size_t x = 0; x < width;) {
        const Rgb c = colours[rng() % colours.size()];
        put(row, x++, c);
        while (x < width && (rng() & 1U) != 0) {
            put(row, x++, c);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6 && argc != 7) {
        std::fputs("usage: make_workload WIDTH HEIGHT SEED out.ppm template.kap [chart|short|dithered]\n", stderr);
        return 1;
    }
    const std::string kind = argc == 7 ? argv[6] : "chart";
    if (kind != "chart" && kind != "short" && kind != "dithered") {
        std::fprintf(stderr, "make_workload: unknown kind %s\n", kind.c_str());
        return 1;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const auto seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const Scene scene = make_scene(width, height, seed);
    std::mt19937 rng(seed);
    const std::vector<Rgb> colours = random_colours(rng, 127);
    FILE *ppm = std::fopen(argv[4], "wb");
    FILE *tmpl = std::fopen(argv[5], "wb");
    if (ppm == nullptr || tmpl == nullptr) {
        std::perror("make_workload");
        return 1;
    }
    std::fprintf(ppm, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        if (kind == "short") {
            short_runs_row(rng, colours, y, row);
        } else if (kind == "dithered") {
            dithered_row(rng, colours, row);
        } else {
            for (int x = 0; x < width; ++x) {
                put(row, static_cast<size_t>(x), scene.palette[static_cast<size_t>(pixel_index(scene, x, y))]);
            }
        }
        std::fwrite(row.data(), 1, row.size(), ppm);
    }
    std::fprintf(tmpl,
                 "! Benchmark chart\r\nVER/3.0\r\nBSB/NA=Benchmark,NU=B1\r\n    RA=%d,%d,DU=254\r\n"
                 "KNP/SC=50000,GD=WGS84,PR=MERCATOR,PP=0.0\r\n    UN=METERS,SD=MLLW,DX=5.0,DY=5.0\r\n"
                 "IFM/7\r\nREF/1,0,0,43.0,-70.0\r\n%c",
                 width, height, 0x1A);
    std::fclose(ppm);
    std::fclose(tmpl);
    return 0;
}
