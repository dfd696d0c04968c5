// The header of a chart made from a picture and its control points, the picture's pixels
// kept as they are: the header --bounds writes (its options, GD=WGS84, PR=MERCATOR), SK= the
// skew, REF/ the control points, PLY/ the border, and the fitted transform as the order-3
// polynomials published charts carry (PWX/PWY: longitude and latitude of the pixel; WPX/WPY:
// the pixel of longitude and latitude), so that every reader places the chart alike.
#pragma once

#include "geo/control_fit.h"
#include "header/bounds.h"
#include "header/template.h"

#include <cstdint>
#include <string>
#include <vector>

// The outline of a picture through the fit: its corners and 7 points between them on each
// edge, clockwise from the top-left corner.
std::vector<LatLon> picture_outline(const MercatorFit &fit, int32_t width, int32_t height);

// `points` in WGS84; `border` empty for the picture's outline. `polynomial_px` gets how far
// the written polynomials stray from the fit over the picture, in pixels.
Template control_template(const BoundsHeader &header, int32_t width, int32_t height,
                          const std::vector<ControlPoint> &points, const MercatorFit &fit,
                          const std::vector<LatLon> &border, const std::string &program, double &polynomial_px);
