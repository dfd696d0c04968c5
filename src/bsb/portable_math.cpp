#include "bsb/portable_math.h"

#include "bsb/earth.h"

#include <cmath>

namespace {

using bsb_earth::kPi;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kRadius = bsb_earth::kSemiMajorAxis;
constexpr double kE2 = bsb_earth::kEccentricitySquared;

// sin and cos of |x| <= pi / 2 by their series, summed from the smallest term.
double series_sin(double x) {
    const double x2 = x * x;
    double sum = 0.0;
    for (int n = 27; n >= 3; n -= 2) {
        sum = (sum + 1.0) * -x2 / (n * (n - 1));
    }
    return x * (1.0 + sum);
}

double series_cos(double x) {
    const double x2 = x * x;
    double sum = 0.0;
    for (int n = 28; n >= 2; n -= 2) {
        sum = (sum + 1.0) * -x2 / (n * (n - 1));
    }
    return 1.0 + sum;
}

// log x for x > 0: x = m 2^k with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh((m - 1) / (m + 1)).
// log 0 is -infinity and log infinity infinity, as the system library's.
double series_log(double x) {
    if (x == 0.0 || std::isinf(x)) {
        return x == 0.0 ? -HUGE_VAL : x;
    }
    int k = 0;
    double m = std::frexp(x, &k);  // exact
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --k;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double sum = 0.0;
    for (int n = 33; n >= 3; n -= 2) {
        sum = (sum + 1.0 / n) * s2;
    }
    return 2.0 * s * (1.0 + sum) + k * kLn2;
}

// atanh z: near 0 by its own series, which keeps every digit of a small z; farther out by
// the logarithm, whose argument (1 + z) / (1 - z) is then at least 3.
double series_atanh(double z) {
    if (std::fabs(z) > 0.5) {
        return 0.5 * series_log((1.0 + z) / (1.0 - z));
    }
    const double z2 = z * z;
    double sum = 0.0;
    for (int n = 55; n >= 3; n -= 2) {
        sum = (sum + 1.0 / n) * z2;
    }
    return z * (1.0 + sum);
}

// atanh(sin phi) on the sphere; towards the poles from the angle to the pole: 1 - |sin phi|
// is 2 sin²(c / 2) for the colatitude c, which keeps its digits near the pole where
// 1 - sin phi would lose them all. At a pole it is infinite.
double sphere_northing_of(double phi) {
    if (std::fabs(phi) <= kPi / 6.0) {
        return series_atanh(series_sin(phi));  // |sin phi| <= 1/2
    }
    const double half = series_sin((kPi / 2.0 - std::fabs(phi)) / 2.0);
    const double gap = 2.0 * half * half;  // 1 - |sin phi|
    return std::copysign(0.5 * series_log((2.0 - gap) / gap), phi);
}

// The northing of a latitude in radians, on an ellipsoid of eccentricity squared e2 (0: the
// sphere).
double northing_of(double phi, double e2) {
    if (e2 == 0.0) {
        return sphere_northing_of(phi);
    }
    const double e = std::sqrt(e2);
    return sphere_northing_of(phi) - e * series_atanh(e * series_sin(phi));
}

// The latitude above `below` whose northing is n, by halving the interval up to the pole.
double polar_root(double below, double n, double e2) {
    double low = below;
    double high = kPi / 2.0;
    for (;;) {
        const double middle = low + (high - low) / 2.0;
        if (!(middle > low && middle < high)) {
            return high;
        }
        (northing_of(middle, e2) < n ? low : high) = middle;
    }
}

double latitude_of(double northing, double e2) {
    if (std::isnan(northing) || std::isinf(northing)) {
        return std::isnan(northing) ? northing : std::copysign(90.0, northing);
    }
    // Newton's method from above the root on the convex, rising northing: N'(phi) >= 1 - e², so
    // the root lies below |n| / (1 - e²); each step comes down to it, never past it. Within
    // 0.005 degrees of the pole it is halved down to the last bit instead.
    const double n = std::fabs(northing);
    double phi = std::fmin(1.01 * n, 1.5707);
    if (northing_of(phi, e2) < n) {
        return std::copysign(polar_root(phi, n, e2), northing) * 180.0 / kPi;
    }
    for (int step = 0; step < 100; ++step) {
        const double s = series_sin(phi);
        const double slope = (1.0 - e2) / (series_cos(phi) * (1.0 - e2 * s * s));
        const double next = phi - (northing_of(phi, e2) - n) / slope;
        if (!(next < phi)) {
            break;  // settled: no step down is left
        }
        phi = next;
    }
    return (northing < 0.0 ? -phi : phi) * 180.0 / kPi;
}

double metres_per_degree_of(double lat_degrees, double e2) {
    const double phi = lat_degrees * kPi / 180.0;
    const double s = series_sin(phi);
    return kPi / 180.0 * kRadius * series_cos(phi) / std::sqrt(1.0 - e2 * s * s);
}

}  // namespace

double portable_northing(double lat_degrees) { return northing_of(lat_degrees * kPi / 180.0, kE2); }
double portable_latitude(double northing) { return latitude_of(northing, kE2); }
double portable_sphere_northing(double lat_degrees) { return northing_of(lat_degrees * kPi / 180.0, 0.0); }
double portable_sphere_latitude(double northing) { return latitude_of(northing, 0.0); }
double portable_metres_per_degree(double lat_degrees) { return metres_per_degree_of(lat_degrees, kE2); }
double portable_sphere_metres_per_degree(double lat_degrees) { return metres_per_degree_of(lat_degrees, 0.0); }
double portable_cos(double radians) { return series_cos(radians); }
