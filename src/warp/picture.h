// A picture that knows where it lies (in a CRS other than a north-up Mercator) drawn onto a
// north-up Mercator grid on WGS84, as a chart made from corners is laid out: the grid holds
// the picture's footprint, and its pixel is the picture's ground pixel at its centre. Each
// grid pixel takes the picture's pixel its centre falls in, or with bilinear sampling the
// mean of the four pixel centres around it; grid pixels outside the picture are white. The
// grid's pixels in the picture are worked out on a lattice (warp/lattice.h), so that drawing
// a band needs no transform: any number of threads draw at once.
#pragma once

#include "common/geo.h"
#include "image/held.h"
#include "warp/lattice.h"
#include "warp/place.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The latitude and longitude of a picture's pixel position (x to the right, y down, from its
// top-left corner); false where it cannot be told.
using PictureToLatLon = std::function<bool(double x, double y, double &lat, double &lon)>;

// The picture's pixel positions of grid positions, all at once: on entry `x` holds longitudes
// and `y` latitudes; NaN where there is none.
using LatLonToPicture = GridToImage;

// The footprint's points on each of the picture's edges, its first corner among them.
inline constexpr int kFootprintSteps = 8;

// The grid a picture is drawn on.
struct MercatorFrame {
    GeoBox box;  // east above west: by up to 360 across the 180th meridian
    int32_t width = 0;
    int32_t height = 0;
    // The picture's edges from its top-left corner on, kFootprintSteps points each, as it is
    // turned on the earth; longitudes within 180 degrees of the picture's middle.
    std::vector<LatLon> footprint;
};

// The frame of a picture of `width` x `height` pixels. False, with the reason in `why`, when a
// point of its edges cannot be placed, when it reaches past 85 degrees of latitude, or when
// the grid would be too large for a chart.
bool mercator_frame(int32_t width, int32_t height, const PictureToLatLon &at, MercatorFrame &frame, std::string &why);

// The latitude of a grid row position (0 at the top edge) and the longitude of a column one.
double frame_latitude(const MercatorFrame &frame, double row);
double frame_longitude(const MercatorFrame &frame, double column);

struct PictureWarp {
    int32_t width = 0;  // the grid's
    int32_t height = 0;
    Lattice lattice;                       // the picture's position of the grid's pixels
    const HeldPicture *picture = nullptr;  // outlives the warp
    bool bilinear = false;
};

// Works out the lattice of the frame's grid through `to_picture` (on the calling thread).
PictureWarp plan_warp(const MercatorFrame &frame, const LatLonToPicture &to_picture, const HeldPicture &picture,
                      bool bilinear);

// `count` grid pixels from pixel `first` on (raster order) as RGB. Safe from several threads.
void warp_pixels(const PictureWarp &warp, int64_t first, uint8_t *rgb, size_t count);
