#include "survey/report.h"

#include "bsb/header_text.h"
#include "common/cli.h"
#include "common/positions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kListedRows = 10;  // damaged rows named before the count

// How far a reference point lies from where the transform puts its latitude and longitude:
// at the nearest of its places, as a chart of 360 degrees holds its edge meridian twice.
double pixels_off(const BSBGeoref &g, const BSBRefPoint &p) {
    double best = HUGE_VAL;
    for (const double turn : {0.0, -180.0, 180.0}) {
        BSBGeoref near = g;
        near.mid_lon += turn;
        double x = 0.0;
        double y = 0.0;
        if (bsb_latlon_to_pixel(&near, p.lat, p.lon, &x, &y) == 1) {
            best = std::min(best, std::hypot(x - p.x, y - p.y));
        }
    }
    return best;
}

// The corners' latitude and longitude, and how far each reference point lies from where
// the transform puts its latitude and longitude.
void locate(BSBImage &image, Report &r) {
    std::vector<BSBRefPoint> points(static_cast<size_t>(bsb_read_ref_points(&image, nullptr, 0)));
    bsb_read_ref_points(&image, points.data(), static_cast<int>(points.size()));
    BSBGeoref g{};
    if (points.size() < 3 || bsb_georeference(&image, &g) != 1) {
        return;
    }
    r.located = true;
    r.method = g.method;
    const double w = r.width;
    const double h = r.height;
    const double at[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (size_t c = 0; c < 4; ++c) {
        r.corners[c][0] = at[c][0];
        r.corners[c][1] = at[c][1];
        bsb_pixel_to_latlon(&g, at[c][0], at[c][1], &r.corners[c][2], &r.corners[c][3]);
    }
    double sum = 0.0;
    for (const BSBRefPoint &p : points) {
        const double d = pixels_off(g, p);
        sum += d * d;
        // a later point is the worst only if worse by more than rounding: points that all fit
        // to the last bits name the first, not the noise of the sums
        constexpr double kRounding = 1e-6;  // pixels
        if (r.fit_points == 0 || d > r.worst_px + kRounding) {
            r.worst_px = d;
            r.worst_ref = p.number;
        }
        ++r.fit_points;
    }
    r.rms_px = std::sqrt(sum / r.fit_points);
}

}  // namespace

Report survey_chart(const char *path, BSBImage &image) {
    Report r;
    r.file = path;
    r.no1 = !is_standard_stream(path) && bsb_is_no1_name(path) == 1;
    r.header = read_header_info(image);
    r.width = image.width;
    r.height = image.height;
    std::vector<RowPlace> rows = rows_by_index(image, is_standard_stream(path) ? "standard input" : path);
    r.rows_indexed = std::count_if(rows.begin(), rows.end(), [](const RowPlace &p) { return p.indexed; });
    auto [damaged, count] = rows_with(rows, RowSource::kMissing, kListedRows);
    r.damaged = std::move(damaged);
    r.damaged_count = count;
    r.rows_whole = static_cast<int64_t>(rows.size()) - count;
    r.rows_recoverable = r.rows_whole;
    if (count > 0) {  // what chartfix would find by scanning, in the places' own memory
        scan_for_rows(image, r.header.end_of_header, rows);
        r.rows_recoverable = static_cast<int64_t>(rows.size()) - rows_with(rows, RowSource::kMissing, 0).second;
    }
    locate(image, r);
    r.off_the_earth = position_off_the_earth(bsb_text::tag_records(bsb_text::header_text(image.pFile)));
    return r;
}

namespace {

// One field of the report, in both renderings: its "key: value" lines and its JSON members
// (the key with '_' for each blank), so that the two list the same fields in the same order.
struct Field {
    std::string text;
    std::string json;
};

// A JSON string of 8-bit header text: control bytes, quotes and backslashes escaped, bytes
// above 0x7F taken as Latin-1.
std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_key(const std::string &key) {
    std::string out = key;
    std::replace(out.begin(), out.end(), ' ', '_');
    return json_string(out);
}

Field field(const std::string &key, const std::string &text, const std::string &json) {
    return {key + ": " + text + "\n", json_key(key) + ": " + json};
}

Field text_field(const std::string &key, const std::optional<std::string> &value) {
    return field(key, value ? *value : "-", value ? json_string(*value) : "null");
}

Field number_field(const std::string &key, std::optional<int64_t> value) {
    return field(key, value ? std::to_string(*value) : "-", value ? std::to_string(*value) : "null");
}

Field yes_no_field(const std::string &key, bool value) {
    return field(key, value ? "yes" : "no", value ? "true" : "false");
}

// A line for each palette; one JSON object of them all.
Field palettes_field(const HeaderInfo &h) {
    Field f;
    std::string members;
    for (const auto &[tag, entries] : h.palettes) {
        f.text += "palette " + tag + ": " + std::to_string(entries) + "\n";
        members += (members.empty() ? "" : ", ") + json_string(tag) + ": " + std::to_string(entries);
    }
    f.json = "\"palettes\": {" + members + "}";
    return f;
}

// The first damaged rows and their count: one line, two JSON members.
Field damaged_field(const Report &r) {
    std::string list;
    std::string json;
    for (const int64_t y : r.damaged) {
        list += (list.empty() ? "" : ", ") + std::to_string(y);
        json += (json.empty() ? "" : ", ") + std::to_string(y);
    }
    if (r.damaged_count > static_cast<int64_t>(r.damaged.size())) {
        list += ", ...";
    }
    const std::string text = r.damaged_count == 0 ? "none" : list + " (" + std::to_string(r.damaged_count) + " in all)";
    return {"damaged rows: " + text + "\n",
            "\"damaged_rows\": [" + json + "], \"damaged_count\": " + std::to_string(r.damaged_count)};
}

std::string number(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

const char *method_name(int32_t method) {
    switch (method) {
        case BSB_GEO_POLYNOMIALS:
            return "the chart's polynomials (PWX/, PWY/)";
        case BSB_GEO_MERCATOR_FIT:
            return "fit of the REF/ points, Mercator on WGS84";
        case BSB_GEO_SPHERE_FIT:
            return "fit of the REF/ points, Mercator on the web-map sphere";
        default:
            return "fit of the REF/ points, polynomial in latitude and longitude";
    }
}

// A line for each corner; one JSON list of them.
Field corners_field(const Report &r) {
    if (!r.located) {
        return {"corners: -\n", "\"corners\": null"};
    }
    Field f;
    std::string list;
    for (const auto &c : r.corners) {
        const std::string x = number(c[0], 0);
        const std::string y = number(c[1], 0);
        f.text += "corner " + x + "," + y + ": " + number(c[2], 7) + ", " + number(c[3], 7) + "\n";
        list += std::string(list.empty() ? "" : ", ") + "{\"x\": " + x + ", \"y\": " + y +
                ", \"lat\": " + number(c[2], 9) + ", \"lon\": " + number(c[3], 9) + "}";
    }
    f.json = "\"corners\": [" + list + "]";
    return f;
}

Field fit_field(const Report &r) {
    if (!r.located) {
        return {"transform: -\nreference fit: -\n", "\"transform\": null, \"reference_fit\": null"};
    }
    const std::string method = method_name(r.method);
    return {"transform: " + method + "\nreference fit: " + std::to_string(r.fit_points) + " points, rms " +
                number(r.rms_px, 2) + " px, worst " + number(r.worst_px, 2) + " px at REF/" +
                std::to_string(r.worst_ref) + "\n",
            "\"transform\": " + json_string(method) + ", \"reference_fit\": {\"points\": " +
                std::to_string(r.fit_points) + ", \"rms_px\": " + number(r.rms_px, 4) +
                ", \"worst_px\": " + number(r.worst_px, 4) + ", \"worst_ref\": " + std::to_string(r.worst_ref) + "}"};
}

std::vector<Field> fields_of(const Report &r) {
    const HeaderInfo &h = r.header;
    auto optional_number = [](int value) { return value >= 0 ? std::optional<int64_t>(value) : std::nullopt; };
    return {
        text_field("file", r.file),
        yes_no_field("no1", r.no1),
        text_field("version", h.version),
        text_field("name", h.name),
        text_field("number", h.number),
        number_field("width", r.width),
        number_field("height", r.height),
        number_field("depth", h.ifm_depth ? std::optional<int64_t>(*h.ifm_depth) : std::nullopt),
        number_field("depth byte", optional_number(h.depth_byte)),
        palettes_field(h),
        text_field("scale", h.scale),
        text_field("datum", h.datum),
        text_field("projection", h.projection),
        text_field("dx", h.dx),
        text_field("dy", h.dy),
        number_field("reference points", h.ref_points),
        number_field("border points", h.border_points),
        corners_field(r),
        fit_field(r),
        number_field("rows indexed", r.rows_indexed),
        number_field("rows whole", r.rows_whole),
        number_field("rows recoverable", r.rows_recoverable),
        damaged_field(r),
    };
}

}  // namespace

std::string report_text(const Report &report) {
    const std::vector<Field> fields = fields_of(report);
    std::string out;
    for (const Field &f : fields) {
        out += f.text;
    }
    return out;
}

std::string report_json(const Report &report) {
    const std::vector<Field> fields = fields_of(report);
    std::string out;
    for (const Field &f : fields) {
        out += (out.empty() ? "{" : ", ") + f.json;
    }
    return out + "}\n";
}
