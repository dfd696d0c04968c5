#include "geo/portable_math.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kRadius = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kE2 = kFlattening * (2.0 - kFlattening);  // the eccentricity squared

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
double series_log(double x) {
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

double series_atanh(double z) { return 0.5 * series_log((1.0 + z) / (1.0 - z)); }

double northing_of(double phi) {
    const double s = series_sin(phi);
    const double e = std::sqrt(kE2);
    return series_atanh(s) - e * series_atanh(e * s);
}

}  // namespace

double portable_northing(double lat_degrees) { return northing_of(lat_degrees * kPi / 180.0); }

double portable_latitude(double northing) {
    // Newton's method from above the root on the convex, rising northing: N'(phi) >= 1 - e², so
    // the root lies below |n| / (1 - e²); each step comes down to it, never past it.
    const double n = std::fabs(northing);
    double phi = std::fmin(1.01 * n, 1.5707);
    for (int step = 0; step < 100; ++step) {
        const double s = series_sin(phi);
        const double slope = (1.0 - kE2) / (series_cos(phi) * (1.0 - kE2 * s * s));
        const double next = phi - (northing_of(phi) - n) / slope;
        if (!(next < phi)) {
            break;  // settled: no step down is left
        }
        phi = next;
    }
    return (northing < 0.0 ? -phi : phi) * 180.0 / kPi;
}

double portable_metres_per_degree(double lat_degrees) {
    const double phi = lat_degrees * kPi / 180.0;
    const double s = series_sin(phi);
    return kPi / 180.0 * kRadius * series_cos(phi) / std::sqrt(1.0 - kE2 * s * s);
}
