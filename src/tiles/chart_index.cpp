#include "tiles/chart_index.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kMicro = 1e6;  // the coordinates' unit: a millionth of a degree
// The farthest a chart's own longitude runs (about its middle, a turn or so past 180): a
// point beyond it, or past a pole, is off the Earth and left out.
constexpr double kFarthestLongitude = 720.0;

// A longitude taken into -180..180 (180 itself stays).
double wrapped(double lon) {
    while (lon > 180.0) {
        lon -= 360.0;
    }
    while (lon < -180.0) {
        lon += 360.0;
    }
    return lon;
}

// The border as one run of longitudes: each step the short way round, so that a border across
// the meridian runs past 180 (or -180) rather than jumping.
std::vector<LonLat> unwrapped(const std::vector<LonLat> &border) {
    std::vector<LonLat> ring;
    for (const LonLat &p : border) {
        if (!(std::fabs(p.lon) <= kFarthestLongitude && std::fabs(p.lat) <= 90.0)) {
            continue;  // NaN too
        }
        if (ring.empty()) {
            ring.push_back({wrapped(p.lon), p.lat});
            continue;
        }
        double step = std::remainder(p.lon - ring.back().lon, 360.0);  // -180..180
        ring.push_back({ring.back().lon + step, p.lat});
    }
    return ring;
}

// The part of the ring on one side of the meridian at `lon` (west: lon' <= lon), its points
// where an edge crosses the meridian found along the edge.
std::vector<LonLat> clipped(const std::vector<LonLat> &ring, double lon, bool west) {
    std::vector<LonLat> out;
    const auto inside = [&](const LonLat &p) { return west ? p.lon <= lon : p.lon >= lon; };
    for (size_t i = 0; i < ring.size(); ++i) {
        const LonLat &a = ring[i];
        const LonLat &b = ring[(i + 1) % ring.size()];
        if (inside(a)) {
            out.push_back(a);
        }
        if (inside(a) != inside(b) && a.lon != lon && b.lon != lon) {
            const double t = (lon - a.lon) / (b.lon - a.lon);
            out.push_back({lon, a.lat + t * (b.lat - a.lat)});
        }
    }
    return out;
}

struct Point {
    int64_t lon;  // millionths of a degree
    int64_t lat;
};

// A ring in whole millionths, shifted by `shift` degrees of longitude: repeated points dropped,
// counter-clockwise, closed; empty when it encloses nothing.
std::vector<Point> finished_ring(const std::vector<LonLat> &ring, double shift) {
    std::vector<Point> points;
    for (const LonLat &p : ring) {
        const Point q{std::llround((p.lon + shift) * kMicro), std::llround(p.lat * kMicro)};
        if (points.empty() || q.lon != points.back().lon || q.lat != points.back().lat) {
            points.push_back(q);
        }
    }
    while (points.size() > 1 && points.front().lon == points.back().lon && points.front().lat == points.back().lat) {
        points.pop_back();
    }
    double twice_area = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point &a = points[i];
        const Point &b = points[(i + 1) % points.size()];
        twice_area += static_cast<double>(a.lon) * static_cast<double>(b.lat) -
                      static_cast<double>(b.lon) * static_cast<double>(a.lat);
    }
    if (points.size() < 3 || twice_area == 0.0) {
        return {};
    }
    if (twice_area < 0.0) {
        std::vector<Point> turned(points.rbegin(), points.rend());
        points = std::move(turned);
    }
    points.push_back(points.front());
    return points;
}

// The chart's rings, one a part: two for a border across the meridian, none for no area.
std::vector<std::vector<Point>> border_parts(const std::vector<LonLat> &border) {
    std::vector<LonLat> ring = unwrapped(border);
    if (ring.empty()) {
        return {};
    }
    double west = ring.front().lon;
    for (const LonLat &p : ring) {
        west = std::fmin(west, p.lon);
    }
    const double shift = -360.0 * std::floor((west + 180.0) / 360.0);  // the west edge into -180..180
    double east = -1e9;
    for (LonLat &p : ring) {
        p.lon += shift;
        east = std::fmax(east, p.lon);
    }
    std::vector<std::vector<Point>> parts;
    const auto add = [&](const std::vector<LonLat> &part, double part_shift) {
        std::vector<Point> finished = finished_ring(part, part_shift);
        if (!finished.empty()) {
            parts.push_back(std::move(finished));
        }
    };
    if (east <= 180.0) {
        add(ring, 0.0);
    } else {
        add(clipped(ring, 180.0, true), 0.0);
        add(clipped(ring, 180.0, false), -360.0);
    }
    return parts;
}

std::string degrees(int64_t micro) {
    const uint64_t magnitude = micro < 0 ? 0 - static_cast<uint64_t>(micro) : static_cast<uint64_t>(micro);
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu.%06llu", micro < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000000U),
                  static_cast<unsigned long long>(magnitude % 1000000U));
    return text;
}

std::string ring_text(const std::vector<Point> &ring) {
    std::string text = "[";
    for (const Point &p : ring) {
        text += (text.size() > 1 ? ",[" : "[") + degrees(p.lon) + "," + degrees(p.lat) + "]";
    }
    return text + "]";
}

std::string geometry_text(const std::vector<LonLat> &border) {
    const std::vector<std::vector<Point>> parts = border_parts(border);
    if (parts.empty()) {
        return "null";
    }
    if (parts.size() == 1) {
        return "{\"type\": \"Polygon\", \"coordinates\": [" + ring_text(parts[0]) + "]}";
    }
    std::string text = "{\"type\": \"MultiPolygon\", \"coordinates\": [";
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i > 0 ? ", [" : "[") + ring_text(parts[i]) + "]";
    }
    return text + "]}";
}

// The length of the UTF-8 sequence that starts at `at`, or 0 when the bytes are not one.
size_t utf8_length(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    uint32_t code = lead & (0x3fU >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0U) != 0x80U) {
            return 0;
        }
        code = code << 6U | (byte(at + i) & 0x3fU);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return code >= least && code <= 0x10ffff && !surrogate ? length : 0;
}

// A JSON string. Headers are ASCII as a rule; UTF-8 is kept, and any other byte is read as
// Latin-1, so that the text is always UTF-8. '<' is escaped too: the index is carried in the
// viewer page's script, which a name must not end.
std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b >= 0x80) {
            const size_t length = utf8_length(text, at);
            if (length > 0) {
                out.append(text, at, length);
                at += length;
            } else {
                out += static_cast<char>(0xc0U | (b >> 6U));
                out += static_cast<char>(0x80U | (b & 0x3fU));
                ++at;
            }
            continue;
        }
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7f || b == '<') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else {
            out += static_cast<char>(b);
        }
        ++at;
    }
    return out + "\"";
}

std::string scale_text(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0) {
        return "null";
    }
    char text[64];
    if (scale == std::floor(scale) && scale < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", scale);
        return text;
    }
    std::snprintf(text, sizeof text, "%.6f", scale);
    std::string fixed = text;
    fixed.erase(fixed.find_last_not_of('0') + 1);
    return fixed;
}

std::string feature_text(const ChartIndexEntry &c) {
    std::string palettes = "[";
    for (const std::string &tag : c.palettes) {
        palettes += (palettes.size() > 1 ? ", " : "") + json_text(tag);
    }
    palettes += "]";
    return "{\"type\": \"Feature\", \"properties\": {\"file\": " + json_text(c.file) +
           ", \"number\": " + json_text(c.number) + ", \"name\": " + json_text(c.name) +
           ", \"scale\": " + scale_text(c.scale) + ", \"edition\": " + json_text(c.edition) +
           ", \"datum\": " + json_text(c.datum) + ", \"projection\": " + json_text(c.projection) +
           ", \"palettes\": " + palettes + ", \"maxzoom\": " + std::to_string(c.max_zoom) +
           "}, \"geometry\": " + geometry_text(c.border) + "}";
}

}  // namespace

std::string chart_index_geojson(const std::vector<ChartIndexEntry> &charts) {
    std::string text = "{\"type\": \"FeatureCollection\", \"features\": [";
    for (size_t i = 0; i < charts.size(); ++i) {
        text += (i > 0 ? ",\n" : "\n") + feature_text(charts[i]);
    }
    return text + "\n]}\n";
}
