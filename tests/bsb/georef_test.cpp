// Where a chart lies: the Mercator northing on the WGS84 ellipsoid and on the web-map
// sphere against worked values, and pixel positions to latitude and longitude and back.
#include "bsb.h"
#include "bsb/earth.h"
#include "bsb/portable_math.h"
#include "support/support.h"
#include "support/worked_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace testing_support;

namespace {

constexpr double kRadius = 6378137.0;  // WGS84's semi-major axis, the web map's sphere

bool sphere(const WorkedValue &w) { return w.words.at(0) == "sphere"; }

// The worked values (45 degrees on WGS84 is the 5591295.92 m of the EPSG examples;
// 85.0511287798 degrees is the edge of the web-map tiles, 20037508.34 m, half the equator's
// length) through the library's interface.
TEST(Georef, MercatorNorthings) {
    for (const WorkedValue &w : worked_values("northing")) {
        const double lat = w.inputs[0];
        EXPECT_NEAR(bsb_mercator_northing(lat, sphere(w) ? 1 : 0), w.outputs[0], w.tolerance) << w.line;
        if (!sphere(w)) {
            EXPECT_NEAR(bsb_mercator_latitude(bsb_mercator_northing(lat, 0), 0), lat, 1e-12) << w.line;
        }
    }
    for (const WorkedValue &w : worked_values("latitude")) {
        EXPECT_NEAR(bsb_mercator_latitude(w.inputs[0], sphere(w) ? 1 : 0), w.outputs[0], w.tolerance) << w.line;
    }
    for (const WorkedValue &w : worked_values("metres_per_degree")) {
        EXPECT_NEAR(bsb_metres_per_degree(w.inputs[0], sphere(w) ? 1 : 0), w.outputs[0], w.tolerance) << w.line;
    }
}

// The Mercator of plain arithmetic against the worked values, over the latitudes and past
// them: a transform far outside its chart asks for the latitudes of northings beyond any
// pole's.
TEST(Georef, PortableMercatorAsTheWorkedValues) {
    constexpr double kPi = 3.14159265358979323846;
    for (const WorkedValue &w : worked_values("northing")) {
        const double lat = w.inputs[0];
        const double northing = sphere(w) ? portable_sphere_northing(lat) : portable_northing(lat);
        EXPECT_NEAR(northing * kRadius, w.outputs[0], w.tolerance) << w.line;
        EXPECT_NEAR(sphere(w) ? portable_sphere_latitude(northing) : portable_latitude(northing), lat, 1e-12) << w.line;
        EXPECT_NEAR(portable_cos(lat * kPi / 180.0), std::cos(lat * kPi / 180.0), 1e-15) << lat;
    }
    for (const WorkedValue &w : worked_values("metres_per_degree")) {
        const double lat = w.inputs[0];
        EXPECT_NEAR(sphere(w) ? portable_sphere_metres_per_degree(lat) : portable_metres_per_degree(lat), w.outputs[0],
                    w.tolerance)
            << w.line;
    }
    for (const WorkedValue &w : worked_values("latitude")) {
        const double n = w.inputs[0] / kRadius;
        if (sphere(w)) {
            EXPECT_NEAR(portable_sphere_latitude(n), w.outputs[0], w.tolerance) << w.line;
            continue;
        }
        EXPECT_LE(std::fabs(portable_latitude(n)), 90.0) << w.line;
        EXPECT_NEAR(portable_latitude(n), w.outputs[0], w.tolerance) << w.line;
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
