#include "geo/ozi_map.h"

#include "bsb/header_text.h"
#include "bsb/portable_math.h"
#include "common/cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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
