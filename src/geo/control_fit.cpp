#include "geo/control_fit.h"

#include "bsb/earth.h"
#include "bsb/fit.h"
#include "bsb/portable_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using bsb_earth::kPi;
using bsb_fit::gradient;
using bsb_fit::kTerms;
using bsb_fit::terms;

// Mercator's northing on WGS84 in degrees of the equator; the same bits on every host.
double northing(double lat) { return portable_northing(lat) * 180.0 / kPi; }
// Undoes northing(): degrees of the equator go back to radians for portable_latitude, and the
// result is in degrees again.
double latitude(double n) { return portable_latitude(n * kPi / 180.0); }

// The fit's slope at (u, v): how the pixel's x and y change with u and v.
struct Slope {
    double xu = 0.0;
    double xv = 0.0;
    double yu = 0.0;
    double yv = 0.0;
    [[nodiscard]] double det() const { return xu * yv - xv * yu; }
};

Slope slope_at(const MercatorFit &f, double u, double v) {
    Slope s;
    gradient(f.cx, f.order, u, v, s.xu, s.xv);
    gradient(f.cy, f.order, u, v, s.yu, s.yv);
    return s;
}

// Shifts lon by whole turns until it lies within 180 degrees of near: -179 near 179 has a
// difference of 358, rounds to one turn and becomes 181.
double unwrapped(double lon, double near) { return lon + 360.0 * std::round((near - lon) / 360.0); }

std::string pixel_text(const ControlPoint &p) {
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g", p.x, p.y);
    return text;
}

// Seven decimals are about a centimetre on the ground, the same 1e-7 degrees below which
// check_control_points calls two positions equal.
std::string position_text(const ControlPoint &p) {
    char text[96];
    std::snprintf(text, sizeof text, "%.7f,%.7f", p.lat, p.lon);
    return text;
}

// Whether the positions all lie on one line (or so near it that they say nothing across it).
bool on_one_line(const std::vector<double> &x, const std::vector<double> &y) {
    const auto n = static_cast<double>(x.size());
    double mx = 0.0;
    double my = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    // the spread across the line of best fit, against the spread along it
    const double mean = (sxx + syy) / 2.0;
    // mean - half and mean + half are the two eigenvalues of the scatter matrix: the squared
    // spread across the best line and along it.
    const double half = std::sqrt((sxx - syy) * (sxx - syy) / 4.0 + sxy * sxy);
    // The ratio is of squares, so 1e-10 means a spread across below 1e-5 of that along. Points
    // (0,0), (1,1), (2,2) give mean 2 and half 2, so 0 across, and count as a line. The <= also
    // catches points that all coincide, where both sides are 0.
    return mean - half <= 1e-10 * (mean + half);
}

}  // namespace

// The order is itself the index into kTerms; one outside 1 to 3 is taken as the nearest of them.
int points_for_order(int order) { return kTerms[std::clamp(order, 1, 3)]; }

double cubic_at(const double c[10], double x, double y) { return bsb_fit::polynomial(c, 3, x, y); }

// Must centre and scale exactly as fit_control_points did when it built the design matrix, or the
// coefficients mean nothing.
void fit_pixel(const MercatorFit &f, double lat, double lon, double &x, double &y) {
    const double u = (unwrapped(lon, f.lon0) - f.lon0) / f.scale;
    const double v = (northing(lat) - f.n0) / f.scale;
    x = bsb_fit::polynomial(f.cx, f.order, u, v);
    y = bsb_fit::polynomial(f.cy, f.order, u, v);
}

namespace {

// (u, v) of pixel (x, y): Newton's method from the affine part's answer.
bool fit_uv(const MercatorFit &f, double x, double y, double &u, double &v) {
    u = v = 0.0;
    for (int step = 0; step < 50; ++step) {
        const double ex = bsb_fit::polynomial(f.cx, f.order, u, v) - x;
        const double ey = bsb_fit::polynomial(f.cy, f.order, u, v) - y;
        const Slope s = slope_at(f, u, v);
        const double det = s.det();
        if (det == 0.0 || !std::isfinite(det)) {
            return false;
        }
        const double du = (ex * s.yv - ey * s.xv) / det;
        const double dv = (ey * s.xu - ex * s.yu) / det;
        u -= du;
        v -= dv;
        if (std::fabs(du) + std::fabs(dv) < 1e-15 * (1.0 + std::fabs(u) + std::fabs(v))) {
            return true;
        }
    }
    // no step small enough: the answer stands if it gives the pixel
    return portable_length(bsb_fit::polynomial(f.cx, f.order, u, v) - x, bsb_fit::polynomial(f.cy, f.order, u, v) - y) <
           1e-6;
}

}  // namespace

// The longitude is left as it comes out, so it may pass 180 (lon0 179 and an offset of 2 give
// 181); chart_polynomials relies on that continuity. A latitude of 90 is refused because Mercator
// has no finite northing there.
bool fit_position(const MercatorFit &f, double x, double y, double &lat, double &lon) {
    double u = 0.0;
    double v = 0.0;
    if (!fit_uv(f, x, y, u, v)) {
        return false;
    }
    lon = f.lon0 + u * f.scale;
    lat = latitude(f.n0 + v * f.scale);
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) < 90.0;
}

double fit_skew(const MercatorFit &f, double x, double y) {
    double u = 0.0;
    double v = 0.0;
    fit_uv(f, x, y, u, v);
    const Slope s = slope_at(f, u, v);
    // Mercator is conformal: the way the northing grows is north; up is -y in the picture
    double skew = std::atan2(s.xv, -s.yv) * 180.0 / kPi;
    skew = skew < 0.0 ? skew + 360.0 : skew;
    return skew >= 360.0 - 5e-8 ? 0.0 : skew;
}

namespace {

// Cells of a grid as fine as two points may lie apart before they count as one: two such
// points lie in the same cell or in neighbouring ones.
using Cell = std::pair<int64_t, int64_t>;
struct CellHash {
    size_t operator()(const Cell &c) const {
        return std::hash<uint64_t>{}(static_cast<uint64_t>(c.first) * 0x9E3779B97F4A7C15ULL ^
                                     static_cast<uint64_t>(c.second));
    }
};
using Cells = std::unordered_map<Cell, std::vector<size_t>, CellHash>;

constexpr double kSamePixel = 0.01;
constexpr double kSameDegrees = 1e-7;
constexpr int64_t kLongitudeCells = 3'600'000'000;  // 360 degrees

Cell pixel_cell(const ControlPoint &p) {
    return {static_cast<int64_t>(std::floor(p.x / kSamePixel)), static_cast<int64_t>(std::floor(p.y / kSamePixel))};
}

// Longitudes wrap: the cells of 359.99999999 and 0 are neighbours.
Cell position_cell(const ControlPoint &p) {
    const double lon = std::fmod(p.lon, 360.0) + (p.lon < 0.0 ? 360.0 : 0.0);
    return {static_cast<int64_t>(std::floor(p.lat / kSameDegrees)),
            static_cast<int64_t>(std::floor(lon / kSameDegrees)) % kLongitudeCells};
}

bool same_pixel(const ControlPoint &a, const ControlPoint &b) {
    return portable_length(a.x - b.x, a.y - b.y) < kSamePixel;
}

bool same_position(const ControlPoint &a, const ControlPoint &b) {
    return std::fabs(a.lat - b.lat) < kSameDegrees && std::fabs(unwrapped(a.lon, b.lon) - b.lon) < kSameDegrees;
}

// The first of the points before `j` in the cells around `cell` that `same` takes for it.
template <class Same>
std::optional<size_t> earlier(const std::vector<ControlPoint> &points, const Cells &cells, Cell cell, bool wraps,
                              size_t j, Same same) {
    std::optional<size_t> first;
    for (int64_t a = -1; a <= 1; ++a) {
        for (int64_t b = -1; b <= 1; ++b) {
            const int64_t second = wraps ? (cell.second + b + kLongitudeCells) % kLongitudeCells : cell.second + b;
            const auto found = cells.find({cell.first + a, second});
            if (found == cells.end()) {
                continue;
            }
            for (const size_t i : found->second) {
                if (same(points[i], points[j]) && (!first || i < *first)) {
                    first = i;
                }
            }
        }
    }
    return first;
}

// No two points at one pixel or one position, in one pass: a point is held against the points
// before it in the cells around its own. The first point that meets an earlier one is named
// with the first of those.
bool distinct_points(const std::vector<ControlPoint> &points, std::string &error) {
    Cells pixels;
    Cells positions;
    pixels.reserve(points.size());
    positions.reserve(points.size());
    for (size_t j = 0; j < points.size(); ++j) {
        const ControlPoint &b = points[j];
        const std::optional<size_t> pixel = earlier(points, pixels, pixel_cell(b), false, j, same_pixel);
        const std::optional<size_t> position = earlier(points, positions, position_cell(b), true, j, same_position);
        if (pixel && (!position || *pixel <= *position)) {
            error = "the points " + points[*pixel].label + " and " + b.label + " are at the same pixel, " +
                    pixel_text(points[*pixel]);
            return false;
        }
        if (position) {
            error = "the points " + points[*position].label + " and " + b.label + " are at the same position, " +
                    position_text(points[*position]);
            return false;
        }
        pixels[pixel_cell(b)].push_back(j);
        positions[position_cell(b)].push_back(j);
    }
    return true;
}

}  // namespace

bool check_control_points(const std::vector<ControlPoint> &points, int order, int width, int height,
                          std::string &error) {
    for (const ControlPoint &p : points) {
        if (!(p.x >= 0.0 && p.x <= width && p.y >= 0.0 && p.y <= height)) {
            error = "the point " + p.label + " at pixel " + pixel_text(p) + " is outside the picture (0,0 to " +
                    std::to_string(width) + "," + std::to_string(height) + ")";
            return false;
        }
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::fabs(p.lon) > 360.0) {
            error = "the point " + p.label + " at " + position_text(p) + " has no latitude and longitude";
            return false;
        }
        if (std::fabs(p.lat) > kMaxMercatorLatitude) {
            // a longitude that could be a latitude: the two typed the other way round
            error = "the point " + p.label + " at latitude " + position_text(p) +
                    " is past 85 degrees, where Mercator's northings run away" +
                    (std::fabs(p.lon) <= 90.0 ? ": are its latitude and longitude swapped?" : "");
            return false;
        }
    }
    const int needed = points_for_order(order);
    if (static_cast<int>(points.size()) < needed) {
        error = "a fit of order " + std::to_string(order) + " needs at least " + std::to_string(needed) +
                " control points, and " + std::to_string(points.size()) + (points.size() == 1 ? " is" : " are") +
                " given";
        return false;
    }
    if (!distinct_points(points, error)) {
        return false;
    }
    std::vector<double> px;
    std::vector<double> py;
    std::vector<double> gx;
    std::vector<double> gy;
    for (const ControlPoint &p : points) {
        px.push_back(p.x);
        py.push_back(p.y);
        gx.push_back(unwrapped(p.lon, points[0].lon));
        gy.push_back(northing(p.lat));
    }
    if (on_one_line(px, py) || on_one_line(gx, gy)) {
        error = std::string("the control points all lie on one line ") +
                (on_one_line(px, py) ? "in the picture" : "on the earth") +
                ": they place nothing across it; give points spread over the picture";
        return false;
    }
    return true;
}

// The matrices are taken by value and moved on, so a caller that passes an lvalue keeps its own;
// fit_control_points uses the same `a` for x and then y.
bool solve_least_squares(std::vector<double> a, std::vector<double> b, int columns, double *solution) {
    return bsb_fit::least_squares(std::move(a), std::move(b), columns, solution);
}

namespace {

// The metres on the ground of a pixel offset (dx, dy) at (u, v), through the fit's slope there.
double offset_metres(const MercatorFit &f, double u, double v, double dx, double dy, double lat) {
    const Slope s = slope_at(f, u, v);
    const double det = s.det();
    const double du = (dx * s.yv - dy * s.xv) / det * f.scale;
    const double dv = (dy * s.xu - dx * s.yu) / det * f.scale;
    return portable_length(du, dv) * portable_metres_per_degree(lat);
}

// Metres between two positions: Mercator is conformal, so a degree of longitude and one of
// northing span alike, the metres a degree of longitude spans half-way between them.
double ground_metres(double lat0, double lon0, double lat1, double lon1) {
    const double dn = northing(lat1) - northing(lat0);
    return portable_length(unwrapped(lon1, lon0) - lon0, dn) * portable_metres_per_degree((lat0 + lat1) / 2.0);
}

// The points' design matrix (rows of the fit's terms at each point's u, v) and their fit.
bool fit_transform(const std::vector<ControlPoint> &points, int order, MercatorFit &f, std::vector<double> &design) {
    f.order = order;
    std::vector<double> lon;
    std::vector<double> n;
    for (const ControlPoint &p : points) {
        lon.push_back(unwrapped(p.lon, points[0].lon));
        n.push_back(northing(p.lat));
    }
    const auto [lon_min, lon_max] = std::minmax_element(lon.begin(), lon.end());
    const auto [n_min, n_max] = std::minmax_element(n.begin(), n.end());
    f.lon0 = (*lon_min + *lon_max) / 2.0;
    f.n0 = (*n_min + *n_max) / 2.0;
    f.scale = std::max(std::max(*lon_max - *lon_min, *n_max - *n_min) / 2.0, 1e-12);
    const int m = kTerms[order];
    std::vector<double> bx;
    std::vector<double> by;
    design.clear();
    for (size_t i = 0; i < points.size(); ++i) {
        double t[10];
        terms((lon[i] - f.lon0) / f.scale, (n[i] - f.n0) / f.scale, t);
        design.insert(design.end(), t, t + m);
        bx.push_back(points[i].x);
        by.push_back(points[i].y);
    }
    return solve_least_squares(design, bx, m, f.cx) && solve_least_squares(design, by, m, f.cy);
}

double point_u(const MercatorFit &f, const ControlPoint &p) { return (unwrapped(p.lon, f.lon0) - f.lon0) / f.scale; }
double point_v(const MercatorFit &f, const ControlPoint &p) { return (northing(p.lat) - f.n0) / f.scale; }

void ordinary_residuals(const std::vector<ControlPoint> &points, ControlFit &fit) {
    const MercatorFit &f = fit.transform;
    double sum_px = 0.0;
    double sum_m = 0.0;
    for (const ControlPoint &p : points) {
        Residual r;
        double x = 0.0;
        double y = 0.0;
        fit_pixel(f, p.lat, p.lon, x, y);
        r.dx = x - p.x;
        r.dy = y - p.y;
        r.px = portable_length(r.dx, r.dy);
        r.metres = offset_metres(f, point_u(f, p), point_v(f, p), r.dx, r.dy, p.lat);
        sum_px += r.px * r.px;
        sum_m += r.metres * r.metres;
        fit.residuals.push_back(r);
    }
    fit.rms_px = std::sqrt(sum_px / static_cast<double>(points.size()));
    fit.rms_m = std::sqrt(sum_m / static_cast<double>(points.size()));
}

// The hat matrix H = A (AᵀA)⁻¹ Aᵀ of the fit, as the rows q_i = R⁻ᵀ a_i of A's thin QR
// (A = QR): h_ij = q_i·q_j. Leaving point i out moves the fit's coefficients by
// R⁻¹ q_i r_i / (1 - h_ii), so every point's fit without it comes from the one fit.
struct Leverage {
    int m = 0;
    std::array<std::array<double, 10>, 10> r{};  // R, m x m
    std::vector<double> q;                       // q_i, a row a point
    std::vector<double> h;                       // h_ii
    [[nodiscard]] const double *row(size_t i) const { return q.data() + i * static_cast<size_t>(m); }
    [[nodiscard]] double between(size_t i, size_t j) const {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) {
            sum += row(i)[k] * row(j)[k];
        }
        return sum;
    }
};

// R of A's QR by Householder reflections (as the fit's own least squares); false when the
// columns are dependent.
bool upper_triangle(std::vector<double> a, size_t n, int m, std::array<std::array<double, 10>, 10> &r) {
    const auto at = [&](size_t row, int c) -> double & {
        return a[row * static_cast<size_t>(m) + static_cast<size_t>(c)];
    };
    for (int k = 0; k < m; ++k) {
        const auto top = static_cast<size_t>(k);
        double below = 0.0;
        for (size_t row = top + 1; row < n; ++row) {
            below += at(row, k) * at(row, k);
        }
        const double norm = std::sqrt(at(top, k) * at(top, k) + below);
        if (norm == 0.0) {
            return false;
        }
        // the reflection's vector: (head, the column below the diagonal)
        const double alpha = at(top, k) > 0 ? -norm : norm;
        const double head = at(top, k) - alpha;
        const double vv = head * head + below;
        for (int c = k + 1; c < m; ++c) {
            double dot = head * at(top, c);
            for (size_t row = top + 1; row < n; ++row) {
                dot += at(row, k) * at(row, c);
            }
            const double scale = 2.0 * dot / vv;
            at(top, c) -= scale * head;
            for (size_t row = top + 1; row < n; ++row) {
                at(row, c) -= scale * at(row, k);
            }
        }
        at(top, k) = alpha;
    }
    for (int i = 0; i < m; ++i) {
        for (int c = i; c < m; ++c) {
            r.at(static_cast<size_t>(i)).at(static_cast<size_t>(c)) = at(static_cast<size_t>(i), c);
        }
    }
    return true;
}

bool leverage_of(const std::vector<double> &design, size_t n, int m, Leverage &lev) {
    lev.m = m;
    if (!upper_triangle(design, n, m, lev.r)) {
        return false;
    }
    lev.q.resize(n * static_cast<size_t>(m));
    lev.h.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double *a = design.data() + i * static_cast<size_t>(m);
        double *q = lev.q.data() + i * static_cast<size_t>(m);
        double h = 0.0;
        for (int k = 0; k < m; ++k) {  // Rᵀ q = a, forward
            double sum = a[k];
            for (int c = 0; c < k; ++c) {
                sum -= lev.r.at(static_cast<size_t>(c)).at(static_cast<size_t>(k)) * q[c];
            }
            q[k] = sum / lev.r.at(static_cast<size_t>(k)).at(static_cast<size_t>(k));
            h += q[k] * q[k];
        }
        lev.h[i] = h;
    }
    return true;
}

// The fit of the others: the fit's coefficients moved by R⁻¹ q_i times the point's residual
// without it, d = r_i / (1 - h_ii).
MercatorFit fit_without(const MercatorFit &f, const Leverage &lev, size_t i, double dx, double dy) {
    const int m = lev.m;
    double w[10] = {};
    for (int k = m - 1; k >= 0; --k) {  // R w = q, back
        double sum = lev.row(i)[k];
        for (int c = k + 1; c < m; ++c) {
            sum -= lev.r.at(static_cast<size_t>(k)).at(static_cast<size_t>(c)) * w[c];
        }
        w[k] = sum / lev.r.at(static_cast<size_t>(k)).at(static_cast<size_t>(k));
    }
    MercatorFit g = f;
    for (int k = 0; k < m; ++k) {
        g.cx[k] += w[k] * dx;
        g.cy[k] += w[k] * dy;
    }
    return g;
}

// Each point against the others: how far from where their fit puts it, in pixels and metres.
void held_against_the_others(const std::vector<ControlPoint> &points, const Leverage &lev, ControlFit &fit) {
    const MercatorFit &f = fit.transform;
    std::optional<size_t> worst;
    for (size_t i = 0; i < points.size(); ++i) {
        const ControlPoint &p = points[i];
        Residual &r = fit.residuals[i];
        const double spare = 1.0 - lev.h[i];
        if (!(spare > 1e-9)) {
            continue;  // the others alone do not determine a fit
        }
        r.checked = true;
        fit.checks_itself = true;
        const double dx = r.dx / spare;
        const double dy = r.dy / spare;
        r.others_px = portable_length(dx, dy);
        const MercatorFit others = fit_without(f, lev, i, dx, dy);
        r.others_placed = fit_position(others, p.x, p.y, r.others_lat, r.others_lon);
        r.others_m = r.others_placed ? ground_metres(p.lat, p.lon, r.others_lat, r.others_lon)
                                     : offset_metres(others, point_u(f, p), point_v(f, p), dx, dy, p.lat);
        if (!worst || r.others_px > fit.residuals[*worst].others_px) {
            worst = i;
        }
    }
    fit.worst = worst.value_or(fit.worst);
}

// The median of the others' residuals in their fit without point i, whose residual there is
// d: theirs are r_j + h_ji d.
double median_without(const ControlFit &fit, const Leverage &lev, size_t i, double dx, double dy) {
    std::vector<double> others;
    others.reserve(fit.residuals.size() - 1);
    for (size_t j = 0; j < fit.residuals.size(); ++j) {
        if (j != i) {
            const double h = lev.between(i, j);
            others.push_back(portable_length(fit.residuals[j].dx + h * dx, fit.residuals[j].dy + h * dy));
        }
    }
    const size_t half = others.size() / 2;
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(half), others.end());
    const double upper = others[half];
    if (others.size() % 2 == 1) {
        return upper;
    }
    return (*std::max_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(half)) + upper) / 2.0;
}

// Whether point i is a likely typing error. The others' residuals in their fit without it
// differ from their residuals in the fit of all by |h_ji| |d| at most, and |h_ji| is at most
// sqrt(h_ii h_jj): counted on the sorted residuals of all, that mostly settles on which side of
// its distance over kSuspectRatio the median lies; only a point near the line is worked out
// whole (O(n) each), within `budget` residuals, past which it is taken for one.
bool suspect(const ControlFit &fit, const Leverage &lev, const std::vector<double> &sorted, double h_max, size_t i,
             size_t &budget) {
    const Residual &r = fit.residuals[i];
    if (!r.checked || !(r.others_px > kSuspectPixels)) {
        return false;
    }
    const double line = r.others_px / kSuspectRatio;
    const double moved = std::sqrt(lev.h[i] * h_max) * r.others_px + 1e-9 * line;
    const auto below = [&](double x) {
        const auto count = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin());
        return count - (r.px < x ? 1 : 0);
    };
    const size_t others = sorted.size() - 1;
    if (below(line - moved) >= others / 2 + 1) {
        return true;  // more than half the others surely below the line: so is the median
    }
    if (below(line + moved) + 1 <= (others + 1) / 2) {
        return false;  // half of them or more surely above it
    }
    if (budget < others) {
        return true;
    }
    budget -= others;
    const double spare = 1.0 - lev.h[i];
    return r.others_px > kSuspectRatio * median_without(fit, lev, i, r.dx / spare, r.dy / spare);
}

void find_suspects(const Leverage &lev, ControlFit &fit) {
    std::vector<double> sorted;
    for (const Residual &r : fit.residuals) {
        sorted.push_back(r.px);
    }
    std::sort(sorted.begin(), sorted.end());
    const double h_max = *std::max_element(lev.h.begin(), lev.h.end());
    size_t budget = 50'000'000;  // residuals worked out whole: some tenths of a second
    for (size_t i = 0; i < fit.residuals.size(); ++i) {
        if (suspect(fit, lev, sorted, h_max, i, budget)) {
            fit.suspects.push_back(i);
        }
    }
}

}  // namespace

bool fit_control_points(const std::vector<ControlPoint> &points, int order, ControlFit &fit, std::string &error) {
    fit = {};
    std::vector<double> design;
    if (!fit_transform(points, order, fit.transform, design)) {
        error = "the control points do not determine a fit of order " + std::to_string(order) +
                ": too few, or spread too little, for it";
        return false;
    }
    ordinary_residuals(points, fit);
    if (!std::all_of(fit.residuals.begin(), fit.residuals.end(),
                     [](const Residual &r) { return std::isfinite(r.px); })) {
        error = "the control points do not determine a fit of order " + std::to_string(order) +
                ": they are spread too little for it";
        return false;
    }
    for (size_t i = 0; i < points.size(); ++i) {
        if (fit.residuals[i].px > fit.residuals[fit.worst].px) {
            fit.worst = i;
        }
    }
    Leverage lev;
    if (points.size() > static_cast<size_t>(kTerms[order]) && leverage_of(design, points.size(), kTerms[order], lev)) {
        held_against_the_others(points, lev, fit);
        find_suspects(lev, fit);
    }
    return true;
}

std::string suspect_text(const ControlPoint &p, const Residual &r) {
    char line[512];
    std::snprintf(line, sizeof line, "%s is %.2f px (%.1f m) from where the other points put it", p.label.c_str(),
                  r.others_px, r.others_m);
    std::string text = line;
    if (r.others_placed) {
        std::snprintf(line, sizeof line, ": they give its pixel %s the position %.7f,%.7f, not %.7f,%.7f",
                      pixel_text(p).c_str(), r.others_lat, r.others_lon, p.lat, p.lon);
        text += line;
    }
    return text + ": a typing error?";
}

std::string fit_report(const std::vector<ControlPoint> &points, const ControlFit &fit) {
    static const char *const kOrders[] = {"", "1 (affine)", "2", "3"};
    char line[512];
    std::snprintf(line, sizeof line, "chartpack: %zu control points, fit of order %s in Mercator coordinates:\n",
                  points.size(), kOrders[std::clamp(fit.transform.order, 1, 3)]);
    std::string text = line;
    for (size_t i = 0; i < points.size(); ++i) {
        const ControlPoint &p = points[i];
        const Residual &r = fit.residuals[i];
        std::snprintf(line, sizeof line, "  %-28s pixel %10.2f,%-10.2f  %12.7f,%13.7f  residual %7.2f px %9.1f m",
                      p.label.c_str(), p.x, p.y, p.lat, p.lon, r.px, r.metres);
        text += line;
        if (r.checked) {
            std::snprintf(line, sizeof line, "  from the others %7.2f px %9.1f m", r.others_px, r.others_m);
            text += line;
        }
        text += std::find(fit.suspects.begin(), fit.suspects.end(), i) != fit.suspects.end() ? "  <- check\n" : "\n";
    }
    const Residual &w = fit.residuals[fit.worst];
    if (w.checked) {
        std::snprintf(line, sizeof line,
                      "chartpack: RMS %.2f px (%.1f m), worst %.2f px (%.1f m) from the others at %s\n", fit.rms_px,
                      fit.rms_m, w.others_px, w.others_m, points[fit.worst].label.c_str());
    } else {
        std::snprintf(line, sizeof line, "chartpack: RMS %.2f px (%.1f m), worst %.2f px (%.1f m) at %s\n", fit.rms_px,
                      fit.rms_m, w.px, w.metres, points[fit.worst].label.c_str());
    }
    text += line;
    if (!fit.checks_itself) {
        std::snprintf(line, sizeof line,
                      "Warning: %zu control points are all a fit of order %d needs: with none to spare it cannot check "
                      "itself, and a typing error would go unseen; give more points\n",
                      points.size(), fit.transform.order);
        text += line;
    }
    return text;
}

namespace {

// The terms' index of x^k y^l, in the order 1, x, y, x², xy, y², x³, x²y, xy², y³.
int term_index(int k, int l) {
    const int degree = k + l;
    // Terms of degree d start at d(d+1)/2, then go by rising power of y: xy² has degree 3, so 6 +
    // 2 = 8.
    return degree * (degree + 1) / 2 + (degree - k);
}

// x^n by multiplication: the same bits on every host.
double power(double x, int n) {
    double p = 1.0;
    for (int i = 0; i < n; ++i) {
        p *= x;
    }
    return p;
}

double binomial(int n, int k) {
    static const double kRows[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
    return kRows[n][k];
}

// c over u = (X - a) / s, v = (Y - b) / t, as coefficients over X and Y themselves.
void expand(const double c[10], double a, double s, double b, double t, double out[10]) {
    std::fill(out, out + 10, 0.0);
    for (int i = 0; i <= 3; ++i) {
        for (int j = 0; i + j <= 3; ++j) {
            // The scales are divided out first, then both shifted powers are multiplied out
            // binomially. A lone x coefficient of 6 with a = 10 and s = 2 gives 3 X - 30: out[1]
            // gains 3 and out[0] gains -30.
            const double cij = c[term_index(i, j)] / (power(s, i) * power(t, j));
            for (int k = 0; k <= i; ++k) {
                for (int l = 0; l <= j; ++l) {
                    out[term_index(k, l)] +=
                        cij * binomial(i, k) * binomial(j, l) * power(-a, i - k) * power(-b, j - l);
                }
            }
        }
    }
}

// Order-3 least squares of `value` over (x, y) samples centred on (a, b) and scaled by (s, t),
// as raw coefficients.
void fit_cubic(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &value, double a,
               double s, double b, double t, double out[10]) {
    // Solved in centred units because raw cubes of, say, 10000 pixels reach 1e12 beside a column
    // of ones, which would ruin the solution's precision; expand() then returns to raw units.
    std::vector<double> design;
    for (size_t i = 0; i < x.size(); ++i) {
        double row[10];
        terms((x[i] - a) / s, (y[i] - b) / t, row);
        design.insert(design.end(), row, row + 10);
    }
    double c[10] = {};
    solve_least_squares(design, value, 10, c);
    expand(c, a, s, b, t, out);
}

}  // namespace

// Samples the fit on a 25 x 25 grid over the picture, fits the four cubics to those samples, then
// measures their error on a grid twice as fine. Pixels where the fit does not turn back are left
// out of both.
ChartPolynomials chart_polynomials(const MercatorFit &fit, int width, int height) {
    ChartPolynomials p;
    constexpr int kSteps = 24;
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<double> lats;
    std::vector<double> lons;
    for (int j = 0; j <= kSteps; ++j) {
        for (int i = 0; i <= kSteps; ++i) {
            const double x = static_cast<double>(width) * i / kSteps;
            const double y = static_cast<double>(height) * j / kSteps;
            double lat = 0.0;
            double lon = 0.0;
            if (fit_position(fit, x, y, lat, lon)) {
                xs.push_back(x);
                ys.push_back(y);
                lats.push_back(lat);
                lons.push_back(lon);
            }
        }
    }
    const double w = std::max(width, 1);
    const double h = std::max(height, 1);
    fit_cubic(xs, ys, lons, w / 2, w / 2, h / 2, h / 2, p.pwx);
    fit_cubic(xs, ys, lats, w / 2, w / 2, h / 2, h / 2, p.pwy);
    const auto [lon_min, lon_max] = std::minmax_element(lons.begin(), lons.end());
    const auto [lat_min, lat_max] = std::minmax_element(lats.begin(), lats.end());
    // Plain minima and maxima suffice, since fit_position's longitudes do not jump at 180.
    const double a = (*lon_min + *lon_max) / 2.0;
    const double s = std::max((*lon_max - *lon_min) / 2.0, 1e-12);
    const double b = (*lat_min + *lat_max) / 2.0;
    const double t = std::max((*lat_max - *lat_min) / 2.0, 1e-12);
    fit_cubic(lons, lats, xs, a, s, b, t, p.wpx);
    fit_cubic(lons, lats, ys, a, s, b, t, p.wpy);
    // how far they stray: half-way between the samples, and at them
    for (int j = 0; j <= 2 * kSteps; ++j) {
        for (int i = 0; i <= 2 * kSteps; ++i) {
            const double x = static_cast<double>(width) * i / (2 * kSteps);
            const double y = static_cast<double>(height) * j / (2 * kSteps);
            double lat = 0.0;
            double lon = 0.0;
            if (!fit_position(fit, x, y, lat, lon)) {
                continue;
            }
            double fx = 0.0;
            double fy = 0.0;
            // The cubics' position is sent back through the exact fit, so the error of PWX/PWY
            // comes out in pixels and can be compared with that of WPX/WPY below.
            fit_pixel(fit, cubic_at(p.pwy, x, y), cubic_at(p.pwx, x, y), fx, fy);
            const double forward = portable_length(fx - x, fy - y);
            const double lon_c = unwrapped(lon, a);
            const double back = portable_length(cubic_at(p.wpx, lon_c, lat) - x, cubic_at(p.wpy, lon_c, lat) - y);
            p.worst_px = std::max({p.worst_px, forward, back});
        }
    }
    return p;
}
