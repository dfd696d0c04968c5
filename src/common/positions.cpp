/*
 * Scans header records in order and describes the first REF/ or PLY/ one whose latitude and
 * longitude fall outside the accepted range.
 */
#include "common/positions.h"

#include "bsb/header_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// A NaN fails its comparison, so it counts as off the Earth.
bool on_the_earth(double lat, double lon) { return std::fabs(lat) <= 90.0 && std::fabs(lon) <= 360.0; }

std::string position_off_the_earth(const std::vector<std::string> &records) {
    for (const std::string &r : records) {
        const bool ref = r.rfind("REF/", 0) == 0;
        if (!ref && r.rfind("PLY/", 0) != 0) {
            continue;
        }
        const std::vector<double> v = bsb_text::numbers_of(r, 4);
        const size_t lat = ref ? 3 : 1;  // REF/n,x,y,lat,lon; PLY/n,lat,lon
        // A record with too few numbers is passed over, not reported: REF/ needs at least five,
        // PLY/ three.
        if (v.size() > lat + 1 && !on_the_earth(v[lat], v[lat + 1])) {
            char text[96];
            std::snprintf(text, sizeof text, " is off the Earth: latitude %g, longitude %g", v[lat], v[lat + 1]);
            return r.substr(0, std::min(r.find(','), r.size())) + text;
        }
    }
    return "";
}
