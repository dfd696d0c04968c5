/*
 * Gathers what the charts' headers and places say into one TileMetadata. expand_chart_sets first
 * turns the named files into a flat list of charts and records how many each file gave; once the
 * charts are opened and their zooms settled, portfolio_metadata builds an index entry for each and
 * derives the name, description and centre. The two steps are joined by order alone: the charts
 * must still stand as expand_chart_sets listed them, or a set's title would replace the wrong
 * panels. Header text is turned to UTF-8 on the way in, and full paths are cut down before they
 * are published.
 */
#include "tiles/portfolio.h"

#include "platform/platform.h"
#include "survey/chart_set.h"
#include "survey/survey.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

// Latin-1 codes equal Unicode's, so a byte from 0x80 up becomes two: 0xE9 gives 0xC3 (0xC0 with
// the top two bits, 3) and 0xA9 (0x80 with the low six, 0x29). Text that is UTF-8 already would be
// encoded twice, so apply it once.
std::string utf8_of_latin1(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6U));
            out += static_cast<char>(0x80 | (b & 0x3FU));
        }
    }
    return out;
}

namespace {

// A field missing from the header and an empty one both come out as an empty string.
std::string header_text(const std::optional<std::string> &field) {
    return field ? utf8_of_latin1(*field) : std::string();
}

// The image's edges, clockwise from the top-left corner, with points between the corners
// so that a chart whose transform bends its edges keeps their shape.
std::vector<LonLat> image_outline(const ChartPlace &place) {
    constexpr int kSteps = 8;
    const auto w = static_cast<double>(place.width);
    const auto h = static_cast<double>(place.height);
    // The first corner is repeated so that side + 1 is valid for the last side.
    const double corners[5][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    std::vector<LonLat> outline;
    for (int side = 0; side < 4; ++side) {
        // t runs from 0 to 7/8 and stops short of the next corner, which the next side adds as its
        // own first point. So no corner comes twice: 32 points, with the ring left open.
        for (int i = 0; i < kSteps; ++i) {
            const double t = static_cast<double>(i) / kSteps;
            const double x = corners[side][0] + t * (corners[side + 1][0] - corners[side][0]);
            const double y = corners[side][1] + t * (corners[side + 1][1] - corners[side][1]);
            LonLat p;
            bsb_pixel_to_latlon(&place.georef, x, y, &p.lat, &p.lon);
            outline.push_back(p);
        }
    }
    return outline;
}

// A file's name without its folder.
std::string file_name(const std::string &path) {
    // Both separators count on every platform, so a path written with backslashes is cut too.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Adds a path's folders and name to `parts`, "." and ".." taken as they read.
void add_path_parts(const std::string &path, std::vector<std::string> &parts) {
    // A path with no further separator ends at its size, which then takes the loop past its end.
    // Doubled, leading and trailing separators give empty parts, which are skipped: "a//b/../c"
    // adds a, c.
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find_first_of(bsb_platform::kPathSeparators, at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            // A ".." above the root has nothing to remove and is dropped.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
}

// A path's folders from the root and its file's name: a relative one from the working
// folder, so that two paths to one folder give the same folders.
std::vector<std::string> path_parts(const std::string &path) {
    std::vector<std::string> parts;
    std::error_code error;
    if (!std::filesystem::path(path).is_absolute()) {
        const std::u8string here = std::filesystem::current_path(error).u8string();
        // If the working folder cannot be had, the relative path's own parts are used alone.
        add_path_parts(error ? std::string() : std::string(here.begin(), here.end()), parts);
    }
    add_path_parts(path, parts);
    return parts;
}

// How many folders two paths' parts share from the root.
size_t shared_folders(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    size_t n = 0;
    // The + 1 keeps each path's last part, the file name, out of the count: a/x.KAP and a/x.KAP
    // share one folder, not two. This also leaves at least the name for published_file_names to
    // print.
    while (n + 1 < a.size() && n + 1 < b.size() && a[n] == b[n]) {
        ++n;
    }
    return n;
}

}  // namespace

// One name for each path, in the same order. Charts with the same file name are compared, and the
// folders all of them share are cut: /c/a/1.KAP and /c/b/1.KAP share only c, so they become
// a/1.KAP and b/1.KAP. The same path given twice gets the same name twice.
std::vector<std::string> published_file_names(const std::vector<std::string> &paths) {
    std::vector<std::vector<std::string>> parts;
    std::map<std::string, std::vector<size_t>> by_name;  // the charts of each file name
    for (const std::string &path : paths) {
        parts.push_back(path_parts(path));
        by_name[parts.back().empty() ? std::string() : parts.back().back()].push_back(parts.size() - 1);
    }
    std::vector<std::string> names;
    for (const std::vector<std::string> &mine : parts) {
        if (mine.empty()) {
            names.emplace_back();
            continue;
        }
        // Starts at the file name alone. Comparing a chart with itself gives this same count, so a
        // name no other chart has stays bare.
        size_t common = mine.size() - 1;
        for (const size_t other : by_name[mine.back()]) {
            common = std::min(common, shared_folders(mine, parts[other]));
        }
        std::string name;
        for (size_t i = common; i < mine.size(); ++i) {
            name += (name.empty() ? "" : "/") + mine[i];
        }
        names.push_back(name);
    }
    return names;
}

ChartIndexEntry chart_index_entry(const std::string &file, BSBImage &image, const ChartPlace &place, int max_zoom) {
    const HeaderInfo header = read_header_info(image);
    ChartIndexEntry e;
    e.file = file;
    e.number = header_text(header.number);
    e.name = header_text(header.name);
    // A missing SC= or one that does not start with a number gives 0.
    e.scale = header.scale ? std::atof(header.scale->c_str()) : 0.0;
    e.edition = header_text(header.edition);
    e.datum = header_text(header.datum);
    e.projection = header_text(header.projection);
    for (const auto &[tag, lines] : header.palettes) {
        e.palettes.push_back(tag);
    }
    e.max_zoom = max_zoom;
    // Fewer than three points enclose no area, so the image's outline stands in. Border points are
    // latitude first, the entry's longitude first.
    if (place.border.size() >= 3) {
        for (const LatLon &p : place.border) {
            e.border.push_back({p.lon, p.lat});
        }
    } else {
        e.border = image_outline(place);
    }
    return e;
}

// The name is grown one label at a time, and a label is taken only if the count of those after it
// would fit too. No charts give an empty name.
std::string portfolio_name(const std::vector<ChartIndexEntry> &charts) {
    constexpr size_t kLongest = 80;
    auto label = [](const ChartIndexEntry &c) { return !c.number.empty() ? c.number : file_name(c.file); };
    if (charts.size() == 1) {
        return !charts[0].name.empty() ? charts[0].name : label(charts[0]);
    }
    std::string name;
    for (size_t i = 0; i < charts.size(); ++i) {
        const std::string next = (i == 0 ? "" : ", ") + label(charts[i]);
        const size_t left = charts.size() - i - 1;
        const std::string more = left == 0 ? "" : " and " + std::to_string(left) + " more";
        // the rest's count must still fit after this one
        const std::string rest = " and " + std::to_string(charts.size() - i) + " more";
        // The first label is taken whatever its length. Later, stopping at i is within the limit
        // if the label before was tested: its "more" counted the same charts as "rest" does now.
        // Of 5 charts, i = 1 leaves 3, so "more" says 3 and "rest" says 4, this one included.
        if (name.size() + next.size() + more.size() > kLongest && i > 0) {
            return name + rest;
        }
        name += next;
    }
    return name;
}

// The image's centre can lie outside a border that is bent or set to one side, so it serves only
// when no stretch qualifies.
LatLon point_on_chart(const ChartPlace &place) {
    LatLon centre;
    bsb_pixel_to_latlon(&place.georef, place.width / 2.0, place.height / 2.0, &centre.lat, &centre.lon);
    if (place.border.size() < 3) {
        return centre;
    }
    const double lat = (place.box.north + place.box.south) / 2.0;
    const std::vector<double> crossings = border_crossings(place, lat);
    double widest = 0.0;
    // Crossings go in pairs, into the border and out again, so the step of 2 skips the gaps
    // between stretches.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
        const double mid = (crossings[i] + crossings[i + 1]) / 2.0;
        double x = 0;
        double y = 0;
        // A border may reach past the image, so the middle must also fall on a pixel.
        const bool in_image =
            chart_position(place, lat, mid, x, y) && x >= 0 && y >= 0 && x < place.width && y < place.height;
        if (in_image && crossings[i + 1] - crossings[i] > widest) {
            widest = crossings[i + 1] - crossings[i];
            // Brings the longitude back within 180 degrees of zero: 190 becomes -170.
            centre = {lat, std::remainder(mid, 360.0)};
        }
    }
    return centre;
}

// Adds exactly one entry to `named` for each file, and the entries' chart counts sum to the charts
// returned; named_parts relies on this. Neither list given is cleared.
std::vector<std::string> expand_chart_sets(const std::vector<std::string> &files, std::vector<NamedFile> &named) {
    std::vector<std::string> charts;
    for (const std::string &file : files) {
        NamedFile n;
        if (!is_chart_set_name(file)) {
            charts.push_back(file);
            named.push_back(n);
            continue;
        }
        const ChartSet set = read_chart_set(file);
        charts.insert(charts.end(), set.panels.begin(), set.panels.end());
        n.charts = set.panels.size();
        n.titled = !set.name.empty() || !set.number.empty();
        n.title.name = utf8_of_latin1(set.name);
        n.title.number = utf8_of_latin1(set.number);
        // Published alone, the set has no namesake, so only its file name remains.
        n.title.file = published_file_names({file})[0];
        named.push_back(n);
    }
    return charts;
}

namespace {

// What names the portfolio: each chart's entry, a titled chart set in its panels' place.
std::vector<ChartIndexEntry> named_parts(const std::vector<NamedFile> &named,
                                         const std::vector<ChartIndexEntry> &entries) {
    std::vector<ChartIndexEntry> parts;
    size_t next = 0;
    for (const NamedFile &n : named) {
        // Walks the flat list by each file's chart count, untitled sets giving their panels one by
        // one. The end is capped so that a count too large cannot run past the entries.
        const size_t end = std::min(next + n.charts, entries.size());
        if (n.titled) {
            parts.push_back(n.title);
        } else {
            parts.insert(parts.end(), entries.begin() + static_cast<std::ptrdiff_t>(next),
                         entries.begin() + static_cast<std::ptrdiff_t>(end));
        }
        next = end;
    }
    return parts;
}

}  // namespace

// Needs at least one chart, with its image still open and its top zoom settled, as the zoom goes
// into the index.
TileMetadata portfolio_metadata(std::vector<TileChart> &charts, const std::vector<NamedFile> &named,
                                const std::string &name, const std::string &attribution,
                                const std::vector<std::string> &palettes) {
    TileMetadata meta;
    std::vector<ChartIndexEntry> entries;
    std::vector<std::string> paths;
    for (const TileChart &c : charts) {
        paths.push_back(c.path);
    }
    const std::vector<std::string> published = published_file_names(paths);
    for (TileChart &c : charts) {
        // The number of entries so far is this chart's index, so published names and charts stay
        // in step.
        entries.push_back(chart_index_entry(published[entries.size()], c.image, c.place, c.top_zoom));
        meta.description +=
            (meta.description.empty() ? "" : "; ") + utf8_of_latin1(c.place.number + " " + c.place.name);
    }
    // A name given by the caller wins and is used as it is.
    meta.name = !name.empty() ? name : portfolio_name(named_parts(named, entries));
    meta.charts = chart_index_geojson(entries);
    meta.attribution = attribution;
    meta.palettes = palettes;
    // the centre on the chart of the least scale drawn at the least zoom
    const TileChart *widest = &charts[0];
    for (const TileChart &c : charts) {
        if (c.place.scale > widest->place.scale) {
            widest = &c;
        }
    }
    meta.center = point_on_chart(widest->place);
    return meta;
}
