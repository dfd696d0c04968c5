#include "geo/control_points.h"

#include "geo/world_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <utility>

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) {
        s.remove_suffix(1);
    }
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t at = s.find(separator);
        fields.push_back(trimmed(s.substr(0, at)));
        if (at == std::string_view::npos) {
            return fields;
        }
        s.remove_prefix(at + 1);
    }
}

// A decimal number and nothing else: no hexadecimal, nan or inf.
bool number(std::string_view text, double &value) {
    const std::string s(trimmed(text));
    char *end = nullptr;
    value = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(value) &&
           s.find_first_of("xXnNiI") == std::string::npos;
}

// At most 80 bytes of a file's text for a message, cut where a UTF-8 character begins,
// control bytes shown as '?'.
std::string shortened(std::string_view s) {
    constexpr size_t kShown = 80;
    size_t n = std::min(s.size(), kShown);
    while (n < s.size() && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0U) == 0x80U) {
        --n;
    }
    std::string text(s.substr(0, n));
    for (char &c : text) {
        c = static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return n < s.size() ? text + "..." : text;
}

std::string quoted(std::string_view s) {
    std::string text = "\"";
    text += shortened(s);
    text.push_back('"');
    return text;
}

bool position_in_range(double lat, double lon) { return std::fabs(lat) <= 90.0 && std::fabs(lon) <= 360.0; }

}  // namespace

bool parse_gcp(std::string_view text, ControlPoint &point, std::string &error) {
    const std::vector<std::string_view> f = split(text, ',');
    double v[4] = {};
    bool ok = f.size() == 4;
    for (size_t i = 0; ok && i < 4; ++i) {
        ok = number(f[i], v[i]);
    }
    if (!ok) {
        error = "--gcp takes PX,PY,LAT,LON (pixel column and row, decimal degrees), not " + quoted(text);
        return false;
    }
    if (std::fabs(v[2]) > 90.0 || std::fabs(v[3]) > 180.0) {
        error = "--gcp " + std::string(text) + ": a latitude is within 90 degrees and a longitude within 180";
        return false;
    }
    point.x = v[0];
    point.y = v[1];
    point.lat = v[2];
    point.lon = v[3];
    return true;
}

bool parse_border(std::string_view text, std::vector<LatLon> &border, std::string &error) {
    border.clear();
    for (const std::string_view pair : split(text, ';')) {
        const std::vector<std::string_view> f = split(pair, ',');
        LatLon p;
        if (f.size() != 2 || !number(f[0], p.lat) || !number(f[1], p.lon) || std::fabs(p.lat) > 90.0 ||
            std::fabs(p.lon) > 180.0) {
            error = "--border takes LAT,LON;LAT,LON;... in decimal degrees, not " + quoted(pair);
            return false;
        }
        border.push_back(p);
    }
    if (border.size() < 3) {
        error = "--border takes at least 3 points, LAT,LON;LAT,LON;LAT,LON";
        return false;
    }
    return true;
}

namespace {

// Where a line is, for a message or a point's label: "NAME line N", made only when needed.
struct Where {
    const std::string &name;
    size_t number = 0;
    [[nodiscard]] std::string text() const { return name + " line " + std::to_string(number); }
};

// A QGIS .points file as it is read: where its header put each column.
struct QgisReading {
    int columns[5] = {-1, -1, -1, -1, -1};  // mapX, mapY, sourceX, sourceY, enable
    bool header = false;
};

bool qgis_header(QgisReading &q, std::string_view line, const Where &at, std::string &error) {
    static const char *const kNames[5][2] = {
        {"mapx", "mapx"}, {"mapy", "mapy"}, {"sourcex", "pixelx"}, {"sourcey", "pixely"}, {"enable", "enable"}};
    const std::vector<std::string_view> f = split(line, ',');
    for (size_t c = 0; c < f.size(); ++c) {
        for (int k = 0; k < 5; ++k) {
            if (lower(f[c]) == kNames[k][0] || lower(f[c]) == kNames[k][1]) {
                q.columns[k] = static_cast<int>(c);
            }
        }
    }
    if (std::any_of(q.columns, q.columns + 4, [](int c) { return c < 0; })) {
        error = at.text() + ": not a QGIS .points header (mapX,mapY,sourceX,sourceY,enable): " + quoted(line);
        return false;
    }
    q.header = true;
    return true;
}

bool qgis_line(QgisReading &q, std::string_view raw, const Where &at, ControlSet &set, std::string &error) {
    const std::string_view line = trimmed(raw);
    if (line.rfind("#CRS:", 0) == 0) {
        set.crs = std::string(trimmed(line.substr(5)));
        if (is_wgs84_crs(set.crs)) {
            set.crs.clear();
        }
        return true;
    }
    if (line.empty() || line[0] == '#') {
        return true;
    }
    if (!q.header) {
        return qgis_header(q, line, at, error);
    }
    const std::vector<std::string_view> f = split(line, ',');
    double v[5] = {0, 0, 0, 0, 1};
    for (int k = 0; k < 5; ++k) {
        const auto column = static_cast<size_t>(q.columns[k]);
        if (q.columns[k] >= 0 && (column >= f.size() || !number(f[column], v[k]))) {
            error = at.text() + ": a point is mapX,mapY,sourceX,sourceY,enable in numbers, not " + quoted(line);
            return false;
        }
    }
    if (v[4] == 0.0) {
        return true;  // disabled in QGIS
    }
    if (set.crs.empty() && !position_in_range(v[1], v[0])) {
        error = at.text() + ": mapX,mapY " + shortened(f[static_cast<size_t>(q.columns[0])]) + "," +
                shortened(f[static_cast<size_t>(q.columns[1])]) +
                " is no longitude and latitude (a file in another CRS says so on a first line #CRS: ...)";
        return false;
    }
    // QGIS counts the rows of a picture it does not place downward from 0, as negative numbers
    set.points.push_back({v[2], -v[3], v[1], v[0], at.text()});
    return true;
}

// Degrees and minutes with a hemisphere letter, as a .map file's point gives them.
bool ozi_angle(std::string_view deg, std::string_view min, std::string_view hemisphere, const char *negative,
               double &value) {
    double d = 0.0;
    double m = 0.0;
    const std::string h = lower(hemisphere);
    if (!number(deg, d) || !number(min, m) || d < 0.0 || m < 0.0 || m >= 60.0 || h.size() != 1) {
        return false;
    }
    value = d + m / 60.0;
    if (h == negative) {
        value = -value;
    }
    return true;
}

bool ozi_point(std::string_view line, const Where &at, ControlSet &set, std::string &error) {
    const std::vector<std::string_view> f = split(line, ',');
    if (f.size() < 12 || f[2].empty()) {
        return true;  // an empty slot
    }
    ControlPoint p;
    p.label = at.text();
    const std::string point = shortened(f[0]);
    if (!number(f[2], p.x) || !number(f[3], p.y)) {
        error = at.text() + ": the pixel of " + point + " is no pair of numbers";
        return false;
    }
    if (f[6].empty() && f[9].empty()) {
        error = at.text() + ": " + point + " gives no latitude and longitude (grid positions are not read)";
        return false;
    }
    if (!ozi_angle(f[6], f[7], f[8], "s", p.lat) || !ozi_angle(f[9], f[10], f[11], "w", p.lon) ||
        std::fabs(p.lat) > 90.0 || std::fabs(p.lon) > 180.0) {
        error = at.text() + ": " + point + " has no latitude and longitude in degrees, minutes and N/S, E/W";
        return false;
    }
    set.points.push_back(p);
    return true;
}

// An OziExplorer .map file as it is read: whether it has come to its points.
struct OziReading {
    bool point_lines = false;
};

bool ozi_line(OziReading &o, size_t line_number, std::string_view raw, const Where &at, ControlSet &set,
              std::string &error) {
    const std::string_view line = trimmed(raw);
    if (line_number == 1 && line.rfind("OziExplorer Map Data File Version 2.", 0) != 0) {
        error = at.text() + ": not an OziExplorer .map file of version 2.x";
        return false;
    }
    if (line_number == 5) {
        set.datum = std::string(split(raw, ',')[0]);
        if (!ozi_datum_crs(set.datum, set.crs)) {
            error = at.text() + ": the datum " + quoted(set.datum) + " is not one chartpack knows";
            return false;
        }
    }
    if (line_number <= 5) {
        return true;
    }
    if (line.rfind("Point", 0) == 0 && line.size() > 7 && std::isdigit(static_cast<unsigned char>(line[5])) != 0) {
        o.point_lines = true;
        return ozi_point(line, at, set, error);
    }
    if (line.rfind("MMPLL", 0) == 0) {
        const std::vector<std::string_view> f = split(line, ',');
        LatLon p;
        if (f.size() < 4 || !number(f[2], p.lon) || !number(f[3], p.lat) || !position_in_range(p.lat, p.lon)) {
            error = at.text() + ": MMPLL is MMPLL,N,LONGITUDE,LATITUDE, not " + quoted(line);
            return false;
        }
        set.border.push_back(p);
    }
    return true;
}

// What a .map file that ends after `lines` lines lacks.
bool ozi_end(const OziReading &o, size_t lines, const std::string &name, ControlSet &set, std::string &error) {
    if (lines == 0) {
        error = name + ": empty: an OziExplorer .map file begins with the line OziExplorer Map Data File Version 2.x";
        return false;
    }
    if (lines < 5) {
        error = name + ": an OziExplorer .map file has its datum on line 5; this one ends before";
        return false;
    }
    if (!o.point_lines) {
        error = name + ": ends before its points (Point01 to Point30): an OziExplorer .map file cut short?";
        return false;
    }
    if (!set.border.empty() && set.border.size() < 3) {
        set.border.clear();  // one or two MMPLL points outline nothing
    }
    return true;
}

constexpr size_t kMaxLine = 65536;
constexpr size_t kMaxPoints = 1'000'000;

// The lines of a stream, without their ends (LF, CR LF or CR), one at a time: at most
// kMaxLine bytes of each are kept.
struct LineReader {
    std::streambuf &in;
    size_t number = 0;  // of the line last read
    bool too_long = false;
    bool nul = false;
};

bool next_line(LineReader &r, std::string &line) {
    using Traits = std::char_traits<char>;
    line.clear();
    r.too_long = false;
    r.nul = false;
    int c = r.in.sbumpc();
    if (c == Traits::eof()) {
        return false;
    }
    ++r.number;
    for (; c != Traits::eof() && c != '\n'; c = r.in.sbumpc()) {
        if (c == '\r') {
            if (r.in.sgetc() == '\n') {
                r.in.sbumpc();
            }
            break;
        }
        r.nul = r.nul || c == 0;
        if (line.size() < kMaxLine) {
            line.push_back(Traits::to_char_type(c));
        } else {
            r.too_long = true;
        }
    }
    return true;
}

bool ends_with_map(const std::string &name) {
    return name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".map";
}

// A line whose bytes are no text of a control-point file, named.
bool text_line(const LineReader &r, const std::string &line, const Where &at, std::string &error) {
    if (r.number == 1 && (line.rfind("\xFF\xFE", 0) == 0 || line.rfind("\xFE\xFF", 0) == 0)) {
        error = at.name + ": UTF-16 text (its byte order mark " + (line[0] == '\xFF' ? "FF FE" : "FE FF") +
                "); save it as UTF-8";
        return false;
    }
    if (r.nul) {
        error = at.text() + ": NUL bytes, as UTF-16 text has; save the file as UTF-8";
        return false;
    }
    if (r.too_long) {
        error = at.text() + ": over " + std::to_string(kMaxLine) +
                " bytes long, no control-point file's line: " + quoted(line);
        return false;
    }
    return true;
}

}  // namespace

bool read_control_stream(std::istream &in, const std::string &name, ControlSet &set, std::string &error) {
    set = {};
    set.source = name;
    LineReader reader{*in.rdbuf()};
    std::string line;
    bool more = next_line(reader, line);
    if (more && line.rfind("\xEF\xBB\xBF", 0) == 0) {
        line.erase(0, 3);  // a UTF-8 byte order mark, as Windows editors save one
    }
    const bool ozi = (more && trimmed(line).rfind("OziExplorer", 0) == 0) || ends_with_map(name);
    QgisReading qgis;
    OziReading map;
    for (; more; more = next_line(reader, line)) {
        const Where at{name, reader.number};
        if (!text_line(reader, line, at, error) ||
            !(ozi ? ozi_line(map, reader.number, line, at, set, error) : qgis_line(qgis, line, at, set, error))) {
            return false;
        }
        if (set.points.size() > kMaxPoints) {
            error =
                at.text() + ": more than " + std::to_string(kMaxPoints) + " control points, more than any fit needs";
            return false;
        }
    }
    if (ozi) {
        return ozi_end(map, reader.number, name, set, error);
    }
    if (!qgis.header) {
        error = name + ": no QGIS .points header line (mapX,mapY,sourceX,sourceY,enable)";
        return false;
    }
    return true;
}

bool read_control_text(std::string_view text, const std::string &name, ControlSet &set, std::string &error) {
    std::istringstream in{std::string(text)};
    return read_control_stream(in, name, set, error);
}

bool ozi_datum_crs(std::string_view datum, std::string &crs) {
    // The datum names OziExplorer writes, and their geographic CRSs.
    static const std::pair<const char *, const char *> kDatums[] = {
        {"wgs 84", ""},
        {"wgs84", ""},
        {"wgs 72", "EPSG:4322"},
        {"nad83", "EPSG:4269"},
        {"nad 83", "EPSG:4269"},
        {"nad27 conus", "EPSG:4267"},
        {"nad27 canada", "EPSG:4267"},
        {"nad27 alaska", "EPSG:4267"},
        {"nad27 central", "EPSG:4267"},
        {"european 1950", "EPSG:4230"},
        {"european 1950 (mean france)", "EPSG:4230"},
        {"european 1979", "EPSG:4668"},
        {"etrs 1989", "EPSG:4258"},
        {"ord srvy grt britn", "EPSG:4277"},
        {"ireland 1965", "EPSG:4299"},
        {"pulkovo 1942", "EPSG:4284"},
        {"pulkovo 1942 (1)", "EPSG:4284"},
        {"pulkovo 1942 (2)", "EPSG:4284"},
        {"potsdam rauenberg dhdn", "EPSG:4314"},
        {"rijksdriehoeksmeting", "EPSG:4289"},
        {"ch-1903", "EPSG:4149"},
        {"hermannskogel", "EPSG:4312"},
        {"finland hayford", "EPSG:4123"},
        {"rt 90", "EPSG:4124"},
        {"tokyo", "EPSG:4301"},
        {"australian geod '66", "EPSG:4202"},
        {"australian geod '84", "EPSG:4203"},
        {"australian geocentric 1994 (gda94)", "EPSG:4283"},
        {"geodetic datum '49", "EPSG:4272"},
        {"south american 1969", "EPSG:4618"},
        {"corrego alegre", "EPSG:4225"},
        {"hong kong 1963", "EPSG:4738"},
    };
    const std::string wanted = lower(trimmed(datum));
    for (const auto &[ozi, code] : kDatums) {
        if (wanted == ozi) {
            crs = code;
            return true;
        }
    }
    return false;
}

bool is_wgs84_crs(std::string_view crs) {
    const std::string c = lower(trimmed(crs));
    if (c == "epsg:4326" || c == "ogc:crs84" || c == "crs:84" || c == "urn:ogc:def:crs:epsg::4326") {
        return true;
    }
    // WKT: the identifier that ends the text is the whole CRS's (WKT2 ID[...], WKT1 AUTHORITY[...])
    std::string compact;
    for (const char ch : c) {
        if (std::isspace(static_cast<unsigned char>(ch)) == 0) {
            compact.push_back(ch);
        }
    }
    const bool geographic = compact.rfind("geogcs[", 0) == 0 || compact.rfind("geogcrs[", 0) == 0 ||
                            compact.rfind("geographiccrs[", 0) == 0;
    const auto ends_with = [&](std::string_view tail) {
        return compact.size() >= tail.size() && compact.compare(compact.size() - tail.size(), tail.size(), tail) == 0;
    };
    return geographic && (ends_with("id[\"epsg\",4326]]") || ends_with("authority[\"epsg\",\"4326\"]]"));
}

std::vector<std::string> control_file_names(std::string_view picture) {
    const std::string base = split_extension(picture).base;
    const std::string whole(picture);
    std::vector<std::string> names;
    for (const std::string &name :
         {base + ".points", whole + ".points", base + ".map", base + ".POINTS", whole + ".POINTS", base + ".MAP"}) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}
