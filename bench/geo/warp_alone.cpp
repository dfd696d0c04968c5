// The warp alone: a picture held in memory drawn onto a grid of its size through a smooth
// transform (turned by a degree, a little bent, as a UTM picture is on Mercator), without
// reading, choosing colours or writing a chart, timed as the median of several rounds.
// With --map it writes, for `vips mapim` to draw the same, the picture as raw RGB and the
// grid's picture positions as raw float x, y (pixel centres at whole numbers, vips's way).
//
//   warp_alone WIDTH HEIGHT nearest|bilinear THREADS ROUNDS [--map PICTURE MAP] [--out RGB]
#include "bsb.h"
#include "warp/picture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kTurn = 1.0 * 3.14159265358979323846 / 180.0;

// The picture's position of grid position (gx, gy): turned about the middle, a little bent.
void picture_position(double w, double h, double gx, double gy, double &px, double &py) {
    const double dx = gx - w / 2.0;
    const double dy = gy - h / 2.0;
    px = w / 2.0 + std::cos(kTurn) * dx + std::sin(kTurn) * dy + 1e-6 * dx * dy;
    py = h / 2.0 - std::sin(kTurn) * dx + std::cos(kTurn) * dy + 2e-6 * dx * dx;
}

// 127 colours in runs of a pixel or two, as a dithered picture has them.
HeldPicture dithered_picture(int32_t width, int32_t height) {
    HeldPicture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint32_t state = 12345;
    for (uint8_t &v : p.pixels) {
        state = state * 1103515245U + 12345U;
        v = static_cast<uint8_t>((state >> 16) % 127);
    }
    for (int i = 0; i < 127; ++i) {
        p.colours[i][0] = static_cast<uint8_t>(i * 2);
        p.colours[i][1] = static_cast<uint8_t>(255 - i);
        p.colours[i][2] = static_cast<uint8_t>(i * 37);
    }
    return p;
}

bool write_file(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(data, 1, size, f) == size;
    return f != nullptr && std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fputs("usage: warp_alone WIDTH HEIGHT nearest|bilinear THREADS ROUNDS [--map PICTURE MAP] [--out RGB]\n",
                   stderr);
        return 2;
    }
    const int32_t width = std::atoi(argv[1]);
    const int32_t height = std::atoi(argv[2]);
    const bool bilinear = std::strcmp(argv[3], "bilinear") == 0;
    const int threads = std::max(1, std::atoi(argv[4]));
    const int rounds = std::max(1, std::atoi(argv[5]));
    std::string map_picture, map_path, out_path;
    for (int i = 6; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--map") == 0 && i + 2 < argc) {
            map_picture = argv[++i];
            map_path = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out_path = argv[++i];
        }
    }
    const HeldPicture picture = dithered_picture(width, height);
    MercatorFrame frame;
    frame.box = {40.74, -74.06, 40.0, -72.9};
    frame.width = width;
    frame.height = height;
    const double top = bsb_mercator_northing(frame.box.north, 0);
    const double bottom = bsb_mercator_northing(frame.box.south, 0);
    const double w = width;
    const double h = height;
    const auto to_picture = [&](std::span<double> x, std::span<double> y) {
        for (size_t i = 0; i < x.size(); ++i) {
            const double gx = (x[i] - frame.box.west) / (frame.box.east - frame.box.west) * w;
            const double gy = (top - bsb_mercator_northing(y[i], 0)) / (top - bottom) * h;
            picture_position(w, h, gx, gy, x[i], y[i]);
        }
    };
    const PictureWarp warp = plan_warp(frame, to_picture, picture, bilinear);
    const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgb(total * 3, 1);  // touched before the clock starts
    const size_t band = static_cast<size_t>(width) * 16;
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (size_t at = static_cast<size_t>(t) * band; at < total; at += static_cast<size_t>(threads) * band) {
                    const size_t n = std::min(band, total - at);
                    warp_pixels(warp, static_cast<int64_t>(at), rgb.data() + 3 * at, n);
                }
            });
        }
        for (std::thread &t : workers) {
            t.join();
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f\n", seconds[seconds.size() / 2]);
    if (!out_path.empty() && !write_file(out_path, rgb.data(), rgb.size())) {
        std::perror(out_path.c_str());
        return 1;
    }
    if (!map_path.empty()) {
        std::vector<uint8_t> colours(total * 3);
        for (size_t i = 0; i < total; ++i) {
            std::memcpy(colours.data() + 3 * i, held_pixel(picture, i), 3);
        }
        std::vector<float> map(total * 2);
        for (int32_t gy = 0; gy < height; ++gy) {
            for (int32_t gx = 0; gx < width; ++gx) {
                double px = 0.0;
                double py = 0.0;
                picture_position(w, h, gx + 0.5, gy + 0.5, px, py);
                const size_t at = static_cast<size_t>(gy) * static_cast<size_t>(width) + static_cast<size_t>(gx);
                map[2 * at] = static_cast<float>(px - 0.5);
                map[2 * at + 1] = static_cast<float>(py - 0.5);
            }
        }
        if (!write_file(map_picture, colours.data(), colours.size()) ||
            !write_file(map_path, map.data(), map.size() * sizeof(float))) {
            std::perror(map_path.c_str());
            return 1;
        }
    }
    return 0;
}
