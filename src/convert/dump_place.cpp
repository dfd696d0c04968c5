/*
 * Does the geometry between chart pixels, latitude and longitude, and metres in EPSG:3395.
 * fit_mercator_affine samples the chart's transform on a lattice and measures how far it strays
 * from a straight affine; when it strays too far, mercator_grid lays out a north-up grid and
 * draw_on_grid fills it on the workers. Positions count from the image's top left corner, with a
 * pixel's centre half a pixel in from its edges. border_pixels and clear_outside blank what lies
 * beyond the border when the chart keeps its own pixels.
 */
#include "convert/dump_place.h"

#include "bsb/earth.h"
#include "bsb/portable_math.h"
#include "common/workers.h"
#include "warp/sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double kEarthRadius = bsb_earth::kSemiMajorAxis;
using bsb_earth::kDegree;
constexpr int kFitSteps = 64;           // the fit's lattice: 65 x 65 positions over the image
constexpr double kNorthUpShift = 0.05;  // a turn that moves no pixel this far is none
// The limit on width times height, 2147483648 pixels: a grid of 46340 x 46340 passes and one of
// 46341 x 46341 does not.
constexpr int64_t kMaxGridPixels = int64_t{1} << 31;

// Takes degrees. One degree of longitude is about 111319.49 metres of easting at every latitude.
double easting(double lon) { return kEarthRadius * lon * kDegree; }
double northing(double lat) { return bsb_mercator_northing(lat, 0); }

// The EPSG:3395 position of a chart pixel position; false where the transform fails.
bool mercator_of(const ChartPlace &place, double x, double y, double &e, double &n) {
    double lat = 0.0;
    double lon = 0.0;
    // Non-finite results count as failures too, so that no NaN or infinity gets into the sums of
    // the fit.
    if (bsb_pixel_to_latlon(&place.georef, x, y, &lat, &lon) != 1 || !std::isfinite(lat) || !std::isfinite(lon)) {
        return false;
    }
    e = easting(chart_longitude(place, lon));
    n = northing(lat);
    return true;
}

// A pixel position x, y with the easting and northing the chart's transform gives it.
struct Sample {
    double x, y, e, n;
};

// Both ends are included, so the image's edges are sampled: at a width of 6400 x runs 0, 100, up
// to 6400. Positions that fail are left out, and the caller notices by the count falling short of
// 65 x 65 = 4225.
std::vector<Sample> lattice_samples(const ChartPlace &place) {
    std::vector<Sample> samples;
    for (int i = 0; i <= kFitSteps; ++i) {
        for (int j = 0; j <= kFitSteps; ++j) {
            Sample s{place.width * static_cast<double>(j) / kFitSteps,
                     place.height * static_cast<double>(i) / kFitSteps, 0.0, 0.0};
            if (mercator_of(place, s.x, s.y, s.e, s.n)) {
                samples.push_back(s);
            }
        }
    }
    return samples;
}

// v = c0 + c1 x + c2 y by least squares; not `turned`, v of x alone (`along_x`) or of y
// alone, the other slope held at 0.
void fit_line(const std::vector<Sample> &s, double Sample::*value, bool turned, bool along_x, double out[3]) {
    const auto count = static_cast<double>(s.size());
    // The sums are taken about the means. That removes c0 from the equations to solve, and keeps
    // precision when eastings in the millions differ by only a few metres from pixel to pixel.
    double mx = 0, my = 0, mv = 0;
    for (const Sample &p : s) {
        mx += p.x / count;
        my += p.y / count;
        mv += p.*value / count;
    }
    double sxx = 0, sxy = 0, syy = 0, sxv = 0, syv = 0;
    for (const Sample &p : s) {
        const double x = p.x - mx;
        const double y = p.y - my;
        const double v = p.*value - mv;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sxv += x * v;
        syv += y * v;
    }
    double c1 = 0.0;
    double c2 = 0.0;
    if (turned) {
        // Solves the two normal equations for both slopes at once by determinants. The sxy terms
        // take out what x and y share.
        const double det = sxx * syy - sxy * sxy;
        c1 = (sxv * syy - syv * sxy) / det;
        c2 = (syv * sxx - sxv * sxy) / det;
    } else if (along_x) {
        c1 = sxv / sxx;
    } else {
        c2 = syv / syy;
    }
    // A least-squares fit passes through the means, which gives the constant once the slopes are
    // known.
    out[0] = mv - c1 * mx - c2 * my;
    out[1] = c1;
    out[2] = c2;
}

// The farthest, in pixels, the samples' positions lie from where the affine puts them.
double worst_error(const std::vector<Sample> &s, const double a[6]) {
    // The determinant of the affine's 2 x 2 part, used to invert it so that the error comes out in
    // pixels rather than metres. With a = {1000, 10, 0, 5000, 0, -10}, the position e 1030, n 4980
    // gives de 30, dn -20 and det -100, hence x = 3 and y = 2.
    const double det = a[1] * a[5] - a[2] * a[4];
    double worst = 0.0;
    for (const Sample &p : s) {
        const double de = p.e - a[0];
        const double dn = p.n - a[3];
        const double x = (a[5] * de - a[2] * dn) / det;
        const double y = (a[1] * dn - a[4] * de) / det;
        worst = std::max(worst, portable_length(x - p.x, y - p.y));
    }
    return worst;
}

// Easting is fitted along x and northing along y. The six numbers read e = a0 + a1 x + a2 y and n
// = a3 + a4 x + a5 y, the order that worst_error and the tests for a turn rely on.
MercatorAffine fit_samples(const std::vector<Sample> &s, bool turned) {
    MercatorAffine fit;
    double x[3];
    double y[3];
    fit_line(s, &Sample::e, turned, true, x);
    fit_line(s, &Sample::n, turned, false, y);
    const double a[6] = {x[0], x[1], x[2], y[0], y[1], y[2]};
    std::copy(a, a + 6, fit.a);
    fit.worst = worst_error(s, fit.a);
    return fit;
}

}  // namespace

MercatorAffine fit_mercator_affine(const ChartPlace &place) {
    const std::vector<Sample> samples = lattice_samples(place);
    // A single failed position rules out the affine. The infinite error makes is_affine false
    // without a separate flag.
    if (samples.size() != size_t{kFitSteps + 1} * size_t{kFitSteps + 1}) {
        MercatorAffine none;  // a position the transform cannot take: not affine anywhere
        none.worst = std::numeric_limits<double>::infinity();
        return none;
    }
    MercatorAffine fit = fit_samples(samples, true);
    // A turn too small to move any pixel is left out: the image is then north up.
    const double shift_x = std::abs(fit.a[2] * place.height / fit.a[1]);
    // The cross slope times the image's full side is a drift in metres, and dividing by the main
    // slope turns it into pixels. For x, a slope of 0.0001 over 4000 rows is 0.4 m, which at 10 m
    // a pixel is 0.04 pixels, below the limit.
    const double shift_y = std::abs(fit.a[4] * place.width / fit.a[5]);
    if (shift_x < kNorthUpShift && shift_y < kNorthUpShift) {
        MercatorAffine straight = fit_samples(samples, false);
        // The straight fit has to meet the tolerance by itself; if it does not, the turned fit is
        // returned.
        if (straight.worst <= kAffineTolerance) {
            straight.north_up = true;
            return straight;
        }
    }
    if (!std::isfinite(fit.worst)) {
        fit.worst = std::numeric_limits<double>::infinity();
    }
    return fit;
}

// The limit itself still counts as affine, and a NaN error does not, since the comparison is then
// false.
bool is_affine(const MercatorAffine &fit) { return fit.worst <= kAffineTolerance; }

bool mercator_grid(const ChartPlace &place, MercatorGrid &grid, std::string &why) {
    // the chart's pixel area at its middle, from its positions a pixel apart
    const double cx = place.width / 2.0;
    const double cy = place.height / 2.0;
    double e0 = 0, n0 = 0, e1 = 0, n1 = 0, e2 = 0, n2 = 0;
    if (!mercator_of(place, cx, cy, e0, n0) || !mercator_of(place, cx + 1, cy, e1, n1) ||
        !mercator_of(place, cx, cy + 1, e2, n2)) {
        why = "its transform cannot place its middle";
        return false;
    }
    // The cross product of the steps one pixel right and one pixel down, the area of the pixel's
    // parallelogram. Steps of (10, 0) and (0, -10) give 100 square metres and a grid pixel of 10
    // m; the absolute value drops the sign that comes from rows running south.
    const double area = std::abs((e1 - e0) * (n2 - n0) - (e2 - e0) * (n1 - n0));
    grid.pixel = std::sqrt(area);
    // Mercator northings grow without bound towards the poles, so the latitudes are checked before
    // they are used to size the grid.
    if (std::abs(place.box.north) > kMaxMercatorLatitude || std::abs(place.box.south) > kMaxMercatorLatitude) {
        why = "it reaches past 85 degrees of latitude";
        return false;
    }
    grid.west = easting(place.box.west);
    grid.north = northing(place.box.north);
    // Rounded up so that the east and south edges of the box stay inside: 1000.2 pixels become
    // 1001. The grid may thus reach past the box by less than a pixel.
    const double w = std::ceil((easting(place.box.east) - grid.west) / grid.pixel);
    const double h = std::ceil((grid.north - northing(place.box.south)) / grid.pixel);
    // Written as negated comparisons so that a NaN, for which every comparison is false, is
    // refused too. This also catches a pixel of 0, which was divided by above. The sizes are
    // checked as doubles because casting one out of int32_t's range is undefined.
    if (!(grid.pixel > 0.0) || !(w >= 1.0 && h >= 1.0) || w * h > static_cast<double>(kMaxGridPixels) ||
        w > INT32_MAX || h > INT32_MAX) {
        why = "the grid it would be drawn on is empty or too large";
        return false;
    }
    grid.width = static_cast<int32_t>(w);
    grid.height = static_cast<int32_t>(h);
    return true;
}

MercatorAffine grid_affine(const MercatorGrid &grid) {
    MercatorAffine fit;
    // The last term is negative because y runs down the image while northing runs up.
    const double a[6] = {grid.west, grid.pixel, 0.0, grid.north, 0.0, -grid.pixel};
    std::copy(a, a + 6, fit.a);
    fit.north_up = true;
    return fit;
}

void grid_position(const MercatorGrid &grid, double lat, double lon, double &x, double &y) {
    x = (easting(lon) - grid.west) / grid.pixel;
    y = (grid.north - northing(lat)) / grid.pixel;
}

LatLon grid_latlon(const MercatorGrid &grid, double x, double y) {
    return {bsb_mercator_latitude(grid.north - y * grid.pixel, 0),
            (grid.west + x * grid.pixel) / kEarthRadius / kDegree};
}

double chart_metres_per_pixel(const ChartPlace &place) {
    const double cx = place.width / 2.0;
    const double cy = place.height / 2.0;
    double e0 = 0, n0 = 0, e1 = 0, n1 = 0, e2 = 0, n2 = 0, lat = 0, lon = 0;
    // The last call fetches the latitude of the middle, which mercator_of does not return and the
    // scale below needs. At 60 degrees the cosine is 0.5, so a pixel of 20 Mercator metres covers
    // 10 on the ground.
    if (!mercator_of(place, cx, cy, e0, n0) || !mercator_of(place, cx + 1, cy, e1, n1) ||
        !mercator_of(place, cx, cy + 1, e2, n2) || bsb_pixel_to_latlon(&place.georef, cx, cy, &lat, &lon) != 1) {
        return 0.0;
    }
    // Mercator's metres are the ground's divided by the cosine of the latitude
    return std::sqrt(std::abs((e1 - e0) * (n2 - n0) - (e2 - e0) * (n1 - n0))) * portable_cos(lat * kDegree);
}

// On a north-up Mercator grid latitude depends on the row alone and longitude on the column alone,
// so one list of each describes every pixel centre without storing a pair for each.
GridLines grid_lines(const MercatorGrid &grid, int32_t first, int32_t end) {
    GridLines lines;
    for (int32_t r = first; r < end; ++r) {
        lines.lats.push_back(bsb_mercator_latitude(grid.north - (r + 0.5) * grid.pixel, 0));
    }
    for (int32_t c = 0; c < grid.width; ++c) {
        lines.lons.push_back((grid.west + (c + 0.5) * grid.pixel) / kEarthRadius / kDegree);
    }
    return lines;
}

void draw_on_grid(const ChartPlace &place, const MercatorGrid &grid, const std::vector<uint8_t> &chart, int threads,
                  const std::function<void(const uint8_t *row)> &row) {
    constexpr int32_t kBandRows = 32;  // each worker holds a band of 8-byte positions
    const auto width = static_cast<size_t>(grid.width);
    // Rounded up so that a short last band gets its own job: 100 rows make 4 jobs, the last
    // holding rows 96 to 99.
    const int64_t jobs = (grid.height + kBandRows - 1) / kBandRows;
    // Each slot owns one band buffer, so a finished band can wait for its turn to be written while
    // others are being made.
    const int slots = threads + 2;
    std::vector<std::vector<uint8_t>> bands(static_cast<size_t>(slots));
    auto make = [&](int64_t job, int slot) {
        const auto first = static_cast<int32_t>(job * kBandRows);
        const int32_t end = std::min(grid.height, first + kBandRows);
        std::vector<int64_t> pixels;
        sample_chart(place, grid_lines(grid, first, end), pixels);
        std::vector<uint8_t> &band = bands[static_cast<size_t>(slot)];
        // Slots are reused, so the buffer is resized to this band's pixels. After a full band the
        // shorter last one shrinks it, and write then hands on no stale rows.
        band.resize(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            // A negative sample means that no chart pixel applies, and becomes index 0 of
            // nodata_format; any other value is an index into the chart's row-by-row pixels.
            band[i] = pixels[i] < 0 ? uint8_t{0} : chart[static_cast<size_t>(pixels[i])];
        }
    };
    auto write = [&](int64_t /*job*/, int slot) {
        const std::vector<uint8_t> &band = bands[static_cast<size_t>(slot)];
        for (size_t at = 0; at < band.size(); at += width) {
            row(band.data() + at);
        }
        return true;
    };
    run_in_order(jobs, threads, slots, make, write);
}

std::vector<double> border_pixels(const ChartPlace &place) {
    std::vector<double> xy;
    for (const LatLon &p : place.border) {
        double x = 0.0;
        double y = 0.0;
        if (!chart_position(place, p.lat, p.lon, x, y)) {
            // One point that cannot be placed discards the whole border, since a polygon with a
            // corner missing would cut away the wrong pixels.
            return {};
        }
        xy.push_back(x);
        xy.push_back(y);
    }
    return xy;
}

void clear_outside(const std::vector<double> &border, int32_t y, uint8_t *row, int32_t width) {
    if (border.empty()) {
        return;
    }
    // The scan line runs through the centres of the row's pixels.
    const double at = y + 0.5;
    std::vector<double> crossings;
    const size_t n = border.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const double x0 = border[2 * i];
        const double y0 = border[2 * i + 1];
        // The remainder joins the last point back to the first, closing the polygon.
        const double x1 = border[2 * ((i + 1) % n)];
        const double y1 = border[2 * ((i + 1) % n) + 1];
        // Each edge holds its upper end but not its lower one, so a corner lying exactly on the
        // scan line is not counted twice where the border passes through it. Level edges match
        // neither test, which also keeps y1 - y0 from being 0 in the division.
        if ((y0 <= at && at < y1) || (y1 <= at && at < y0)) {
            crossings.push_back(x0 + (at - y0) * (x1 - x0) / (y1 - y0));
        }
    }
    std::sort(crossings.begin(), crossings.end());
    // pixel x is inside when its centre x + 0.5 lies between crossings 2k and 2k + 1
    int32_t from = 0;
    // The first pixel whose centre is at or past c: 2.3 gives 2, whose centre is 2.5, and 2.6
    // gives 3. The clamp keeps crossings beyond the image within the row, and comes before the
    // cast.
    auto first_after = [&](double c) {
        return static_cast<int32_t>(std::clamp(std::ceil(c - 0.5), 0.0, static_cast<double>(width)));
    };
    // Clears the gap before each inside span and then skips over the span. In a row of 10,
    // crossings at 2.3 and 6.8 give in = 2 and out = 7: pixels 0 and 1 are cleared here, 2 to 6
    // kept, and 7 to 9 cleared after the loop.
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
        const int32_t in = first_after(crossings[k]);
        const int32_t out = first_after(crossings[k + 1]);
        std::fill(row + from, row + std::max(from, in), uint8_t{0});
        from = std::max(from, out);
    }
    // With no crossings from is still 0, so a row wholly above or below the border is cleared from
    // end to end.
    std::fill(row + from, row + width, uint8_t{0});
}
