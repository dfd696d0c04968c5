// Where a chart lies, for drawing it on another grid: its transform (its polynomials, else
// the fit of its REF/ points), its border (PLY/) in latitude and longitude, the box that
// holds it, and what its header says of its datum. Longitudes are unwrapped about the
// chart's middle, so that a chart across the 180th meridian is one piece.
#pragma once

#include "bsb.h"
#include "common/geo.h"

#include <cstdint>
#include <string>
#include <vector>

struct ChartPlace {
    BSBGeoref georef{};
    int32_t width = 0;
    int32_t height = 0;
    std::vector<LatLon> border;  // 3 points or more; none: the image's edges bound it
    // The box of the chart's pixels (within its border), longitudes unwrapped.
    GeoBox box;
    int64_t scale = 0;          // KNP/SC=; 0 when the header has none
    std::string name, number;   // BSB/ NA= and NU=
    std::string datum_warning;  // a datum other than WGS84 or NAD83, or a DTM/ shift, named
};

// A chart's place from its open image. False, with the reason in `why`, for a chart that
// cannot be placed: fewer than 3 REF/ points and no polynomials, a REF/ or PLY/ position off
// the Earth (common/positions.h), a transform that puts its edges off it, or a border of
// more points than a chart is drawn with (10000).
bool place_chart(BSBImage &image, ChartPlace &place, std::string &why);

// A longitude as the chart's own: within 180 degrees of its middle.
double chart_longitude(const ChartPlace &place, double lon);

// The chart position (pixel x to the right, y down, from the image's top-left corner) of a
// latitude and longitude. False where the transform cannot be inverted.
bool chart_position(const ChartPlace &place, double lat, double lon, double &x, double &y);

// The longitudes, ascending, where the parallel `lat` crosses the border: between the 1st
// and 2nd, the 3rd and 4th, ... lies the inside (by the even-odd rule). Longitudes as the
// chart's own.
std::vector<double> border_crossings(const ChartPlace &place, double lat);
