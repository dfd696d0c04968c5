// Control points from their files, and to WGS84: through PROJ's way from their datum or CRS,
// the one the pictures that know where they lie take (picture_place.h).
#include "common/cli.h"
#include "geo/control_points.h"
#include "geo/picture_place.h"

#include <algorithm>
#include <fstream>

ControlSet read_control_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail_errno(path);
    }
    ControlSet set;
    std::string error;
    if (!read_control_stream(in, path, set, error)) {
        fail("chartpack: " + error + "\n");
    }
    return set;
}

std::string find_control_file(const std::string &picture) {
    if (picture == "-") {
        return "";
    }
    for (const std::string &name : control_file_names(picture)) {
        // A name counts as existing only when it can be opened for reading, so an unreadable file
        // is passed over for the next name.
        if (std::ifstream(name).good()) {
            return name;
        }
    }
    return "";
}

void control_set_to_wgs84(ControlSet &set) {
    if (set.crs.empty()) {
        return;
    }
    PicturePlace place;
    place.found = true;
    place.crs = set.crs;
    place.source = set.datum.empty() ? set.source : set.source + ", datum " + set.datum;
    // With this affine a "pixel" column and row come out as the same x and y, so pixel_latlon can
    // be used on positions that are already in the CRS.
    const double identity[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};  // x, y as the CRS's own positions
    std::copy(identity, identity + 6, place.affine);
    const std::string what =
        set.datum.empty() ? "the CRS of " + set.source : "the datum \"" + set.datum + "\" of " + set.source;
    const GeoTransformPtr t = geo_transform(place);
    if (!t) {
        fail("chartpack: " + what +
             " needs PROJ to reach WGS84, which this build does not have: give the points in WGS84\n");
    }
    const auto take = [&](double &lat, double &lon, const std::string &label) {
        double wlat = 0.0;
        double wlon = 0.0;
        // Longitude goes in first, as x, and latitude second, as y, while the results come back
        // latitude first. Swapping either pair would mirror the positions without an error.
        if (!pixel_latlon(*t, place, lon, lat, wlat, wlon)) {
            fail("chartpack: " + label + ": PROJ cannot take its position from " + what + " to WGS84\n");
        }
        lat = wlat;
        lon = wlon;
    };
    for (ControlPoint &p : set.points) {
        take(p.lat, p.lon, p.label);
    }
    for (LatLon &p : set.border) {
        take(p.lat, p.lon, set.source + " MMPLL");
    }
    // Marks the set as WGS84 now, so a second call returns at the first test and does not convert
    // the positions twice.
    set.crs.clear();
}
