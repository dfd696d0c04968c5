#include "geo/ozi_map.h"

#include "bsb/header_text.h"
#include "bsb/portable_math.h"
#include "common/cli.h"
#include "geo/control_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

std::string map_projection(BSBImage &image) {
    const std::vector<std::string> records = bsb_text::tag_records(bsb_text::header_text(image.pFile));
    const std::string *knp = bsb_text::last_record(records, "KNP/");
    const std::string pr = knp == nullptr ? "" : upper_case(bsb_text::field_of(*knp, "PR"));
    if (pr.find("POLYCONIC") != std::string::npos) {
        return "Polyconic (American)";
    }
    if (pr.find("TRANSVERSE") != std::string::npos) {
        return "Transverse Mercator";
    }
    if (pr.find("LAMBERT") != std::string::npos) {
        return "Lambert Conformal Conic";
    }
    return "Mercator";
}

std::vector<BSBRefPoint> pick_map_points(const std::vector<BSBRefPoint> &points, int32_t width, int32_t height,
                                         size_t limit) {
    if (points.size() <= limit) {
        return points;
    }
    std::vector<bool> taken(points.size(), false);
    std::vector<BSBRefPoint> picked;
    auto take = [&](size_t i) {
        taken[i] = true;
        picked.push_back(points[i]);
    };
    const double corners[4][2] = {{0, 0}, {double(width), 0}, {double(width), double(height)}, {0, double(height)}};
    for (const auto &c : corners) {
        size_t best = points.size();
        double nearest = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < points.size(); ++i) {
            const double d = portable_length(points[i].x - c[0], points[i].y - c[1]);
            if (!taken[i] && d < nearest) {
                nearest = d;
                best = i;
            }
        }
        take(best);
    }
    // each point's distance to the nearest of those taken
    std::vector<double> apart(points.size(), std::numeric_limits<double>::infinity());
    auto update = [&](const BSBRefPoint &q) {
        for (size_t i = 0; i < points.size(); ++i) {
            apart[i] = std::min(apart[i], portable_length(points[i].x - q.x, points[i].y - q.y));
        }
    };
    for (const BSBRefPoint &q : picked) {
        update(q);
    }
    while (picked.size() < limit) {
        size_t best = points.size();
        double farthest = -1.0;
        for (size_t i = 0; i < points.size(); ++i) {
            if (!taken[i] && apart[i] > farthest) {
                farthest = apart[i];
                best = i;
            }
        }
        take(best);
        update(picked.back());
    }
    return picked;
}

namespace {

// OziExplorer's degrees and minutes: "  45, 30.123400,N".
std::string degrees_minutes(double value, int width, char positive, char negative) {
    const double v = std::abs(value);
    double whole = std::floor(v);
    double minutes = (v - whole) * 60.0;
    if (minutes >= 59.9999995) {  // what would print as 60 minutes
        whole += 1.0;
        minutes = 0.0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%*d,%10.6f,%c", width, static_cast<int>(whole), minutes,
                  value < 0 ? negative : positive);
    return text;
}

}  // namespace

std::string map_text(const MapSheet &sheet) {
    std::string t = "OziExplorer Map Data File Version 2.2\r\n";
    t += sheet.title + "\r\n" + sheet.image_file + "\r\n";
    t += "1 ,Map Code,\r\nWGS 84,WGS 84,   0.0000,   0.0000,WGS 84\r\nReserved 1\r\nReserved 2\r\n";
    t += "Magnetic Variation,,,E\r\n";
    t += "Map Projection," + sheet.projection + ",PolyCal,No,AutoCalOnly,No,BSBUseWPX,No\r\n";
    char line[256];
    for (size_t i = 0; i < kMapPoints; ++i) {
        if (i < sheet.points.size()) {
            const BSBRefPoint &p = sheet.points[i];
            std::snprintf(line, sizeof line,
                          "Point%02zu,xy,%5ld,%5ld,in, deg,%s,%s, grid,   ,           ,           ,N\r\n", i + 1,
                          std::lround(p.x), std::lround(p.y), degrees_minutes(p.lat, 4, 'N', 'S').c_str(),
                          degrees_minutes(p.lon, 4, 'E', 'W').c_str());
        } else {
            std::snprintf(line, sizeof line,
                          "Point%02zu,xy,     ,     ,in, deg,    ,          ,N,    ,          ,E, grid,   ,"
                          "           ,           ,N\r\n",
                          i + 1);
        }
        t += line;
    }
    t += "Projection Setup,,,,,,,,,,\r\n";
    t += "Map Feature = MF ; Map Comment = MC\r\n";
    t += "MMPNUM," + std::to_string(sheet.border.size()) + "\r\n";
    for (size_t i = 0; i < sheet.border.size(); ++i) {
        std::snprintf(line, sizeof line, "MMPXY,%zu,%ld,%ld\r\n", i + 1, std::lround(sheet.border_xy[2 * i]),
                      std::lround(sheet.border_xy[2 * i + 1]));
        t += line;
    }
    for (size_t i = 0; i < sheet.border.size(); ++i) {
        std::snprintf(line, sizeof line, "MMPLL,%zu,%12.6f,%12.6f\r\n", i + 1, sheet.border[i].lon,
                      sheet.border[i].lat);
        t += line;
    }
    std::snprintf(line, sizeof line, "MM1B,%.6f\r\n", sheet.metres_per_pixel);
    t += line;
    std::snprintf(line, sizeof line, "IWH,Map Image Width/Height,%d,%d\r\n", sheet.width, sheet.height);
    t += line;
    return t;
}

namespace {

using control_text::lower;
using control_text::number;
using control_text::position_in_range;
using control_text::quoted;
using control_text::shortened;
using control_text::split;
using control_text::trimmed;
using control_text::Where;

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

}  // namespace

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
    const std::string wanted = control_text::lower(control_text::trimmed(datum));
    for (const auto &[ozi, code] : kDatums) {
        if (wanted == ozi) {
            crs = code;
            return true;
        }
    }
    return false;
}
