/*
 * Turns typed text and the contents of .points and .map files into control points and borders. The
 * text is cut into lines and fields as views, the numeric fields go through number(), and the
 * first thing refused ends the reading with false and a reason. read_control_text picks the file
 * reader by how the text begins; both readers reset the set, fill it line by line and label each
 * point with its file and line. Positions stay in the file's own datum or CRS, which set.crs names
 * and which is empty for WGS84. Nothing here opens a file or calls PROJ.
 */
#include "geo/control_points.h"

#include "geo/world_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

std::string_view trimmed(std::string_view s) {
    // The cast matters: isspace is undefined for a negative char, and bytes above 127 are negative
    // where char is signed.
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

// The fields are trimmed views into `s`, so they last only as long as the text behind it. There is
// one field more than there are separators: "a,,b" gives "a", "" and "b". An empty text gives one
// empty field, so the result is never empty and a caller may take its first element unchecked.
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

// The lines of a text, without their ends (LF, CR LF or CR).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find_first_of("\r\n", start);
        stop = stop == std::string_view::npos ? text.size() : stop;
        lines.push_back(text.substr(start, stop - start));
        // CR LF is stepped over as one end, so it does not count as two lines, while blank lines
        // keep their place: the line numbers in messages depend on both. When no end is left,
        // `start` goes one past the size and the loop stops.
        start = stop + (text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// A decimal number and nothing else: no hexadecimal, nan or inf.
bool number(std::string_view text, double &value) {
    // The copy gives strtod the closing NUL that a view lacks. `value` is written even when the
    // answer is false, so callers must look at the answer first.
    const std::string s(trimmed(text));
    char *end = nullptr;
    value = std::strtod(s.c_str(), &end);
    // Each test stops something strtod lets through: the end pointer refuses "12abc", isfinite an
    // overflow such as 1e999, and the letters 0x10, which would otherwise read as 16.
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(value) &&
           s.find_first_of("xXnNiI") == std::string::npos;
}

std::string quoted(std::string_view s) {
    std::string text = "\"";
    text.append(s);
    text.push_back('"');
    return text;
}

// Wider in longitude than the 180 degrees that parse_gcp, parse_border and ozi_point hold to: a
// longitude of 350 passes here.
bool position_in_range(double lat, double lon) { return std::fabs(lat) <= 90.0 && std::fabs(lon) <= 360.0; }

}  // namespace

bool parse_gcp(std::string_view text, ControlPoint &point, std::string &error) {
    const std::vector<std::string_view> f = split(text, ',');
    double v[4] = {};
    bool ok = f.size() == 4;
    // `ok` guards the index: with a wrong number of fields none is read, and the first bad number
    // ends the loop. `point` is written only after all the checks, so a refusal leaves it as it
    // was.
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
    // A closing semicolon is refused: "1,2;3,4;5,6;" ends in an empty pair, which splits into one
    // field and not two. Pairs taken before a refusal stay in `border`.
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

bool read_qgis_points(std::string_view text, const std::string &name, ControlSet &set, std::string &error) {
    set = {};
    set.source = name;
    const std::vector<std::string_view> lines = lines_of(text);
    // The index of each name in the header, -1 while it is not found. The first four must be
    // found; only enable may stay at -1.
    int columns[5] = {-1, -1, -1, -1, -1};  // mapX, mapY, sourceX, sourceY, enable
    bool header = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string at = name + " line " + std::to_string(i + 1);
        const std::string_view line = trimmed(lines[i]);
        // This test has to come before the skip of '#' lines below, which would drop the CRS as a
        // comment.
        if (line.rfind("#CRS:", 0) == 0) {
            set.crs = std::string(trimmed(line.substr(5)));
            // An empty crs is the mark for WGS84: it turns on the range check below and makes
            // control_set_to_wgs84 return at once.
            if (is_wgs84_crs(set.crs)) {
                set.crs.clear();
            }
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string_view> f = split(line, ',');
        if (!header) {
            const char *names[5][2] = {
                {"mapx", "mapx"}, {"mapy", "mapy"}, {"sourcex", "pixelx"}, {"sourcey", "pixely"}, {"enable", "enable"}};
            for (size_t c = 0; c < f.size(); ++c) {
                // Columns may stand in any order and in any case, and unknown names are passed
                // over. The header sourceX,sourceY,mapX,mapY gives columns {2, 3, 0, 1, -1}.
                for (int k = 0; k < 5; ++k) {
                    if (lower(f[c]) == names[k][0] || lower(f[c]) == names[k][1]) {
                        columns[k] = static_cast<int>(c);
                    }
                }
            }
            if (std::any_of(columns, columns + 4, [](int c) { return c < 0; })) {
                error = at + ": not a QGIS .points header (mapX,mapY,sourceX,sourceY,enable): " + quoted(line);
                return false;
            }
            header = true;
            continue;
        }
        // Values in the order of `columns`, not of the file. The default of 1 for enable keeps
        // every row of a file without that column. The row 2.5,48.5,100,-200,1 under the usual
        // header becomes pixel 100,200 at latitude 48.5 and longitude 2.5: mapX is the longitude,
        // and the sign of sourceY is turned.
        double v[5] = {0, 0, 0, 0, 1};
        for (int k = 0; k < 5; ++k) {
            if (columns[k] < 0) {
                continue;
            }
            // The size test comes first because a row may be shorter than the header; such a row
            // is refused before its missing field is touched.
            if (static_cast<size_t>(columns[k]) >= f.size() || !number(f[static_cast<size_t>(columns[k])], v[k])) {
                error = at + ": a point is mapX,mapY,sourceX,sourceY,enable in numbers, not " + quoted(line);
                return false;
            }
        }
        if (v[4] == 0.0) {
            continue;  // disabled in QGIS
        }
        // Only WGS84 positions are held to degrees. In another CRS mapX and mapY may be metres,
        // far beyond 360.
        if (set.crs.empty() && !position_in_range(v[1], v[0])) {
            error = at + ": mapX,mapY " + std::string(f[static_cast<size_t>(columns[0])]) + "," +
                    std::string(f[static_cast<size_t>(columns[1])]) +
                    " is no longitude and latitude (a file in another CRS says so on a first line #CRS: ...)";
            return false;
        }
        // QGIS counts the rows of a picture it does not place downward from 0, as negative numbers
        set.points.push_back({v[2], -v[3], v[1], v[0], at});
    }
    if (!header) {
        error = name + ": no QGIS .points header line (mapX,mapY,sourceX,sourceY,enable)";
        return false;
    }
    return true;
}

namespace {

// Degrees and minutes with a hemisphere letter, as a .map file's point gives them.
bool ozi_angle(std::string_view deg, std::string_view min, std::string_view hemisphere, const char *negative,
               double &value) {
    // The sign comes from the hemisphere alone, so negative degrees or minutes are refused.
    // `negative` has to be a small letter, since the hemisphere is lowered before they are
    // compared. 3, 15 and "W" with "w" give -(3 + 15 / 60) = -3.25.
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

bool ozi_point(std::string_view line, const std::string &at, ControlSet &set, std::string &error) {
    // True means that reading may go on, not that a point was added. Field 0 is the point's name,
    // 2 and 3 its pixel, 6 to 8 its latitude and 9 to 11 its longitude; the test for 12 fields is
    // what allows these indexes below.
    const std::vector<std::string_view> f = split(line, ',');
    if (f.size() < 12 || f[2].empty()) {
        return true;  // an empty slot
    }
    ControlPoint p;
    p.label = at;
    if (!number(f[2], p.x) || !number(f[3], p.y)) {
        error = at + ": the pixel of " + std::string(f[0]) + " is no pair of numbers";
        return false;
    }
    if (f[6].empty() && f[9].empty()) {
        error = at + ": " + std::string(f[0]) + " gives no latitude and longitude (grid positions are not read)";
        return false;
    }
    // ozi_angle bounds the minutes but not the whole angle: 90 degrees 30 minutes comes out of it
    // as 90.5, and the range test here refuses it.
    if (!ozi_angle(f[6], f[7], f[8], "s", p.lat) || !ozi_angle(f[9], f[10], f[11], "w", p.lon) ||
        std::fabs(p.lat) > 90.0 || std::fabs(p.lon) > 180.0) {
        error = at + ": " + std::string(f[0]) + " has no latitude and longitude in degrees, minutes and N/S, E/W";
        return false;
    }
    set.points.push_back(p);
    return true;
}

}  // namespace

bool read_ozi_map(std::string_view text, const std::string &name, ControlSet &set, std::string &error) {
    set = {};
    set.source = name;
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.empty() || trimmed(lines[0]).rfind("OziExplorer Map Data File Version 2.", 0) != 0) {
        error = name + " line 1: not an OziExplorer .map file of version 2.x";
        return false;
    }
    if (lines.size() < 5) {
        error = name + ": an OziExplorer .map file has its datum on line 5; this one ends before";
        return false;
    }
    // Only the first field of the line names the datum. It must be known before any point is
    // taken, because the points are stored in it unconverted.
    set.datum = std::string(split(lines[4], ',')[0]);
    if (!ozi_datum_crs(set.datum, set.crs)) {
        error = name + " line 5: the datum " + quoted(set.datum) + " is not one chartpack knows";
        return false;
    }
    for (size_t i = 5; i < lines.size(); ++i) {
        const std::string at = name + " line " + std::to_string(i + 1);
        const std::string_view line = trimmed(lines[i]);
        // The size test stands before the look at line[5], so that character exists. The digit
        // keeps out other lines that merely begin with "Point".
        if (line.rfind("Point", 0) == 0 && line.size() > 7 && std::isdigit(static_cast<unsigned char>(line[5])) != 0) {
            if (!ozi_point(line, at, set, error)) {
                return false;
            }
        } else if (line.rfind("MMPLL", 0) == 0) {
            const std::vector<std::string_view> f = split(line, ',');
            LatLon p;
            // Longitude comes first here, the reverse of --border, so field 2 goes to lon and
            // field 3 to lat.
            if (f.size() < 4 || !number(f[2], p.lon) || !number(f[3], p.lat) || !position_in_range(p.lat, p.lon)) {
                error = at + ": MMPLL is MMPLL,N,LONGITUDE,LATITUDE, not " + quoted(line);
                return false;
            }
            set.border.push_back(p);
        }
    }
    if (!set.border.empty() && set.border.size() < 3) {
        set.border.clear();  // one or two MMPLL points outline nothing
    }
    return true;
}

bool read_control_text(std::string_view text, const std::string &name, ControlSet &set, std::string &error) {
    // Left in place, the mark would hide the first line's beginning from the tests for
    // "OziExplorer", "#CRS:" and the header's first column name.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.remove_prefix(3);  // a UTF-8 byte order mark, as Windows editors save one
    }
    return trimmed(text).rfind("OziExplorer", 0) == 0 ? read_ozi_map(text, name, set, error)
                                                      : read_qgis_points(text, name, set, error);
}

// The whole name must match after trimming and lowering, so a new entry has to be written in small
// letters or it is never found. `crs` is written only on a match; an empty result with true means
// WGS 84, not a failure.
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
    // White space is dropped so that WKT spread over lines or indented compares like WKT written
    // without a break.
    for (const char ch : c) {
        if (std::isspace(static_cast<unsigned char>(ch)) == 0) {
            compact.push_back(ch);
        }
    }
    // The text must open as a geographic CRS: a projected one built on WGS84 holds metres or the
    // like and still needs PROJ.
    const bool geographic = compact.rfind("geogcs[", 0) == 0 || compact.rfind("geogcrs[", 0) == 0 ||
                            compact.rfind("geographiccrs[", 0) == 0;
    const auto ends_with = [&](std::string_view tail) {
        return compact.size() >= tail.size() && compact.compare(compact.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Of the two closing brackets the first ends the identifier and the second the CRS, so an
    // identifier nested deeper, such as the datum's, does not count.
    return geographic && (ends_with("id[\"epsg\",4326]]") || ends_with("authority[\"epsg\",\"4326\"]]"));
}

std::vector<std::string> control_file_names(std::string_view picture) {
    const std::string base = split_extension(picture).base;
    const std::string whole(picture);
    std::vector<std::string> names;
    // The order is the priority, since find_control_file takes the first that opens. The search
    // for duplicates is for a picture without an extension, where base and whole are the same:
    // "scan" gives four names, "scan.tif" six.
    for (const std::string &name :
         {base + ".points", whole + ".points", base + ".map", base + ".POINTS", whole + ".POINTS", base + ".MAP"}) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}
