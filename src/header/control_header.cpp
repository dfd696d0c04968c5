/*
 * Writes a chart's text header from a fitted transform, as CRLF lines gathered in a Template. The
 * fit is asked for the place, pixel size and skew at the picture's middle; the control points, the
 * border and four polynomials approximating the fit follow. Small helpers format the numbers and
 * measure ground distances. Longitudes stay as they were given while distances and the outline are
 * worked out, and are shifted by a turn only as a line is written.
 */
#include "header/control_header.h"

#include "bsb/earth.h"
#include "bsb/portable_math.h"

#include <cmath>
#include <cstdio>

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A pixel position as short as it is exact to a thousandth: 120, 88.5, 10.125.
std::string pixel(double value) {
    // Three decimals leave a point in the text, so the stripping of zeros stops there and a whole
    // number keeps its own: 120.000 becomes 120. and then 120.
    std::string text = fixed(value, 3);
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    // A tiny negative such as -0.0002 rounds to -0.000 and is cut down to -0, which is written as
    // 0.
    return text == "-0" ? "0" : text;
}

// At most one turn is added or taken off, so the input must lie from -540 up to but not including
// 540. 190 becomes -170, and 180 itself becomes -180.
double normalised(double lon) { return lon >= 180.0 ? lon - 360.0 : lon < -180.0 ? lon + 360.0 : lon; }

// 17 significant digits: order-3 terms in raw degrees and pixels cancel each other, and a
// reader must get the polynomial back to the last bit.
std::string polynomial_line(const char *tag, const double c[10]) {
    std::string line = std::string(tag) + "/3";
    for (int i = 0; i < 10; ++i) {
        char text[40];
        std::snprintf(text, sizeof text, ",%.16e", c[i]);
        line += text;
    }
    return line;
}

// Metres on the ground between two near positions: Mercator is conformal, so degrees of
// longitude and of northing (in degrees of the equator) span alike there.
double ground(double lat0, double lon0, double lat1, double lon1) {
    constexpr double kDegreesPerRadian = 180.0 / bsb_earth::kPi;
    const double dn = (portable_northing(lat1) - portable_northing(lat0)) * kDegreesPerRadian;
    // The longitudes are subtracted as they stand, so both must be on the same turn: 179.9 and
    // -179.9 would count as 359.8 degrees apart.
    return std::sqrt((lon1 - lon0) * (lon1 - lon0) + dn * dn) * portable_metres_per_degree((lat0 + lat1) / 2.0);
}

// The metres a pixel spans along x and along y at (x, y).
void pixel_size(const MercatorFit &fit, double x, double y, double &dx, double &dy) {
    double p[4][2] = {};
    // Half a pixel to either side of (x, y): the first pair is one pixel apart along x, the second
    // along y, so both measures are centred on the position.
    const double at[4][2] = {{x - 0.5, y}, {x + 0.5, y}, {x, y - 0.5}, {x, y + 0.5}};
    for (int i = 0; i < 4; ++i) {
        fit_position(fit, at[i][0], at[i][1], p[i][0], p[i][1]);
    }
    dx = ground(p[0][0], p[0][1], p[1][0], p[1][1]);
    dy = ground(p[2][0], p[2][1], p[3][0], p[3][1]);
}

}  // namespace

std::vector<LatLon> picture_outline(const MercatorFit &fit, int32_t width, int32_t height) {
    constexpr int kSteps = 8;  // an edge's segments
    const double w = width;
    const double h = height;
    // The first corner is repeated so that the fourth edge has an end to run to.
    const double corners[5][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    std::vector<LatLon> outline;
    for (int edge = 0; edge < 4; ++edge) {
        // Stops short of the edge's end, which is the next edge's start: with a width of 800 the
        // top edge gives x = 0, 100 up to 700, and the right edge begins at 800. A full outline
        // thus has 32 points and no corner twice.
        for (int i = 0; i < kSteps; ++i) {
            const double t = static_cast<double>(i) / kSteps;
            const double x = corners[edge][0] + t * (corners[edge + 1][0] - corners[edge][0]);
            const double y = corners[edge][1] + t * (corners[edge + 1][1] - corners[edge][1]);
            LatLon p;
            // A point the fit cannot place is dropped, so the outline may have fewer points.
            if (fit_position(fit, x, y, p.lat, p.lon)) {
                outline.push_back(p);
            }
        }
    }
    return outline;
}

Template control_template(const BoundsHeader &h, int32_t width, int32_t height, const std::vector<ControlPoint> &points,
                          const MercatorFit &fit, const std::vector<LatLon> &border, const std::string &program,
                          double &polynomial_px) {
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    double middle = 0.0;
    double lon = 0.0;
    fit_position(fit, cx, cy, middle, lon);
    double dx = 0.0;
    double dy = 0.0;
    pixel_size(fit, cx, cy, dx, dy);
    const double skew = fit_skew(fit, cx, cy);
    // At 254 dots an inch a pixel is 0.1 mm on paper, so 2.5 m a pixel gives 1:25000. Only the
    // size along x counts.
    const int64_t scale = h.scale ? *h.scale : std::llround(dx * 10000.0);
    Template t;
    auto line = [&](const std::string &text) { t.lines.push_back(text + "\r\n"); };
    line("! Made by " + program + " from a picture and its control points");
    line("VER/3.0");
    line("BSB/NA=" + h.name + ",NU=" + h.number + ",RA=" + std::to_string(width) + "," + std::to_string(height) +
         ",DU=254");
    line("KNP/SC=" + std::to_string(scale) + ",GD=WGS84,PR=MERCATOR,PP=" + fixed(middle, 9) +
         ",PI=0.0,SP=UNKNOWN,SK=" + fixed(skew, 7) + ",TA=" + fixed(skew + 90.0, 7) + ",UN=" + h.units +
         ",SD=" + h.sounding_datum + ",DX=" + fixed(dx, 6) + ",DY=" + fixed(dy, 6));
    for (size_t i = 0; i < points.size(); ++i) {
        const ControlPoint &p = points[i];
        line("REF/" + std::to_string(i + 1) + "," + pixel(p.x) + "," + pixel(p.y) + "," + fixed(p.lat, 9) + "," +
             fixed(normalised(p.lon), 9));
    }
    const std::vector<LatLon> outline = border.empty() ? picture_outline(fit, width, height) : border;
    for (size_t i = 0; i < outline.size(); ++i) {
        line("PLY/" + std::to_string(i + 1) + "," + fixed(outline[i].lat, 9) + "," +
             fixed(normalised(outline[i].lon), 9));
    }
    line("DTM/0.0,0.0");
    const ChartPolynomials poly = chart_polynomials(fit, width, height);
    polynomial_px = poly.worst_px;
    line(polynomial_line("WPX", poly.wpx));
    line(polynomial_line("WPY", poly.wpy));
    line(polynomial_line("PWX", poly.pwx));
    line(polynomial_line("PWY", poly.pwy));
    // Set by hand because these lines do not pass through read_template. The palette lists stay
    // empty, and derived_alternates tells palette_lines to work the alternate palettes out from
    // the image.
    t.has_bsb = true;
    t.derived_alternates = true;
    return t;
}
