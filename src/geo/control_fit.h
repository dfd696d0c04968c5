// The fit of a picture's control points: the pixel as a polynomial of order 1, 2 or 3 in
// Mercator coordinates (x the longitude, y the Mercator northing, on WGS84) by least squares,
// each point's residual in pixels and metres, the RMS, the worst and the likely typing errors;
// the refusals of points that cannot give a fit; and the order-3 polynomials of pixels in raw
// degrees and of degrees in raw pixels that a chart's PWX/PWY/WPX/WPY lines carry.
#pragma once

#include "geo/control_points.h"

#include <cstddef>
#include <string>
#include <vector>

// x = sum cx[i] t[i], y = sum cy[i] t[i] over the terms t = 1, u, v, u², uv, v², u³, u²v,
// uv², v³ of u = (lon - lon0) / scale and v = (northing - n0) / scale, the northing in
// degrees of the equator (Mercator's y over the radius, in degrees).
struct MercatorFit {
    int order = 1;
    double lon0 = 0.0;
    double n0 = 0.0;
    double scale = 1.0;
    double cx[10] = {};
    double cy[10] = {};
};

// The points a fit of each order needs: 3, 6 and 10.
int points_for_order(int order);

// The pixel position of a latitude and longitude (any longitude: taken within 180 degrees of
// the fit's middle).
void fit_pixel(const MercatorFit &fit, double lat, double lon, double &x, double &y);
// The latitude and longitude of a pixel position; false where the fit does not turn back.
bool fit_position(const MercatorFit &fit, double x, double y, double &lat, double &lon);
// Clockwise from the picture's up to north at pixel (x, y), in degrees from 0 to 360.
double fit_skew(const MercatorFit &fit, double x, double y);

struct Residual {
    double dx = 0.0;  // the fit's pixel less the point's
    double dy = 0.0;
    double px = 0.0;
    double metres = 0.0;  // on the ground
    // The point against the fit of the others: how far its pixel is from where they put its
    // position, how far on the ground its position is from the one they give its pixel, and
    // that position (when their fit turns back there). Not `checked` when the others do not
    // determine a fit.
    bool checked = false;
    double others_px = 0.0;
    double others_m = 0.0;
    bool others_placed = false;
    double others_lat = 0.0;
    double others_lon = 0.0;
};

// A point is taken for a typing error when it is more than kSuspectPixels from where the
// other points put it and more than kSuspectRatio times the median residual of the others in
// their fit without it (a typo pulls the fit of all toward it, so its own residual, the RMS and
// every residual of a fit that holds it understate it).
inline constexpr double kSuspectPixels = 5.0;
inline constexpr double kSuspectRatio = 6.0;

struct ControlFit {
    MercatorFit transform;
    std::vector<Residual> residuals;  // a point each
    double rms_px = 0.0;
    double rms_m = 0.0;
    size_t worst = 0;              // the point farthest from the others (else of the largest residual)
    bool checks_itself = false;    // a point to spare: each point is held against the others
    std::vector<size_t> suspects;  // likely typing errors, in order
};

// Refuses, with the reason naming the points, what cannot give a fit of `order` over a picture
// of `width` x `height`: a point outside [0, width] x [0, height], fewer points than the order
// needs, two at the same pixel or the same position, all on one line. Positions in WGS84.
bool check_control_points(const std::vector<ControlPoint> &points, int order, int width, int height,
                          std::string &error);

// The least-squares fit of checked points. False with the reason when the points do not
// determine one (too few or badly spread for the order).
bool fit_control_points(const std::vector<ControlPoint> &points, int order, ControlFit &fit, std::string &error);

// The fit on standard error's lines: each point's residual and its distance from the
// others, the RMS, the worst, the likely typing errors marked, and a warning when there is no
// point to spare.
std::string fit_report(const std::vector<ControlPoint> &points, const ControlFit &fit);

// "LABEL is N px (M m) from where the other points put it: ... a typing error?", for a point
// held against the others.
std::string suspect_text(const ControlPoint &point, const Residual &residual);

// Least squares of a design matrix of `columns` columns (rows after rows) against `b`, by
// Householder QR. False when the columns are dependent.
bool solve_least_squares(std::vector<double> a, std::vector<double> b, int columns, double *solution);

// Order-3 polynomials in raw units as a chart carries them: PWX/PWY the longitude and latitude
// of pixel (x, y), WPX/WPY the pixel of (longitude, latitude), each c0 + c1 x + c2 y + c3 x² +
// c4 xy + c5 y² + c6 x³ + c7 x²y + c8 xy² + c9 y³; longitudes continuous over the chart (past
// 180 across that meridian). `worst_px`: how far, in pixels, they stray from the fit over the
// whole picture.
struct ChartPolynomials {
    double pwx[10] = {};
    double pwy[10] = {};
    double wpx[10] = {};
    double wpy[10] = {};
    double worst_px = 0.0;
};
ChartPolynomials chart_polynomials(const MercatorFit &fit, int width, int height);

// A polynomial of order 3 at (x, y), the terms in the order above.
double cubic_at(const double c[10], double x, double y);
