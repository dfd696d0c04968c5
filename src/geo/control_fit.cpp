#include "geo/control_fit.h"

#include "bsb/earth.h"
#include "bsb/fit.h"
#include "bsb/portable_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

using bsb_earth::kPi;
using bsb_fit::gradient;
using bsb_fit::kTerms;
using bsb_fit::terms;

// Mercator's northing on WGS84 in degrees of the equator; the same bits on every host.
double northing(double lat) { return portable_northing(lat) * 180.0 / kPi; }
double latitude(double n) { return portable_latitude(n * kPi / 180.0); }

double unwrapped(double lon, double near) { return lon + 360.0 * std::round((near - lon) / 360.0); }

std::string pixel_text(const ControlPoint &p) {
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g", p.x, p.y);
    return text;
}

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
    const double half = std::sqrt((sxx - syy) * (sxx - syy) / 4.0 + sxy * sxy);
    return mean - half <= 1e-10 * (mean + half);
}

}  // namespace

int points_for_order(int order) { return kTerms[std::clamp(order, 1, 3)]; }

double cubic_at(const double c[10], double x, double y) { return bsb_fit::polynomial(c, 3, x, y); }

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
        double xu = 0.0;
        double xv = 0.0;
        double yu = 0.0;
        double yv = 0.0;
        gradient(f.cx, f.order, u, v, xu, xv);
        gradient(f.cy, f.order, u, v, yu, yv);
        const double det = xu * yv - xv * yu;
        if (det == 0.0 || !std::isfinite(det)) {
            return false;
        }
        const double du = (ex * yv - ey * xv) / det;
        const double dv = (ey * xu - ex * yu) / det;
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
    double xu = 0.0;
    double xv = 0.0;
    double yu = 0.0;
    double yv = 0.0;
    gradient(f.cx, f.order, u, v, xu, xv);
    gradient(f.cy, f.order, u, v, yu, yv);
    // Mercator is conformal: the way the northing grows is north; up is -y in the picture
    double skew = std::atan2(xv, -yv) * 180.0 / kPi;
    skew = skew < 0.0 ? skew + 360.0 : skew;
    return skew >= 360.0 - 5e-8 ? 0.0 : skew;
}

bool check_control_points(const std::vector<ControlPoint> &points, int order, int width, int height,
                          std::string &error) {
    for (const ControlPoint &p : points) {
        if (!(p.x >= 0.0 && p.x <= width && p.y >= 0.0 && p.y <= height)) {
            error = "the point " + p.label + " at pixel " + pixel_text(p) + " is outside the picture (0,0 to " +
                    std::to_string(width) + "," + std::to_string(height) + ")";
            return false;
        }
        if (std::fabs(p.lat) > kMaxMercatorLatitude) {
            error = "the point " + p.label + " at latitude " + position_text(p) +
                    " is past 85 degrees, where Mercator's northings run away";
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
    for (size_t i = 0; i < points.size(); ++i) {
        for (size_t j = i + 1; j < points.size(); ++j) {
            const ControlPoint &a = points[i];
            const ControlPoint &b = points[j];
            if (portable_length(a.x - b.x, a.y - b.y) < 0.01) {
                error = "the points " + a.label + " and " + b.label + " are at the same pixel, " + pixel_text(a);
                return false;
            }
            if (std::fabs(a.lat - b.lat) < 1e-7 && std::fabs(unwrapped(a.lon, b.lon) - b.lon) < 1e-7) {
                error = "the points " + a.label + " and " + b.label + " are at the same position, " + position_text(a);
                return false;
            }
        }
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

bool solve_least_squares(std::vector<double> a, std::vector<double> b, int columns, double *solution) {
    return bsb_fit::least_squares(std::move(a), std::move(b), columns, solution);
}

bool fit_control_points(const std::vector<ControlPoint> &points, int order, ControlFit &fit, std::string &error) {
    fit = {};
    MercatorFit &f = fit.transform;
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
    std::vector<double> a;
    std::vector<double> bx;
    std::vector<double> by;
    for (size_t i = 0; i < points.size(); ++i) {
        double t[10];
        terms((lon[i] - f.lon0) / f.scale, (n[i] - f.n0) / f.scale, t);
        a.insert(a.end(), t, t + m);
        bx.push_back(points[i].x);
        by.push_back(points[i].y);
    }
    if (!solve_least_squares(a, bx, m, f.cx) || !solve_least_squares(a, by, m, f.cy)) {
        error = "the control points do not determine a fit of order " + std::to_string(order) +
                ": too few, or spread too little, for it";
        return false;
    }
    double sum_px = 0.0;
    double sum_m = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        const ControlPoint &p = points[i];
        Residual r;
        double x = 0.0;
        double y = 0.0;
        fit_pixel(f, p.lat, p.lon, x, y);
        r.dx = x - p.x;
        r.dy = y - p.y;
        r.px = portable_length(r.dx, r.dy);
        // the pixel offset back to degrees of longitude and northing, through the fit's slope there
        const double u = (lon[i] - f.lon0) / f.scale;
        const double v = (n[i] - f.n0) / f.scale;
        double xu = 0.0;
        double xv = 0.0;
        double yu = 0.0;
        double yv = 0.0;
        gradient(f.cx, order, u, v, xu, xv);
        gradient(f.cy, order, u, v, yu, yv);
        const double det = xu * yv - xv * yu;
        const double du = (r.dx * yv - r.dy * xv) / det * f.scale;
        const double dv = (r.dy * xu - r.dx * yu) / det * f.scale;
        r.metres = portable_length(du, dv) * portable_metres_per_degree(p.lat);
        sum_px += r.px * r.px;
        sum_m += r.metres * r.metres;
        if (r.px > (fit.residuals.empty() ? -1.0 : fit.residuals[fit.worst].px)) {
            fit.worst = i;
        }
        fit.residuals.push_back(r);
    }
    fit.rms_px = std::sqrt(sum_px / static_cast<double>(points.size()));
    fit.rms_m = std::sqrt(sum_m / static_cast<double>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        const double px = fit.residuals[i].px;
        if (px > 3.0 * fit.rms_px && px > 2.0) {
            fit.suspects.push_back(i);
        }
    }
    return true;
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
        std::snprintf(line, sizeof line, "  %-28s pixel %10.2f,%-10.2f  %12.7f,%13.7f  residual %7.2f px %9.1f m%s\n",
                      p.label.c_str(), p.x, p.y, p.lat, p.lon, r.px, r.metres,
                      std::find(fit.suspects.begin(), fit.suspects.end(), i) != fit.suspects.end() ? "  <- check" : "");
        text += line;
    }
    const Residual &w = fit.residuals[fit.worst];
    std::snprintf(line, sizeof line, "chartpack: RMS %.2f px (%.1f m), worst %.2f px (%.1f m) at %s\n", fit.rms_px,
                  fit.rms_m, w.px, w.metres, points[fit.worst].label.c_str());
    text += line;
    for (const size_t i : fit.suspects) {
        std::snprintf(line, sizeof line,
                      "chartpack: %s is %.1f px off, more than 3 x the RMS: likely a typing error in its pixel or "
                      "position\n",
                      points[i].label.c_str(), fit.residuals[i].px);
        text += line;
    }
    return text;
}

namespace {

// The terms' index of x^k y^l, in the order 1, x, y, x², xy, y², x³, x²y, xy², y³.
int term_index(int k, int l) {
    const int degree = k + l;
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
            fit_pixel(fit, cubic_at(p.pwy, x, y), cubic_at(p.pwx, x, y), fx, fy);
            const double forward = portable_length(fx - x, fy - y);
            const double lon_c = unwrapped(lon, a);
            const double back = portable_length(cubic_at(p.wpx, lon_c, lat) - x, cubic_at(p.wpy, lon_c, lat) - y);
            p.worst_px = std::max({p.worst_px, forward, back});
        }
    }
    return p;
}
