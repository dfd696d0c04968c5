/*
 * Turns a chart's header and georeference into a ChartPlace, then answers position queries against
 * it. place_chart goes through its checks in order, fits the transform, unwraps the border about
 * the middle longitude the transform gives, and last derives the box from both. The other public
 * functions take the place as const and read its transform or its border, so they need a place
 * that place_chart has already filled. Refusals come back as false with a sentence in `why`.
 */
#include "warp/place.h"

#include "bsb/header_text.h"
#include "common/positions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kEdgeSteps = 64;  // points along each edge of the image for its box
// A border is a chart's neatline, of tens of points; every row of every tile is crossed with
// it, so a header of millions of PLY/ lines is refused rather than drawn for hours.
constexpr size_t kMostBorderPoints = 10000;

// A field of a tag given on several lines is the last line's, as the header reader has it.
std::string field(const std::vector<std::string> &records, const char *tag, const char *key) {
    const std::string *record = bsb_text::last_record(records, tag);
    return record == nullptr ? "" : bsb_text::field_of(*record, key);
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char holds for bytes above 127 where char is signed.
std::string upper(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// WGS84 and NAD83 agree within a metre or two: both are drawn as WGS84.
bool is_wgs84(const std::string &datum) {
    std::string d = upper(datum);
    d.erase(std::remove_if(d.begin(), d.end(), [](char c) { return c == ' ' || c == '-' || c == '_'; }), d.end());
    return d.empty() || d.rfind("WGS84", 0) == 0 || d.rfind("NAD83", 0) == 0 || d == "WORLDGEODETICSYSTEM1984";
}

std::string datum_warning(const std::vector<std::string> &records) {
    std::string what;
    const std::string datum = field(records, "KNP/", "GD");
    if (!is_wgs84(datum)) {
        what = "its datum is " + datum;
    }
    for (const std::string &r : records) {
        if (r.rfind("DTM/", 0) != 0) {
            continue;
        }
        const std::vector<double> shift = bsb_text::numbers_of(r, 4);
        if (std::any_of(shift.begin(), shift.end(), [](double v) { return v != 0.0; })) {
            what += (what.empty() ? "its " : " and its ") + std::string("DTM/ shift is ") + r.substr(4);
        }
    }
    return what.empty() ? "" : what + "; positions are used as given, as WGS84";
}

// The first point replaces the box outright, so its earlier contents never widen the result;
// `first` belongs to the caller and must be true at the start of each new box.
void include(GeoBox &box, double lat, double lon, bool &first) {
    if (first) {
        box = {lat, lon, lat, lon};
        first = false;
        return;
    }
    box.north = std::max(box.north, lat);
    box.south = std::min(box.south, lat);
    box.west = std::min(box.west, lon);
    box.east = std::max(box.east, lon);
}

// The box of the image's edges, then narrowed to the border's.
void find_box(ChartPlace &p) {
    bool first = true;
    const double w = p.width;
    const double h = p.height;
    for (int i = 0; i <= kEdgeSteps; ++i) {
        const double t = static_cast<double>(i) / kEdgeSteps;
        // One point on each edge per step; with both ends of `i` included, the corners are sampled
        // too. A point the transform fails on is skipped, and the box grows from the others.
        const double at[4][2] = {{t * w, 0}, {w, t * h}, {w - t * w, h}, {0, h - t * h}};
        for (const auto &xy : at) {
            double lat = 0.0;
            double lon = 0.0;
            if (bsb_pixel_to_latlon(&p.georef, xy[0], xy[1], &lat, &lon) == 1) {
                include(p.box, lat, chart_longitude(p, lon), first);
            }
        }
    }
    if (p.border.empty()) {
        return;
    }
    GeoBox border;
    first = true;
    for (const LatLon &q : p.border) {
        include(border, q.lat, q.lon, first);
    }
    // The intersection of the two boxes: with image edges reaching north to 51.2 and a border to
    // 51.0, north becomes 51.0.
    p.box.north = std::min(p.box.north, border.north);
    p.box.south = std::max(p.box.south, border.south);
    p.box.west = std::max(p.box.west, border.west);
    p.box.east = std::min(p.box.east, border.east);
}

}  // namespace

double chart_longitude(const ChartPlace &place, double lon) {
    // Adds the whole number of turns that brings `lon` nearest the middle: with mid_lon 179, a
    // longitude of -179 gives round(358 / 360) = 1 turn, so 181.
    return lon + 360.0 * std::round((place.georef.mid_lon - lon) / 360.0);
}

bool place_chart(BSBImage &image, ChartPlace &place, std::string &why) {
    // Starting afresh matters when a place is reused, since border points are appended below.
    place = ChartPlace{};
    place.width = image.width;
    place.height = image.height;
    const std::vector<std::string> records = bsb_text::tag_records(bsb_text::header_text(image.pFile));
    why = position_off_the_earth(records);
    if (!why.empty()) {
        return false;
    }
    if (const int points = bsb_text::count_of(records, "PLY/"); points > static_cast<int>(kMostBorderPoints)) {
        why = "its border has " + std::to_string(points) + " PLY/ points, more than the " +
              std::to_string(kMostBorderPoints) + " a chart is drawn with";
        return false;
    }
    if (bsb_read_ref_points(&image, nullptr, 0) < 3 || bsb_georeference(&image, &place.georef) != 1) {
        why = "it has no georeference (fewer than 3 REF/ points)";
        return false;
    }
    // This must follow bsb_georeference, because chart_longitude reads the georef's mid_lon.
    // Latitude and longitude are the second and third numbers of a record; one with fewer numbers
    // or a non-finite position is passed over, which joins its neighbours directly.
    for (const std::string &r : records) {
        if (r.rfind("PLY/", 0) == 0) {
            const std::vector<double> v = bsb_text::numbers_of(r, 4);
            if (v.size() >= 3 && std::isfinite(v[1]) && std::isfinite(v[2])) {
                place.border.push_back({v[1], chart_longitude(place, v[2])});
            }
        }
    }
    // Fewer than three points enclose no area; an empty border makes find_box keep the box of the
    // image's edges.
    if (place.border.size() < 3) {
        place.border.clear();
    }
    place.scale = std::strtoll(field(records, "KNP/", "SC").c_str(), nullptr, 10);
    place.name = field(records, "BSB/", "NA");
    place.number = field(records, "BSB/", "NU");
    place.datum_warning = datum_warning(records);
    find_box(place);
    const GeoBox &b = place.box;
    if (!on_the_earth(b.north, b.west) || !on_the_earth(b.south, b.east)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "its transform puts its edges off the Earth: latitudes %g to %g, longitudes %g to %g", b.south,
                      b.north, b.west, b.east);
        why = text;
        return false;
    }
    return true;
}

bool chart_position(const ChartPlace &place, double lat, double lon, double &x, double &y) {
    return bsb_latlon_to_pixel(&place.georef, lat, lon, &x, &y) == 1;
}

std::vector<double> border_crossings(const ChartPlace &place, double lat) {
    std::vector<double> crossings;
    const std::vector<LatLon> &b = place.border;
    for (size_t i = 0; i < b.size(); ++i) {
        const LatLon &p = b[i];
        const LatLon &q = b[(i + 1) % b.size()];
        // Each edge owns its lower end but not its upper one, so a corner where the border passes
        // through the parallel counts once, and crossings come in pairs. For a square from
        // latitude 10 to 20, the parallel 10 crosses both sides and 20 crosses none. An edge along
        // a parallel never matches, which also keeps the division below from being by zero.
        if ((p.lat <= lat && lat < q.lat) || (q.lat <= lat && lat < p.lat)) {
            crossings.push_back(p.lon + (lat - p.lat) * (q.lon - p.lon) / (q.lat - p.lat));
        }
    }
    std::sort(crossings.begin(), crossings.end());
    return crossings;
}
