// The Earth as the charts take it: the WGS84 ellipsoid that Mercator charts, their GeoTIFFs
// and their positions are worked out on, and the sphere of the same radius that web-map
// tiles are drawn on. Every part takes these from here, so that a value worked out in two
// places comes out the same to the last bit.
#pragma once

#include <string_view>

namespace bsb_earth {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegree = kPi / 180.0;  // a degree in radians

// WGS84: its semi-major axis in metres (the web map's sphere's radius too), its flattening
// and eccentricity.
inline constexpr double kSemiMajorAxis = 6378137.0;
inline constexpr double kFlattening = 1.0 / 298.257223563;
inline constexpr double kEccentricitySquared = kFlattening * (2.0 - kFlattening);
inline constexpr double kEccentricity = 0.0818191908426215;  // as published, to 15 digits

// The web-map grid's northern and southern edge: the latitude whose northing on the sphere
// is half the equator, atan(sinh(pi)).
inline constexpr double kWebMercatorEdgeLatitude = 85.0511287798066;

// The .prj beside a GeoTIFF in EPSG:3395 (WGS 84 / World Mercator), on the ellipsoid above.
inline constexpr std::string_view kWorldMercatorWkt =
    "PROJCS[\"WGS 84 / World Mercator\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],"
    "AUTHORITY[\"EPSG\",\"4326\"]],PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\",0],"
    "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],"
    "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
    "AUTHORITY[\"EPSG\",\"3395\"]]\n";

}  // namespace bsb_earth
