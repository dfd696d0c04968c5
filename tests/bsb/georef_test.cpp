// Where a chart lies: the Mercator northing on the WGS84 ellipsoid and on the web-map
// sphere against known values, and pixel positions to latitude and longitude and back.
#include "bsb.h"
#include "bsb/earth.h"
#include "bsb/portable_math.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace testing_support;

namespace {

struct Northing {
    double lat;
    double ellipsoid;  // metres
    double sphere;
};

// Known values: 45 degrees on WGS84 is the 5591295.92 m of the EPSG examples; 85.0511287798
// degrees is the edge of the web-map tiles, 20037508.34 m, half the equator's length.
TEST(Georef, MercatorNorthings) {
    for (const Northing &n :
         {Northing{0.0, 0.0, 0.0}, Northing{10.0, 1111475.1029, 1118889.9749},
          Northing{45.0, 5591295.9186, 5621521.4862}, Northing{60.0, 8362698.5485, 8399737.8898},
          Northing{-33.5, -3938277.7531, -3961860.2174}, Northing{85.0511287798, 19994875.2498, 20037508.3428}}) {
        EXPECT_NEAR(bsb_mercator_northing(n.lat, 0), n.ellipsoid, 1e-3) << n.lat;
        EXPECT_NEAR(bsb_mercator_northing(n.lat, 1), n.sphere, 1e-3) << n.lat;
        EXPECT_NEAR(bsb_mercator_latitude(n.ellipsoid, 0), n.lat, 1e-8) << n.lat;  // the table's 0.1 mm
        EXPECT_NEAR(bsb_mercator_latitude(n.sphere, 1), n.lat, 1e-8) << n.lat;
        EXPECT_NEAR(bsb_mercator_latitude(bsb_mercator_northing(n.lat, 0), 0), n.lat, 1e-12) << n.lat;
    }
    EXPECT_NEAR(bsb_metres_per_degree(0.0, 0), 111319.4908, 1e-4);  // 2 pi a / 360
    EXPECT_NEAR(bsb_metres_per_degree(45.0, 0), 78846.8351, 1e-4);
    EXPECT_NEAR(bsb_metres_per_degree(60.0, 1), 111319.4908 / 2, 1e-4);
}

// The Mercator of plain arithmetic against the system library's formulas (and the EPSG
// examples' 45 degrees), over the latitudes and past them: a transform far outside its chart
// asks for the latitudes of northings beyond any pole's.
TEST(Georef, PortableMercatorAsTheSystemLibrarys) {
    constexpr double kPi = 3.14159265358979323846;
    const double e = std::sqrt(1.0 / 298.257223563 * (2.0 - 1.0 / 298.257223563));
    const auto libm_northing = [&](double lat, double ecc) {
        const double phi = lat * kPi / 180.0;
        return std::asinh(std::tan(phi)) - ecc * std::atanh(ecc * std::sin(phi));
    };
    EXPECT_NEAR(portable_northing(45.0) * 6378137.0, 5591295.9186, 1e-4);
    struct Latitude {
        double degrees;
        double near;  // near a pole tan's own last bit is larger
    };
    for (const Latitude l : {Latitude{-89.9999, 1e-9},
                             {-84.9, 1e-13},
                             {-60.0, 1e-13},
                             {-33.5, 1e-13},
                             {-1e-9, 1e-13},
                             {0.0, 1e-13},
                             {1e-7, 1e-13},
                             {10.0, 1e-13},
                             {36.25, 1e-13},
                             {45.0, 1e-13},
                             {80.0, 1e-13},
                             {89.99, 1e-11},
                             {89.9999, 1e-9}}) {
        const double lat = l.degrees;
        EXPECT_NEAR(portable_northing(lat), libm_northing(lat, e), l.near) << lat;
        EXPECT_NEAR(portable_sphere_northing(lat), libm_northing(lat, 0.0), l.near) << lat;
        EXPECT_NEAR(portable_latitude(portable_northing(lat)), lat, 1e-12) << lat;
        EXPECT_NEAR(portable_sphere_latitude(portable_sphere_northing(lat)), lat, 1e-12) << lat;
        const double metres = 6378137.0 * kPi / 180.0 * std::cos(lat * kPi / 180.0);
        EXPECT_NEAR(portable_metres_per_degree(lat),
                    metres / std::sqrt(1.0 - e * e * std::pow(std::sin(lat * kPi / 180.0), 2)), 1e-8)
            << lat;
        EXPECT_NEAR(portable_sphere_metres_per_degree(lat), metres, 1e-8) << lat;
        EXPECT_NEAR(portable_cos(lat * kPi / 180.0), std::cos(lat * kPi / 180.0), 1e-15) << lat;
    }
    for (const double n : {-40.0, -12.0, 9.9, 10.5, 25.0, 1e6, 1e300}) {
        const double sphere = (2.0 * std::atan(std::exp(n)) - kPi / 2.0) * 180.0 / kPi;
        EXPECT_NEAR(portable_sphere_latitude(n), sphere, 1e-12) << n;
        EXPECT_LE(std::fabs(portable_latitude(n)), 90.0) << n;
        EXPECT_GT(std::fabs(portable_latitude(n)), std::fabs(sphere) - 1e-3) << n;
    }
    EXPECT_EQ(portable_northing(90.0), HUGE_VAL);
    EXPECT_EQ(portable_sphere_northing(-90.0), -HUGE_VAL);
    EXPECT_EQ(portable_latitude(HUGE_VAL), 90.0);
    EXPECT_EQ(portable_latitude(-HUGE_VAL), -90.0);
    EXPECT_TRUE(std::isnan(portable_latitude(std::nan(""))));
    EXPECT_TRUE(std::isnan(portable_northing(std::nan(""))));
    EXPECT_EQ(portable_northing(0.0), 0.0);
    EXPECT_EQ(portable_sphere_latitude(0.0), 0.0);
}

// The published chart's own polynomials give its REF/ points to within its ERR/ residuals,
// and to_pixel undoes to_latlon.
TEST(Georef, PublishedPolynomialsAndTheirInverse) {
    const std::string path = std::string(EXAMPLES_DIR) + "/../../shared/charts/12205_12.KAP";
    if (!file_exists(path)) {
        GTEST_SKIP() << "the published charts are not beside the project";
    }
    BSBImage image{};
    ASSERT_EQ(bsb_open_header(path.c_str(), &image), 1);
    BSBGeoref g{};
    ASSERT_EQ(bsb_georeference(&image, &g), 1);
    EXPECT_EQ(g.method, BSB_GEO_POLYNOMIALS);
    BSBRefPoint points[16] = {};
    ASSERT_EQ(bsb_read_ref_points(&image, points, 16), 11);
    EXPECT_EQ(points[7].number, 8);
    EXPECT_EQ(points[7].x, 48.0);
    EXPECT_DOUBLE_EQ(points[7].lon, -76.3175805556);
    for (const BSBRefPoint &p : points) {
        if (p.number == 0) {
            break;
        }
        double x = 0.0;
        double y = 0.0;
        ASSERT_EQ(bsb_latlon_to_pixel(&g, p.lat, p.lon, &x, &y), 1);
        EXPECT_LT(std::hypot(x - p.x, y - p.y), 0.5) << "REF/" << p.number;  // ERR/ says at most 0.46
    }
    for (const double xy : {0.0, 617.5, 2296.0}) {
        double lat = 0.0;
        double lon = 0.0;
        double x = 0.0;
        double y = 0.0;
        ASSERT_EQ(bsb_pixel_to_latlon(&g, xy, 1230.0 - xy / 2, &lat, &lon), 1);
        ASSERT_EQ(bsb_latlon_to_pixel(&g, lat, lon, &x, &y), 1);
        EXPECT_NEAR(x, xy, 1e-8);
        EXPECT_NEAR(y, 1230.0 - xy / 2, 1e-8);
    }
    bsb_close(&image);
}

// The .prj's ellipsoid is the one the positions are worked out on, and the eccentricity
// written out is the flattening's.
TEST(Georef, WorldMercatorWktOnTheSameEllipsoid) {
    const std::string wkt(bsb_earth::kWorldMercatorWkt);
    const std::string spheroid = "SPHEROID[\"WGS 84\",";
    const size_t at = wkt.find(spheroid);
    ASSERT_NE(at, std::string::npos);
    char *end = nullptr;
    const double a = std::strtod(wkt.c_str() + at + spheroid.size(), &end);
    ASSERT_EQ(*end, ',');
    const double inverse_flattening = std::strtod(end + 1, &end);
    EXPECT_EQ(a, bsb_earth::kSemiMajorAxis);
    EXPECT_EQ(1.0 / inverse_flattening, bsb_earth::kFlattening);
    EXPECT_NEAR(bsb_earth::kEccentricity, std::sqrt(bsb_earth::kEccentricitySquared), 1e-16);
}

}  // namespace
