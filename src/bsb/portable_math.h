// Mercator on WGS84 and on the web-map sphere in + - * / and square roots alone, so that what
// is made from it has the same bytes on every host: a chart's PWX/PWY/WPX/WPY coefficients
// and a GeoTIFF's transform carry 17 significant digits, in which the last bit of a system
// library's sin, log or exp would show.
#pragma once

#include <cmath>

// Mercator's northing on WGS84, in radians of the equator (metres over the semi-major axis),
// and back; to a few units in the last place of the system library's. An infinite northing
// is a pole; NaN stays NaN.
double portable_northing(double lat_degrees);
double portable_latitude(double northing);

// The same on the sphere whose radius is WGS84's semi-major axis.
double portable_sphere_northing(double lat_degrees);
double portable_sphere_latitude(double northing);

// The metres a degree of longitude spans at a latitude on WGS84, and on the sphere.
double portable_metres_per_degree(double lat_degrees);
double portable_sphere_metres_per_degree(double lat_degrees);

// The cosine of an angle of at most a right angle either way, in radians.
double portable_cos(double radians);

// sqrt(a² + b²) in IEEE's exact operations, not the C library's hypot.
inline double portable_length(double a, double b) { return std::sqrt(a * a + b * b); }
