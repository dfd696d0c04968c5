// Control points: pixels of a picture whose latitude and longitude are known (graticule
// crossings, a position read off a scan), as a user types them (--gcp PX,PY,LAT,LON), as the
// QGIS georeferencer saves them (.points) and as atlas tools export them with a picture
// (OziExplorer .map, version 2.x). The readers take text and say what they refuse with the
// file's name and line; positions in another datum or CRS go to WGS84 through PROJ.
#pragma once

#include "common/geo.h"

#include <istream>
#include <string>
#include <string_view>
#include <vector>

struct ControlPoint {
    double x = 0.0;  // pixel column and row from the top-left corner of the top-left pixel
    double y = 0.0;
    double lat = 0.0;  // degrees, in the set's datum or CRS until taken to WGS84
    double lon = 0.0;
    std::string label;  // where it was given, for messages: "--gcp 2", "scan.points line 4"
};

struct ControlSet {
    std::vector<ControlPoint> points;
    // Where the positions are: empty for WGS84 latitude and longitude; else a CRS as PROJ
    // takes it (EPSG:n, WKT), whose x and y (longitude and latitude for a geographic one) are
    // held in `lon` and `lat` until taken to WGS84.
    std::string crs;
    std::string datum;           // the .map file's datum name, as written, for messages
    std::string source;          // the file's path, or "--gcp"
    std::vector<LatLon> border;  // the .map file's MMPLL lines, in its datum
};

// One --gcp PX,PY,LAT,LON. False with the reason in `error`.
bool parse_gcp(std::string_view text, ControlPoint &point, std::string &error);

// A border given as LAT,LON;LAT,LON;... (at least 3 points). False with the reason.
bool parse_border(std::string_view text, std::vector<LatLon> &border, std::string &error);

// A control-point file read as a stream, a line at a time (each at most 64 KiB, a bad line
// quoted to 80 bytes): an OziExplorer .map file (version 2.x: its datum on line 5, the points
// Point01 to Point30 in degrees and minutes, empty ones skipped, its MMPLL border) when its
// first line says so or its name ends in .map, else a QGIS georeferencer .points file
// ("#CRS: ..." first or not, a header line naming mapX, mapY, sourceX (or pixelX), sourceY
// (or pixelY) and enable, then a point a line; rows with enable 0 left out; source Y negative
// downward, as QGIS writes it). False with "NAME line N: reason" or "NAME: reason" in `error`,
// a UTF-16 file named as such.
bool read_control_stream(std::istream &in, const std::string &name, ControlSet &set, std::string &error);

// The same of a text in memory.
bool read_control_text(std::string_view text, const std::string &name, ControlSet &set, std::string &error);

// Whether a CRS as a .points file gives it is WGS84 latitude and longitude itself
// (EPSG:4326, OGC:CRS84, their WKT), which needs no PROJ.
bool is_wgs84_crs(std::string_view crs);

// The files of control points that may lie beside a picture, in the order they are looked
// for: its base (the path less its extension, as for a world file) with .points, the whole
// name with .points (as QGIS saves it), then the base with .map, in small letters and in
// capitals.
std::vector<std::string> control_file_names(std::string_view picture);

// The control points of a .points or .map file. A Failure, naming the file and the line,
// when it cannot be read or used.
ControlSet read_control_file(const std::string &path);

// The first of control_file_names that exists; empty when none does ("-" has none).
std::string find_control_file(const std::string &picture);

// The set's positions and border taken to WGS84 latitude and longitude, through PROJ (the
// module bsb-geo.so) when they are in another datum or CRS; WGS84 points need no PROJ. A
// Failure naming the datum or CRS when PROJ cannot take it, or the build has no PROJ.
void control_set_to_wgs84(ControlSet &set);
