#include "warp/picture.h"

#include "bsb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kMaxSide = 2147483647.0 - 8.0;  // a chart's rows are counted in 32 bits, with room to encode
constexpr int kMaxEdgePoints = 4096;             // points a side for the footprint's box
constexpr uint8_t kWhite[3] = {255, 255, 255};

// Mercator's easting of a longitude: a degree of the equator, in metres.
double easting(double lon) { return lon * bsb_metres_per_degree(0.0, 0); }

double northing(double lat) { return bsb_mercator_northing(lat, 0); }

// The point of the picture's edges `i` of `steps` along the side `side` (0 top, 1 right, 2
// bottom, 3 left), each side from the corner the one before ends at.
void edge_point(int side, int i, int steps, double w, double h, double &x, double &y) {
    const double t = static_cast<double>(i) / steps;
    const double along[4][2] = {{w * t, 0.0}, {w, h * t}, {w * (1.0 - t), h}, {0.0, h * (1.0 - t)}};
    x = along[side][0];
    y = along[side][1];
}

// Places the picture's pixel positions on the earth, longitudes about its middle's, so that
// a picture across the 180th meridian is one piece; the first failure's reason in `why`.
struct Placer {
    double width = 0.0;
    double height = 0.0;
    const PictureToLatLon *at = nullptr;
    double mid_lon = 0.0;
    std::string why;

    bool place(double x, double y, LatLon &p) {
        if (!(*at)(x, y, p.lat, p.lon)) {
            why = "the picture's pixel position " + std::to_string(x) + "," + std::to_string(y) + " cannot be placed";
            return false;
        }
        p.lon = mid_lon + std::remainder(p.lon - mid_lon, 360.0);
        if (std::fabs(p.lat) > kMaxMercatorLatitude) {
            why = "the picture reaches past 85 degrees of latitude, where Mercator's northings run away";
            return false;
        }
        return true;
    }

    // Each side's points from its first corner on, `steps(side)` of them, given to `take`.
    template <typename Steps, typename Take>
    bool walk_edges(Steps steps, Take take) {
        for (int side = 0; side < 4; ++side) {
            const int n = steps(side);
            for (int i = 0; i < n; ++i) {
                double x = 0.0;
                double y = 0.0;
                edge_point(side, i, n, width, height, x, y);
                LatLon p;
                if (!place(x, y, p)) {
                    return false;
                }
                take(p);
            }
        }
        return true;
    }
};

// The box of the picture's edges, placed at a point a pixel (up to kMaxEdgePoints a side).
bool edge_box(Placer &placer, int32_t width, int32_t height, GeoBox &box) {
    box = {-90.0, std::numeric_limits<double>::max(), 90.0, -std::numeric_limits<double>::max()};
    return placer.walk_edges(
        [&](int side) { return std::clamp(side % 2 == 0 ? width : height, kFootprintSteps, kMaxEdgePoints); },
        [&](const LatLon &p) {
            box.north = std::max(box.north, p.lat);
            box.south = std::min(box.south, p.lat);
            box.west = std::min(box.west, p.lon);
            box.east = std::max(box.east, p.lon);
        });
}

// The grid's pixel: the geometric mean of the picture's pixel across and down at its middle,
// in Mercator's metres there (Mercator keeps shapes: one scale in every direction).
bool grid_pixel_metres(Placer &placer, double &pixel) {
    const double x = placer.width / 2.0;
    const double y = placer.height / 2.0;
    LatLon across[2];
    LatLon down[2];
    if (!placer.place(x - 0.5, y, across[0]) || !placer.place(x + 0.5, y, across[1]) ||
        !placer.place(x, y - 0.5, down[0]) || !placer.place(x, y + 0.5, down[1])) {
        return false;
    }
    auto length = [](const LatLon &a, const LatLon &b) {
        return std::hypot(easting(b.lon - a.lon), northing(b.lat) - northing(a.lat));
    };
    pixel = std::sqrt(length(across[0], across[1]) * length(down[0], down[1]));
    return true;
}

// Whole grid pixels of `pixel` metres over the box: the east and south edges move out by
// less than a pixel. False when the grid would be too large for a chart.
bool fit_grid(double pixel, MercatorFrame &frame) {
    GeoBox &box = frame.box;
    const double top = northing(box.north);
    const double columns = std::ceil((easting(box.east) - easting(box.west)) / pixel - 1e-6);
    const double rows = std::ceil((top - northing(box.south)) / pixel - 1e-6);
    if (!(pixel > 0.0 && columns <= kMaxSide && rows <= kMaxSide)) {
        return false;
    }
    frame.width = std::max(1, static_cast<int32_t>(columns));
    frame.height = std::max(1, static_cast<int32_t>(rows));
    box.east = box.west + frame.width * pixel / bsb_metres_per_degree(0.0, 0);
    box.south = bsb_mercator_latitude(top - frame.height * pixel, 0);
    return true;
}

}  // namespace

bool mercator_frame(int32_t width, int32_t height, const PictureToLatLon &at, MercatorFrame &frame, std::string &why) {
    Placer placer{static_cast<double>(width), static_cast<double>(height), &at, 0.0, {}};
    double mid_lat = 0.0;
    if (!at(placer.width / 2.0, placer.height / 2.0, mid_lat, placer.mid_lon)) {
        why = "the picture's middle cannot be placed";
        return false;
    }
    frame = {};
    double pixel = 0.0;
    if (!edge_box(placer, width, height, frame.box) ||
        !placer.walk_edges([](int /*side*/) { return kFootprintSteps; },
                           [&](const LatLon &p) { frame.footprint.push_back(p); }) ||
        !grid_pixel_metres(placer, pixel)) {
        why = placer.why;
        return false;
    }
    if (!fit_grid(pixel, frame)) {
        why = "drawn onto Mercator at its own pixel size it would be too large for a chart";
        return false;
    }
    return true;
}

double frame_latitude(const MercatorFrame &frame, double row) {
    const double top = northing(frame.box.north);
    const double bottom = northing(frame.box.south);
    return bsb_mercator_latitude(top - row * (top - bottom) / frame.height, 0);
}

double frame_longitude(const MercatorFrame &frame, double column) {
    return frame.box.west + column * (frame.box.east - frame.box.west) / frame.width;
}

PictureWarp plan_warp(const MercatorFrame &frame, const LatLonToPicture &to_picture, const HeldPicture &picture,
                      bool bilinear) {
    PictureWarp warp;
    warp.width = frame.width;
    warp.height = frame.height;
    warp.picture = &picture;
    warp.bilinear = bilinear;
    GridLines grid;
    grid.lats.resize(static_cast<size_t>(frame.height));
    grid.lons.resize(static_cast<size_t>(frame.width));
    for (size_t r = 0; r < grid.lats.size(); ++r) {
        grid.lats[r] = frame_latitude(frame, static_cast<double>(r) + 0.5);
    }
    for (size_t c = 0; c < grid.lons.size(); ++c) {
        grid.lons[c] = frame_longitude(frame, static_cast<double>(c) + 0.5);
    }
    warp.lattice = make_lattice(grid, to_picture);
    return warp;
}

namespace {

// Drawing a run of grid pixels. Their positions are worked out in doubles as the lattice
// gives them (x + dx k: the bytes depend on how that rounds); the rest is in integers, with
// no call a pixel: the pixel a position falls in, and bilinear weights in 256ths, so that
// every host gives the same bytes.
template <bool kIndexed>
struct Drawer {
    const HeldPicture &p;
    const size_t width = static_cast<size_t>(p.width);
    const double last_x = p.width - 1.0;
    const double last_y = p.height - 1.0;

    const uint8_t *pixel(size_t at) const { return kIndexed ? p.colours[p.pixels[at]] : p.pixels.data() + 3 * at; }

    bool in_picture(double x, double y) const { return x >= 0.0 && y >= 0.0 && x < p.width && y < p.height; }

    // The picture's pixel that position (x, y) falls in; white outside the picture.
    void nearest(double x, double y, uint8_t *rgb) const {
        if (!in_picture(x, y)) {
            std::memcpy(rgb, kWhite, 3);
            return;
        }
        const auto at =
            static_cast<size_t>(static_cast<int32_t>(y)) * width + static_cast<size_t>(static_cast<int32_t>(x));
        std::memcpy(rgb, pixel(at), 3);
    }

    // A position's pixel from the one whose centre lies before it, and its weight in 256ths:
    // (u - i) x 256 rounded half away from zero, as lround would, exactly (u - i and its
    // fraction after x 256 are exact in doubles).
    static void split(double u, size_t &i, uint32_t &weight) {
        const auto whole = static_cast<int32_t>(u);
        const double f = (u - whole) * 256.0;
        const auto w = static_cast<int32_t>(f);
        i = static_cast<size_t>(whole);
        weight = static_cast<uint32_t>(w) + (f - w >= 0.5 ? 1U : 0U);
    }

    // The mean of the four pixel centres around position (x, y), weighted in 256ths; pixels at
    // the edges stand for what lies beyond them.
    void bilinear(double x, double y, uint8_t *rgb) const {
        if (!in_picture(x, y)) {
            std::memcpy(rgb, kWhite, 3);
            return;
        }
        size_t x0 = 0;
        size_t y0 = 0;
        uint32_t wx = 0;
        uint32_t wy = 0;
        split(std::clamp(x - 0.5, 0.0, last_x), x0, wx);
        split(std::clamp(y - 0.5, 0.0, last_y), y0, wy);
        const size_t x1 = std::min(x0 + 1, width - 1);
        const size_t y1 = std::min(y0 + 1, static_cast<size_t>(p.height) - 1);
        const uint8_t *a = pixel(y0 * width + x0);
        const uint8_t *b = pixel(y0 * width + x1);
        const uint8_t *c = pixel(y1 * width + x0);
        const uint8_t *d = pixel(y1 * width + x1);
        for (int k = 0; k < 3; ++k) {
            const uint32_t top = a[k] * (256 - wx) + b[k] * wx;
            const uint32_t bottom = c[k] * (256 - wx) + d[k] * wx;
            rgb[k] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
        }
    }

    template <bool kBilinear>
    void sample(double x, double y, uint8_t *rgb) const {
        if constexpr (kBilinear) {
            bilinear(x, y, rgb);
        } else {
            nearest(x, y, rgb);
        }
    }

    template <bool kBilinear>
    void draw(const LatticeRun &run, uint8_t *rgb) const {
        const size_t count = run.end - run.first;
        if (run.exact_x != nullptr) {
            for (size_t k = 0; k < count; ++k, rgb += 3) {
                sample<kBilinear>(run.exact_x[k], run.exact_y[k], rgb);
            }
            return;
        }
        for (size_t col = run.first; col < run.end; ++col, rgb += 3) {
            const auto k = static_cast<double>(col - run.origin);
            sample<kBilinear>(run.x + run.dx * k, run.y + run.dy * k, rgb);
        }
    }
};

template <bool kIndexed, bool kBilinear>
void draw_pixels(const PictureWarp &warp, size_t at, uint8_t *rgb, size_t count) {
    const Drawer<kIndexed> drawer{*warp.picture};
    const auto width = static_cast<size_t>(warp.width);
    while (count > 0) {
        const size_t col = at % width;
        const size_t n = std::min(count, width - col);
        lattice_runs(warp.lattice, at / width, col, col + n, [&](const LatticeRun &run) {
            drawer.template draw<kBilinear>(run, rgb);
            rgb += 3 * (run.end - run.first);
        });
        at += n;
        count -= n;
    }
}

}  // namespace

void warp_pixels(const PictureWarp &warp, int64_t first, uint8_t *rgb, size_t count) {
    const auto at = static_cast<size_t>(first);
    if (warp.bilinear) {
        (warp.picture->indexed ? draw_pixels<true, true> : draw_pixels<false, true>)(warp, at, rgb, count);
    } else {
        (warp.picture->indexed ? draw_pixels<true, false> : draw_pixels<false, false>)(warp, at, rgb, count);
    }
}
