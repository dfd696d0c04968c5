// The affine transform of an image's pixel positions to EPSG:3395 (WGS 84 / World Mercator),
// as chartdump writes it into a GeoTIFF's tags and a world file.
#pragma once

// X = a[0] + a[1] x + a[2] y, Y = a[3] + a[4] x + a[5] y, pixel positions x to the right, y
// down from the top-left corner of the first pixel.
struct MercatorAffine {
    double a[6] = {};
    double worst = 0.0;     // the farthest the chart's transform strays from it, in pixels
    bool north_up = false;  // no turn: a[2] and a[4] 0 (a turn that moves no pixel 0.05 px is none)
};
