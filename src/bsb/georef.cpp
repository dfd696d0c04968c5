// Where a chart lies: its reference points, its polynomials, least-squares fits of the
// points, and the Mercator projection on the WGS84 ellipsoid and on the web-map sphere.
#include "bsb.h"
#include "bsb/earth.h"
#include "bsb/fit.h"
#include "bsb/header_text.h"
#include "bsb/portable_math.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bsb_fit {

bool least_squares(std::vector<double> a, std::vector<double> b, int m, double *solution) {
    const auto n = static_cast<int>(b.size());
    if (n < m) {
        return false;
    }
    auto at = [&](int r, int c) -> double & {
        return a[static_cast<size_t>(r) * static_cast<size_t>(m) + static_cast<size_t>(c)];
    };
    double largest = 0.0;
    for (int k = 0; k < m; ++k) {
        double norm = 0.0;
        for (int r = k; r < n; ++r) {
            norm += at(r, k) * at(r, k);
        }
        norm = std::sqrt(norm);
        largest = std::max(largest, norm);
        if (norm <= 1e-12 * largest || norm == 0.0) {
            return false;
        }
        const double alpha = at(k, k) > 0 ? -norm : norm;
        std::vector<double> v(static_cast<size_t>(n - k));
        for (int r = k; r < n; ++r) {
            v[static_cast<size_t>(r - k)] = at(r, k);
        }
        v[0] -= alpha;
        double vv = 0.0;
        for (const double e : v) {
            vv += e * e;
        }
        for (int c = k; c < m; ++c) {
            double dot = 0.0;
            for (int r = k; r < n; ++r) {
                dot += v[static_cast<size_t>(r - k)] * at(r, c);
            }
            for (int r = k; r < n; ++r) {
                at(r, c) -= 2.0 * dot / vv * v[static_cast<size_t>(r - k)];
            }
        }
        double dot = 0.0;
        for (int r = k; r < n; ++r) {
            dot += v[static_cast<size_t>(r - k)] * b[static_cast<size_t>(r)];
        }
        for (int r = k; r < n; ++r) {
            b[static_cast<size_t>(r)] -= 2.0 * dot / vv * v[static_cast<size_t>(r - k)];
        }
    }
    for (int k = m - 1; k >= 0; --k) {
        double sum = b[static_cast<size_t>(k)];
        for (int c = k + 1; c < m; ++c) {
            sum -= at(k, c) * solution[c];
        }
        solution[k] = sum / at(k, k);
    }
    return true;
}

}  // namespace bsb_fit

namespace {

using bsb_fit::gradient;
using bsb_fit::kTerms;
using bsb_fit::least_squares;
using bsb_fit::polynomial;
using bsb_fit::terms;

constexpr double kRadius = bsb_earth::kSemiMajorAxis;  // and the sphere's

// --- the header's records -----------------------------------------------------------------

// Longitudes of one chart near each other: across the 180th meridian too.
double unwrapped(double lon, double near) { return lon + 360.0 * std::round((near - lon) / 360.0); }

// From -180 to 180, not taking 180 itself: the last bits of a sum just short of 180 are -180.
double normalised(double lon) {
    const double l = std::fmod(lon + 180.0, 360.0);
    const double within = (l < 0 ? l + 360.0 : l) - 180.0;
    return within > 180.0 - 1e-9 ? within - 360.0 : within;
}

// The REF/ points' longitudes, unwrapped so that each lies where the chart puts it, for a
// chart up to 360 degrees wide, across the 180th meridian too: east is found from how the
// latitudes run over the pixels, and walking the points eastward their longitudes do not
// fall back by more than a quarter turn. Without a direction from the latitudes, each is
// taken within 180 degrees of the first point's.
std::vector<double> unwrapped_longitudes(const std::vector<BSBRefPoint> &points) {
    std::vector<double> lons;
    for (const BSBRefPoint &p : points) {
        lons.push_back(unwrapped(p.lon, points[0].lon));
    }
    std::vector<double> a;
    std::vector<double> lat;
    for (const BSBRefPoint &p : points) {
        a.insert(a.end(), {1.0, p.x, p.y});
        lat.push_back(p.lat);
    }
    double f[3];
    if (!least_squares(a, lat, 3, f)) {
        return lons;
    }
    // With y down, north is along (f1, f2) and east a quarter turn clockwise from it.
    const double east_x = -f[2];
    const double east_y = f[1];
    std::vector<size_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    auto eastward = [&](size_t i) { return points[i].x * east_x + points[i].y * east_y; };
    std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) { return eastward(i) < eastward(j); });
    double previous = points[order[0]].lon;
    for (const size_t i : order) {
        double step = std::fmod(points[i].lon - previous, 360.0);
        step = step < -90.0 ? step + 360.0 : step >= 270.0 ? step - 360.0 : step;
        lons[i] = previous + step;
        previous = lons[i];
    }
    return lons;
}

bool mercator(const BSBGeoref *g) { return g->method == BSB_GEO_MERCATOR_FIT || g->method == BSB_GEO_SPHERE_FIT; }

// Fits pixel x and y as affine functions of longitude and northing, then turns the fit
// around: longitude and northing as affine functions of x and y.
bool fit_mercator(const std::vector<BSBRefPoint> &points, int sphere, BSBGeoref &g, double &rms) {
    std::vector<double> a;
    std::vector<double> bx;
    std::vector<double> by;
    const std::vector<double> lons = unwrapped_longitudes(points);
    for (size_t i = 0; i < points.size(); ++i) {
        const BSBRefPoint &p = points[i];
        a.insert(a.end(), {1.0, lons[i], bsb_mercator_northing(p.lat, sphere) / kRadius});
        bx.push_back(p.x);
        by.push_back(p.y);
    }
    double fx[3];
    double fy[3];
    if (!least_squares(a, bx, 3, fx) || !least_squares(a, by, 3, fy)) {
        return false;
    }
    // x = fx0 + fx1 lon + fx2 n, y = fy0 + fy1 lon + fy2 n  (n: northing / radius)
    const double det = fx[1] * fy[2] - fx[2] * fy[1];
    if (det == 0.0) {
        return false;
    }
    g = {};
    g.method = sphere != 0 ? BSB_GEO_SPHERE_FIT : BSB_GEO_MERCATOR_FIT;
    g.order = 1;
    // lon = (fy2 (x - fx0) - fx2 (y - fy0)) / det, n = (fx1 (y - fy0) - fy1 (x - fx0)) / det
    g.lon[1] = fy[2] / det;
    g.lon[2] = -fx[2] / det;
    g.lon[0] = -(g.lon[1] * fx[0] + g.lon[2] * fy[0]);
    g.lat[1] = -fy[1] / det * kRadius;
    g.lat[2] = fx[1] / det * kRadius;
    g.lat[0] = -(g.lat[1] * fx[0] + g.lat[2] * fy[0]);
    double sum = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        const BSBRefPoint &p = points[i];
        double x = 0.0;
        double y = 0.0;
        g.mid_lon = lons[i];
        bsb_latlon_to_pixel(&g, p.lat, p.lon, &x, &y);
        sum += (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
    }
    rms = std::sqrt(sum / static_cast<double>(points.size()));
    return true;
}

bool fit_polynomial(const std::vector<BSBRefPoint> &points, BSBGeoref &g) {
    const int order = points.size() >= 10 ? 2 : 1;
    const int m = kTerms[order];
    std::vector<double> a;
    std::vector<double> lon;
    std::vector<double> lat;
    const std::vector<double> lons = unwrapped_longitudes(points);
    for (size_t i = 0; i < points.size(); ++i) {
        const BSBRefPoint &p = points[i];
        double t[10];
        terms(p.x, p.y, t);
        a.insert(a.end(), t, t + m);
        lon.push_back(lons[i]);
        lat.push_back(p.lat);
    }
    g = {};
    g.method = BSB_GEO_POLYNOMIAL_FIT;
    g.order = order;
    return least_squares(a, lon, m, g.lon) && least_squares(a, lat, m, g.lat);
}

// The chart's PWX/ and PWY/ lines, when both are there and whole.
bool chart_polynomials(const std::vector<std::string> &records, BSBGeoref &g) {
    std::vector<double> pwx;
    std::vector<double> pwy;
    for (const std::string &r : records) {
        if (r.rfind("PWX/", 0) == 0) {
            pwx = bsb_text::numbers_of(r, 4);
        } else if (r.rfind("PWY/", 0) == 0) {
            pwy = bsb_text::numbers_of(r, 4);
        }
    }
    if (pwx.empty() || pwy.empty() || pwx[0] != pwy[0] || pwx[0] < 1 || pwx[0] > 3) {
        return false;
    }
    const int order = static_cast<int>(pwx[0]);
    if (static_cast<int>(pwx.size()) < kTerms[order] + 1 || static_cast<int>(pwy.size()) < kTerms[order] + 1) {
        return false;
    }
    g = {};
    g.method = BSB_GEO_POLYNOMIALS;
    g.order = order;
    std::copy(pwx.begin() + 1, pwx.begin() + 1 + kTerms[order], g.lon);
    std::copy(pwy.begin() + 1, pwy.begin() + 1 + kTerms[order], g.lat);
    return true;
}

std::vector<BSBRefPoint> ref_points(const std::vector<std::string> &records) {
    std::vector<BSBRefPoint> points;
    for (const std::string &r : records) {
        if (r.rfind("REF/", 0) != 0) {
            continue;
        }
        const std::vector<double> v = bsb_text::numbers_of(r, 4);
        // a point off the Earth (a latitude past 90, a longitude more than a turn past 180)
        // is no point, as one that cannot be read: a fit through it puts the chart anywhere
        if (v.size() >= 5 && std::isfinite(v[1]) && std::isfinite(v[2]) && std::fabs(v[3]) <= 90.0 &&
            std::fabs(v[4]) <= 360.0) {
            points.push_back({static_cast<int32_t>(v[0]), v[1], v[2], v[3], v[4]});
        }
    }
    return points;
}

// The chart's polynomials, else the fit of its REF/ points.
int chart_transform(BSBImage *p, BSBGeoref *g) {
    const std::vector<std::string> records = bsb_text::tag_records(bsb_text::header_text(p->pFile));
    *g = BSBGeoref{};
    if (chart_polynomials(records, *g)) {
        return 1;
    }
    const std::vector<BSBRefPoint> points = ref_points(records);
    if (points.size() < 3) {
        return 0;
    }
    const std::string *knp = bsb_text::last_record(records, "KNP/");
    if (knp != nullptr && bsb_text::field_of(*knp, "PR") == "MERCATOR") {
        BSBGeoref ellipsoid{};
        BSBGeoref sphere{};
        double rms_ellipsoid = 0.0;
        double rms_sphere = 0.0;
        const bool e = fit_mercator(points, 0, ellipsoid, rms_ellipsoid);
        const bool s = fit_mercator(points, 1, sphere, rms_sphere);
        if (e || s) {
            // Points that both fit to within rounding (a rectangle of four fits any Mercator)
            // say nothing of the figure: the ellipsoid then, not the last bits of the sums.
            constexpr double kSameFit = 1e-6;  // pixels
            *g = e && (!s || rms_ellipsoid <= rms_sphere + kSameFit) ? ellipsoid : sphere;
            return 1;
        }
    }
    return fit_polynomial(points, *g) ? 1 : 0;
}

}  // namespace

extern "C" {

double bsb_mercator_northing(double lat, int sphere) {
    return kRadius * (sphere != 0 ? portable_sphere_northing(lat) : portable_northing(lat));
}

double bsb_mercator_latitude(double northing, int sphere) {
    return sphere != 0 ? portable_sphere_latitude(northing / kRadius) : portable_latitude(northing / kRadius);
}

double bsb_metres_per_degree(double lat, int sphere) {
    return sphere != 0 ? portable_sphere_metres_per_degree(lat) : portable_metres_per_degree(lat);
}

int bsb_read_ref_points(BSBImage *p, BSBRefPoint *points, int max_points) {
    const std::vector<BSBRefPoint> all = ref_points(bsb_text::tag_records(bsb_text::header_text(p->pFile)));
    for (size_t i = 0; i < all.size() && static_cast<int>(i) < max_points; ++i) {
        points[i] = all[i];
    }
    return static_cast<int>(all.size());
}

int bsb_georeference(BSBImage *p, BSBGeoref *g) {
    if (chart_transform(p, g) != 1) {
        return 0;
    }
    g->mid_lon = polynomial(g->lon, g->order, p->width / 2.0, p->height / 2.0);
    return 1;
}

int bsb_pixel_to_latlon(const BSBGeoref *g, double x, double y, double *lat, double *lon) {
    if (g->order < 1 || g->order > 3) {
        return 0;
    }
    const double l = polynomial(g->lon, g->order, x, y);
    const double v = polynomial(g->lat, g->order, x, y);
    *lon = normalised(l);
    *lat = mercator(g) ? bsb_mercator_latitude(v, g->method == BSB_GEO_SPHERE_FIT ? 1 : 0) : v;
    return std::isfinite(*lat) && std::isfinite(*lon) ? 1 : 0;
}

int bsb_latlon_to_pixel(const BSBGeoref *g, double lat, double lon, double *x, double *y) {
    if (g->order < 1 || g->order > 3) {
        return 0;
    }
    const double target_lon = unwrapped(lon, g->mid_lon);
    const double target = mercator(g) ? bsb_mercator_northing(lat, g->method == BSB_GEO_SPHERE_FIT ? 1 : 0) : lat;
    // Newton's method from the affine part's answer; one step when the transform is affine.
    double px = 0.0;
    double py = 0.0;
    for (int step = 0; step < 60; ++step) {
        const double fl = polynomial(g->lon, g->order, px, py) - target_lon;
        const double fv = polynomial(g->lat, g->order, px, py) - target;
        double lx = 0.0;
        double ly = 0.0;
        double vx = 0.0;
        double vy = 0.0;
        gradient(g->lon, g->order, px, py, lx, ly);
        gradient(g->lat, g->order, px, py, vx, vy);
        const double det = lx * vy - ly * vx;
        if (det == 0.0 || !std::isfinite(det)) {
            return 0;
        }
        const double dx = (fl * vy - fv * ly) / det;
        const double dy = (fv * lx - fl * vx) / det;
        px -= dx;
        py -= dy;
        if (std::fabs(dx) + std::fabs(dy) < 1e-10 * (1.0 + std::fabs(px) + std::fabs(py))) {
            break;
        }
    }
    *x = px;
    *y = py;
    return std::isfinite(px) && std::isfinite(py) ? 1 : 0;
}

}  // extern "C"
