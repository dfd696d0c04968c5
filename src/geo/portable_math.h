// Mercator on WGS84 in + - * / and square roots alone, so that a chart made from control
// points has the same bytes on every host: its PWX/PWY/WPX/WPY coefficients carry 17
// significant digits, in which the last bit of a system library's sin, log or exp would show.
#pragma once

// Mercator's northing on WGS84, in radians of the equator (metres over the semi-major axis),
// and back; to a few units in the last place of the system library's.
double portable_northing(double lat_degrees);
double portable_latitude(double northing);

// The metres a degree of longitude spans at a latitude on WGS84.
double portable_metres_per_degree(double lat_degrees);
