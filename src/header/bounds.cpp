#include "header/bounds.h"

#include "bsb.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A decimal number and nothing else.
bool parse_number(const std::string &text, double &value) {
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // `end` must reach the end of the text, so "12abc" and "12 " fail; a number too large for a
    // double, such as 1e999, comes back infinite and fails too.
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value) &&
           text.find_first_of("xXnN") == std::string::npos;  // no hexadecimal, nan or inf
}

// A number with `decimals` decimals.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The ninth decimal of a degree is about a tenth of a millimetre on the ground, far below a pixel.
std::string degrees(double value) { return fixed(value, 9); }

// From -180 to 180, not taking 180 itself: a reader unwraps the longitudes of a chart at or
// across the 180th meridian.
double normalised(double lon) { return lon >= 180.0 ? lon - 360.0 : lon < -180.0 ? lon + 360.0 : lon; }

}  // namespace

// `bounds` is already overwritten when one of the range checks fails, so a caller must go by the
// return value.
bool parse_bounds(const char *text, GeoBox &bounds, std::string &error) {
    std::vector<double> v;
    const std::string all(text);
    size_t start = 0;
    for (;;) {
        const size_t comma = all.find(',', start);
        double value = 0.0;
        if (!parse_number(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start), value)) {
            // Dropping the good numbers sends every malformed text to the count check below:
            // "10,20,5,30,x" has four good numbers before the bad one and would otherwise pass. An
            // empty text and a trailing comma end here as well, through their empty part.
            v.clear();
            break;
        }
        v.push_back(value);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (v.size() != 4) {
        error = "--bounds takes NORTH,WEST,SOUTH,EAST in decimal degrees, not \"" + all + "\"";
        return false;
    }
    // The values are matched by position, so GeoBox must keep its fields in the order north, west,
    // south, east.
    bounds = {v[0], v[1], v[2], v[3]};
    if (std::fabs(bounds.north) > kMaxMercatorLatitude || std::fabs(bounds.south) > kMaxMercatorLatitude) {
        error = "--bounds: latitudes must be within 85 degrees of the equator";
    } else if (bounds.north <= bounds.south) {
        error = "--bounds: north must be above south";
    } else if (std::fabs(bounds.west) > 180.0 || std::fabs(bounds.east) > 180.0) {
        error = "--bounds: longitudes must be from -180 to 180";
    } else if (bounds.west == bounds.east || (bounds.west == 180.0 && bounds.east == -180.0)) {
        // 180 to -180 would unwrap to 180 to 180, a box without width whose pixels span 0 metres;
        // -180 to 180 passes.
        error = "--bounds: west and east are the same meridian";  // a span of 360 is the world
    } else {
        // From 170 to -170, east becomes 190 and the span 20 degrees; without this the span would
        // be -340.
        if (bounds.west > bounds.east) {
            bounds.east += 360.0;  // across the 180th meridian
        }
        return true;
    }
    return false;
}

// Rows are linear in northing, not in latitude: `north` gives 0, `south` gives `height`, and a
// latitude outside the box gives a row outside the picture. North and south must differ, or this
// divides by zero.
double bounds_row(const BoundsHeader &header, int32_t height, double lat) {
    const int sphere = header.sphere ? 1 : 0;
    const double top = bsb_mercator_northing(header.bounds.north, sphere);
    const double bottom = bsb_mercator_northing(header.bounds.south, sphere);
    return height * (top - bsb_mercator_northing(lat, sphere)) / (top - bottom);
}

// The inverse of bounds_row: the row's share of the height is taken off the top northing. `height`
// must not be 0.
double bounds_latitude(const BoundsHeader &header, int32_t height, double row) {
    const int sphere = header.sphere ? 1 : 0;
    const double top = bsb_mercator_northing(header.bounds.north, sphere);
    const double bottom = bsb_mercator_northing(header.bounds.south, sphere);
    return bsb_mercator_latitude(top - row * (top - bottom) / height, sphere);
}

namespace {

// The lines every chart made from a picture's place begins with: what made it, the chart's
// name and size, and its scale, datum (WGS84), Mercator and resolution.
void opening_lines(Template &t, const BoundsHeader &h, int32_t width, int32_t height, double middle, double dx,
                   const std::string &made) {
    // 254 dots an inch are 10,000 a metre, so a pixel of 2.5 m on the ground gives a scale of
    // 25000.
    const int64_t scale = h.scale ? *h.scale : std::llround(dx * 10000.0);
    auto line = [&](const std::string &text) { t.lines.push_back(text + "\r\n"); };
    line("! Made by " + made);
    line("VER/3.0");
    line("BSB/NA=" + h.name + ",NU=" + h.number + ",RA=" + std::to_string(width) + "," + std::to_string(height) +
         ",DU=254");
    // A north-up picture has no skew, hence SK=0.0 and TA=90.0, and Mercator stretches alike both
    // ways at a point, so one value serves for DX and DY.
    line("KNP/SC=" + std::to_string(scale) + ",GD=WGS84,PR=MERCATOR,PP=" + fixed(middle, 9) +
         ",PI=0.0,SP=UNKNOWN,SK=0.0,TA=90.0,UN=" + h.units + ",SD=" + h.sounding_datum + ",DX=" + fixed(dx, 6) +
         ",DY=" + fixed(dx, 6));
}

}  // namespace

namespace {

// The header of a chart whose pixels lie on the Mercator grid of its bounds; PLY/ the
// corners, or the `border` given.
Template grid_template(const BoundsHeader &h, int32_t width, int32_t height, const std::string &made,
                       const std::vector<LatLon> &border) {
    const GeoBox &b = h.bounds;
    const double middle = (b.north + b.south) / 2.0;
    const double dx = (b.east - b.west) / width * bsb_metres_per_degree(middle, h.sphere ? 1 : 0);
    Template t;
    auto line = [&](const std::string &text) { t.lines.push_back(text + "\r\n"); };
    opening_lines(t, h, width, height, middle, dx, made);
    // A grid of 3 x 3 points and more: corners, edges and the middle, at whole pixels.
    std::vector<int32_t> xs{0};
    std::vector<int32_t> ys{0};
    for (const int32_t x : {width / 2, width}) {
        if (x != xs.back()) {
            xs.push_back(x);
        }
    }
    for (const int32_t y : {height / 2, height}) {
        if (y != ys.back()) {
            ys.push_back(y);
        }
    }
    int n = 0;
    for (const int32_t y : ys) {
        for (const int32_t x : xs) {
            const double lon = normalised(b.west + (b.east - b.west) * x / width);
            const double lat = y == 0 ? b.north : y == height ? b.south : bounds_latitude(h, height, y);
            line("REF/" + std::to_string(++n) + "," + std::to_string(x) + "," + std::to_string(y) + "," + degrees(lat) +
                 "," + degrees(lon));
        }
    }
    const double east = normalised(b.east);
    const std::vector<LatLon> corners = {{b.north, b.west}, {b.north, east}, {b.south, east}, {b.south, b.west}};
    int k = 0;
    for (const LatLon &p : border.empty() ? corners : border) {
        line("PLY/" + std::to_string(++k) + "," + degrees(p.lat) + "," + degrees(normalised(p.lon)));
    }
    line("DTM/0.0,0.0");
    t.has_bsb = true;
    t.derived_alternates = true;
    return t;
}

}  // namespace

Template bounds_template(const BoundsHeader &h, int32_t width, int32_t height, const std::string &program) {
    return grid_template(h, width, height, program + " from a picture and its corners", {});
}

Template footprint_template(const BoundsHeader &h, int32_t width, int32_t height, const std::vector<LatLon> &footprint,
                            const std::string &program) {
    return grid_template(h, width, height, program + " from a georeferenced picture", footprint);
}

namespace {

// Whole pixels at every quarter of `size`, from 0 to `size`, each once.
std::vector<int32_t> quarter_steps(int32_t size) {
    std::vector<int32_t> steps;
    for (int i = 0; i <= 4; ++i) {
        const auto step = static_cast<int32_t>(int64_t{size} * i / 4);
        if (steps.empty() || step != steps.back()) {
            steps.push_back(step);
        }
    }
    return steps;
}

// The REF/ lines of a grid of 5 x 5 points and more, with the corners, at whole pixels;
// false with `error` when a point cannot be placed or lies too near a pole for Mercator.
bool grid_refs(int32_t width, int32_t height, const PixelPlace &at, std::vector<std::string> &ref, std::string &error) {
    const std::vector<int32_t> xs = quarter_steps(width);
    const std::vector<int32_t> ys = quarter_steps(height);
    for (const int32_t y : ys) {
        for (const int32_t x : xs) {
            double plat = 0.0;
            double plon = 0.0;
            if (!at(x, y, plat, plon)) {
                error = "the picture's pixel " + std::to_string(x) + "," + std::to_string(y) + " cannot be placed";
                return false;
            }
            if (std::fabs(plat) > kMaxMercatorLatitude) {
                error = "the picture reaches past 85 degrees of latitude, where Mercator's northings run away";
                return false;
            }
            ref.push_back("REF/" + std::to_string(ref.size() + 1) + "," + std::to_string(x) + "," + std::to_string(y) +
                          "," + degrees(plat) + "," + degrees(normalised(plon)));
        }
    }
    return true;
}

// The PLY/ lines of the picture's four corners.
void footprint_lines(Template &t, double w, double hh, const PixelPlace &at) {
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, hh}, {0, hh}};
    for (int c = 0; c < 4; ++c) {
        double plat = 0.0;
        double plon = 0.0;
        at(corners[c][0], corners[c][1], plat, plon);
        t.lines.push_back("PLY/" + std::to_string(c + 1) + "," + degrees(plat) + "," + degrees(normalised(plon)) +
                          "\r\n");
    }
}

}  // namespace

Template placed_template(const BoundsHeader &h, int32_t width, int32_t height, const PixelPlace &at,
                         const std::string &program, std::string &error) {
    const double w = width;
    const double hh = height;
    GeoBox box;  // of the edges' middles
    double lat = 0.0;
    if (!at(w / 2, 0, box.north, lat) || !at(w / 2, hh, box.south, lat) || !at(0, hh / 2, lat, box.west) ||
        !at(w, hh / 2, lat, box.east)) {
        error = "the picture's corners cannot be placed";
        return {};
    }
    if (box.east <= box.west) {
        box.east += 360.0;  // across the 180th meridian
    }
    std::vector<std::string> ref;
    if (!grid_refs(width, height, at, ref, error)) {
        return {};
    }
    const double middle = (box.north + box.south) / 2.0;
    const double dx = (box.east - box.west) / w * bsb_metres_per_degree(middle, 0);
    Template t;
    opening_lines(t, h, width, height, middle, dx, program + " from a georeferenced picture");
    for (const std::string &line : ref) {
        t.lines.push_back(line + "\r\n");
    }
    footprint_lines(t, w, hh, at);
    t.lines.push_back("DTM/0.0,0.0\r\n");
    t.has_bsb = true;
    t.derived_alternates = true;
    return t;
}
