/*
 * Turns control points, given as option text or in a QGIS .points or OziExplorer .map file, into
 * pixels paired with map positions. The option parsers stand alone, while file input runs through
 * read_control_stream, which picks the format once and passes each line through text_line to that
 * format's parser. The parser's progress lives in a reading object for one call, and the points
 * gather in the caller's ControlSet. On failure the functions that take an error string return
 * false with the reason set, and a partly filled result may remain.
 */
#include "geo/control_points.h"

#include "geo/control_text.h"
#include "geo/ozi_map.h"
#include "geo/world_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <utility>

using control_text::lower;
using control_text::number;
using control_text::position_in_range;
using control_text::quoted;
using control_text::shortened;
using control_text::split;
using control_text::trimmed;
using control_text::Where;

bool parse_gcp(std::string_view text, ControlPoint &point, std::string &error) {
    const std::vector<std::string_view> f = split(text, ',');
    double v[4] = {};
    // The count is settled first, so the loop never indexes past the fields. The caller's point is
    // written only after every check has passed.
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
        // The size test must come first, as it guards f[0] and f[1]. On failure the border keeps
        // the pairs already read, so use it only when the result is true.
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

// A QGIS .points file as it is read: where its header put each column.
struct QgisReading {
    // -1 marks a column the header did not name.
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
    // Only the first four columns are required. Without an enable column its index stays -1, and
    // every point counts as enabled. When a name occurs twice, the later column wins.
    if (std::any_of(q.columns, q.columns + 4, [](int c) { return c < 0; })) {
        error = at.text() + ": not a QGIS .points header (mapX,mapY,sourceX,sourceY,enable): " + quoted(line);
        return false;
    }
    q.header = true;
    return true;
}

bool qgis_line(QgisReading &q, std::string_view raw, const Where &at, ControlSet &set, std::string &error) {
    const std::string_view line = trimmed(raw);
    // This test has to precede the skipping of # lines, or the CRS would be lost as a comment.
    if (line.rfind("#CRS:", 0) == 0) {
        set.crs = std::string(trimmed(line.substr(5)));
        // An empty crs stands for WGS84 degrees, which is what switches on the range check further
        // down. That check looks at crs as each point is read, so a #CRS line must come before the
        // points it describes.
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
    // The values follow the order of QgisReading::columns, and the last defaults to 1, meaning
    // enabled. With the columns in that order, 2.5,48.5,100,-200,1 gives pixel (100, 200) at
    // latitude 48.5, longitude 2.5.
    double v[5] = {0, 0, 0, 0, 1};
    for (int k = 0; k < 5; ++k) {
        const auto column = static_cast<size_t>(q.columns[k]);
        // The sign is tested before the cast index is used, because -1 as a size_t is a huge
        // number. Fields beyond the named columns are ignored.
        if (q.columns[k] >= 0 && (column >= f.size() || !number(f[column], v[k]))) {
            error = at.text() + ": a point is mapX,mapY,sourceX,sourceY,enable in numbers, not " + quoted(line);
            return false;
        }
    }
    // A disabled row must still hold numbers, but its position is not range checked.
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

constexpr size_t kMaxLine = 65536;
constexpr size_t kMaxPoints = 1'000'000;

// The lines of a stream, without their ends (LF, CR LF or CR), one at a time: at most
// kMaxLine bytes of each are kept.
struct LineReader {
    // Borrowed, not owned: the stream must outlive the reader.
    std::streambuf &in;
    size_t number = 0;  // of the line last read
    bool too_long = false;
    bool nul = false;
};

// False only when no byte is left, so a last line without an end is still returned and a final
// line end adds no empty line. "a\r\n\nb" gives "a", "" and "b".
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
            // sgetc looks without consuming, so a lone CR ends the line and leaves the next line's
            // first byte in place.
            if (r.in.sgetc() == '\n') {
                r.in.sbumpc();
            }
            break;
        }
        r.nul = r.nul || c == 0;
        // Bytes past the limit are read and dropped, which bounds memory and keeps the line
        // numbers right. A line of exactly 65536 bytes passes; one more sets too_long.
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
    // Tested before the NUL check, since UTF-16 text usually holds NUL bytes too and the byte
    // order mark allows the more exact message.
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
    // The first line is read ahead of the loop because it helps choose the format; the loop then
    // starts with this same line.
    bool more = next_line(reader, line);
    if (more && line.rfind("\xEF\xBB\xBF", 0) == 0) {
        // Must happen before the format test and the header parse, as the mark would otherwise
        // stick to the first word and neither would match.
        line.erase(0, 3);  // a UTF-8 byte order mark, as Windows editors save one
    }
    // The first line's content or the name is enough: a .points file that begins with OziExplorer
    // is read as a map, and so is an empty file named .map.
    const bool ozi = (more && trimmed(line).rfind("OziExplorer", 0) == 0) || ends_with_map(name);
    QgisReading qgis;
    OziReading map;
    for (; more; more = next_line(reader, line)) {
        const Where at{name, reader.number};
        if (!text_line(reader, line, at, error) ||
            !(ozi ? ozi_line(map, reader.number, line, at, set, error) : qgis_line(qgis, line, at, set, error))) {
            return false;
        }
        // Checked after each line, so exactly 1,000,000 points are accepted and the next one is
        // refused.
        if (set.points.size() > kMaxPoints) {
            error =
                at.text() + ": more than " + std::to_string(kMaxPoints) + " control points, more than any fit needs";
            return false;
        }
    }
    if (ozi) {
        // The number does not advance at the end of the stream, so here it is the count of lines
        // read.
        return ozi_end(map, reader.number, name, set, error);
    }
    // Reached by an empty file or one of only comments and blank lines. A header with no points
    // after it succeeds with an empty list.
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

bool is_wgs84_crs(std::string_view crs) {
    const std::string c = lower(trimmed(crs));
    if (c == "epsg:4326" || c == "ogc:crs84" || c == "crs:84" || c == "urn:ogc:def:crs:epsg::4326") {
        return true;
    }
    // WKT: the identifier that ends the text is the whole CRS's (WKT2 ID[...], WKT1 AUTHORITY[...])
    std::string compact;
    for (const char ch : c) {
        // Dropping white space lets WKT that is indented or spread over lines match the fixed
        // tails below.
        if (std::isspace(static_cast<unsigned char>(ch)) == 0) {
            compact.push_back(ch);
        }
    }
    // The root must be geographic: a projected CRS can carry EPSG 4326 inside it for its base, yet
    // its coordinates are not degrees.
    const bool geographic = compact.rfind("geogcs[", 0) == 0 || compact.rfind("geogcrs[", 0) == 0 ||
                            compact.rfind("geographiccrs[", 0) == 0;
    const auto ends_with = [&](std::string_view tail) {
        return compact.size() >= tail.size() && compact.compare(compact.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The two closing brackets are the identifier's and the CRS's own, so an identifier nested
    // deeper, such as a datum's or a unit's, does not match.
    return geographic && (ends_with("id[\"epsg\",4326]]") || ends_with("authority[\"epsg\",\"4326\"]]"));
}

std::vector<std::string> control_file_names(std::string_view picture) {
    const std::string base = split_extension(picture).base;
    const std::string whole(picture);
    std::vector<std::string> names;
    // The order is kept in the result. For a base of "a" and a picture "a.png" it is a.points,
    // a.png.points, a.map, then the same three with upper-case endings.
    for (const std::string &name :
         {base + ".points", whole + ".points", base + ".map", base + ".POINTS", whole + ".POINTS", base + ".MAP"}) {
        // When base and whole are equal, both .points forms coincide and four names remain. A
        // linear search keeps the order, which sorting would lose.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}
