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
// every host gives the same bytes. A run that lies wholly within the picture (its ends do:
// the positions along it are monotonic) is drawn without the tests at the picture's edges.
template <bool kIndexed>
struct Drawer {
    const HeldPicture &p;
    const size_t width = static_cast<size_t>(p.width);
    const double last_x = p.width - 1.0;
    const double last_y = p.height - 1.0;
    uint64_t spread[kIndexed ? 256 : 1] = {};  // the colours' red, green, blue in 16-bit lanes

    explicit Drawer(const HeldPicture &picture) : p(picture) {
        if constexpr (kIndexed) {
            for (size_t i = 0; i < 256; ++i) {
                spread[i] = spread_of(p.colours[i]);
            }
        }
    }

    static uint64_t spread_of(const uint8_t *c) { return uint64_t{c[0]} | uint64_t{c[1]} << 16 | uint64_t{c[2]} << 32; }

    const uint8_t *pixel(size_t at) const { return kIndexed ? p.colours[p.pixels[at]] : p.pixels.data() + 3 * at; }

    uint64_t spread_pixel(size_t at) const {
        if constexpr (kIndexed) {
            return spread[p.pixels[at]];
        } else {
            return spread_of(p.pixels.data() + 3 * at);
        }
    }

    bool in_picture(double x, double y) const { return x >= 0.0 && y >= 0.0 && x < p.width && y < p.height; }

    // The picture's pixel that position (x, y) falls in; white outside the picture.
    void nearest(double x, double y, uint8_t *rgb) const {
        if (!in_picture(x, y)) {
            std::memcpy(rgb, kWhite, 3);
            return;
        }
        nearest_within(x, y, rgb);
    }

    void nearest_within(double x, double y, uint8_t *rgb) const {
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
        blend(spread_pixel(y0 * width + x0), spread_pixel(y0 * width + x1), spread_pixel(y1 * width + x0),
              spread_pixel(y1 * width + x1), wx, wy, rgb);
    }

    // As bilinear along an interpolated run whose positions all lie from half a pixel within
    // the picture's top and left edges to a pixel within its bottom and right ones. There
    // 256 x is x's bits scaled (the run's x and dx scaled by 256 give it exactly), and so is
    // 256 x - 127.5 = 256 (x - 0.5) + 0.5, since every bit of it lies within 256 x's; whole,
    // it is lround of 256 (x - 0.5): the pixel before in its high bits, the weight of the one
    // after in its low 8. A weight of 256 comes out as the next pixel's 0: the same blend,
    // and the next pixel but one still lies in the picture.
    void bilinear_run_within(const LatticeRun &run, uint8_t *rgb) const {
        const double x256 = run.x * 256.0;
        const double dx256 = run.dx * 256.0;
        const double y256 = run.y * 256.0;
        const double dy256 = run.dy * 256.0;
        auto k = static_cast<double>(run.first - run.origin);
        for (size_t n = run.end - run.first; n > 0; --n, k += 1.0, rgb += 3) {
            const auto rx = static_cast<uint32_t>(static_cast<int32_t>(x256 + dx256 * k - 127.5));
            const auto ry = static_cast<uint32_t>(static_cast<int32_t>(y256 + dy256 * k - 127.5));
            const size_t at = size_t{ry >> 8} * width + size_t{rx >> 8};
            blend(spread_pixel(at), spread_pixel(at + 1), spread_pixel(at + width), spread_pixel(at + width + 1),
                  rx & 255U, ry & 255U, rgb);
        }
    }

    void nearest_run_within(const LatticeRun &run, uint8_t *rgb) const {
        auto k = static_cast<double>(run.first - run.origin);
        for (size_t n = run.end - run.first; n > 0; --n, k += 1.0, rgb += 3) {
            nearest_within(run.x + run.dx * k, run.y + run.dy * k, rgb);
        }
    }

    // ((a (256 - wx) + b wx) (256 - wy) + (c (256 - wx) + d wx) wy + 32768) / 65536 of each
    // channel: the first step in 16-bit lanes (at most 255 x 256), the second in 32-bit ones.
    static void blend(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint32_t wx, uint32_t wy, uint8_t *rgb) {
        const uint64_t top = a * (256 - wx) + b * wx;
        const uint64_t bottom = c * (256 - wx) + d * wx;
        constexpr uint64_t kRedBlue = 0x0000FFFF0000FFFFULL;
        const uint64_t red_blue = (top & kRedBlue) * (256 - wy) + (bottom & kRedBlue) * wy + 0x0000800000008000ULL;
        const uint64_t green = (top >> 16 & 0xFFFF) * (256 - wy) + (bottom >> 16 & 0xFFFF) * wy + 0x8000;
        rgb[0] = static_cast<uint8_t>(red_blue >> 16);
        rgb[1] = static_cast<uint8_t>(green >> 16);
        rgb[2] = static_cast<uint8_t>(red_blue >> 48);
    }

    template <bool kBilinear>
    void sample(double x, double y, uint8_t *rgb) const {
        if constexpr (kBilinear) {
            bilinear(x, y, rgb);
        } else {
            nearest(x, y, rgb);
        }
    }

    // Whether the interpolated run lies wholly within the picture: from `low` pixels within its
    // top and left edges to `high` within its bottom and right ones.
    bool within(const LatticeRun &run, double low, double high) const {
        const auto k0 = static_cast<double>(run.first - run.origin);
        const auto k1 = static_cast<double>(run.end - 1 - run.origin);
        const double x0 = run.x + run.dx * k0;
        const double x1 = run.x + run.dx * k1;
        const double y0 = run.y + run.dy * k0;
        const double y1 = run.y + run.dy * k1;
        return std::min(x0, x1) >= low && std::max(x0, x1) < p.width - high && std::min(y0, y1) >= low &&
               std::max(y0, y1) < p.height - high;
    }

    template <bool kBilinear>
    void draw(const LatticeRun &run, uint8_t *rgb) const {
        const size_t count = run.end - run.first;
        if (run.exact_x != nullptr) {
            for (size_t k = 0; k < count; ++k, rgb += 3) {
                sample<kBilinear>(run.exact_x[k], run.exact_y[k], rgb);
            }
        } else if (kBilinear && within(run, 0.5, 1.0)) {
            bilinear_run_within(run, rgb);
        } else if (!kBilinear && within(run, 0.0, 0.0)) {
            nearest_run_within(run, rgb);
        } else {
            for (size_t col = run.first; col < run.end; ++col, rgb += 3) {
                const auto k = static_cast<double>(col - run.origin);
                sample<kBilinear>(run.x + run.dx * k, run.y + run.dy * k, rgb);
            }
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
