// The chart index of a portfolio, charts.geojson: an RFC 7946 FeatureCollection with one
// Feature a chart, its border (PLY/, else its image outline) in longitude and latitude and the
// chart's header facts as properties, written beside a folder's tiles, carried in the viewer
// page and kept in an MBTiles file's metadata.
//
// The text is the same bytes for the same charts on every host: coordinates with six decimals
// (about 0.1 m), properties in a fixed order (file, number, name, scale, edition, datum,
// projection, palettes, maxzoom).
//
// A ring is closed, its exterior counter-clockwise and its longitudes within -180..180. A
// border that crosses the 180th meridian is cut there in two, as RFC 7946 asks (3.1.9): the
// chart's geometry is then a MultiPolygon of the part east of it (ending at 180) and the part
// west of it (starting at -180), each a valid ring of its own, so that a reader that knows
// nothing of the meridian still draws and tests it right. Every other chart is a Polygon.
#pragma once

#include <string>
#include <vector>

struct LonLat {
    double lon = 0.0;
    double lat = 0.0;
};

struct ChartIndexEntry {
    std::string file;     // its name, or its path below a shared folder (published_file_names)
    std::string number;   // NU=
    std::string name;     // NA=
    double scale = 0.0;   // SC=; 0 or less: not given (written as null)
    std::string edition;  // as the header gives it
    std::string datum;    // GD=
    std::string projection;
    std::vector<std::string> palettes;  // the tags of the tile sets made of it
    int max_zoom = 0;                   // the highest zoom at which it is drawn
    // The border in either turn, closed or not, its longitudes as the chart gives them (a
    // border across the meridian may run past 180 or jump from 180 to -180); a point off the
    // Earth is left out. Fewer than three distinct points: a Feature with a null geometry.
    std::vector<LonLat> border;
};

// charts.geojson of the charts, in their order.
std::string chart_index_geojson(const std::vector<ChartIndexEntry> &charts);
