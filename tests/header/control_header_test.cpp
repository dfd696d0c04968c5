// The header of a chart from control points, read back by the library as chartinfo and
// charttiles read it: its PWX/PWY polynomials place every pixel of the picture within 0.01 px
// of the fit, and its SK=, REF/ and PLY/ lines say what the fit says.
#include "header/control_header.h"
#include "bsb.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// A dozen points of a picture turned 16.5 degrees (north to its up-left, as chart 12205's
// inset), a pixel 2e-5 degrees, with a stretch along x for order 2.
std::vector<ControlPoint> turned_points(double stretch) {
    std::vector<ControlPoint> points;
    const double a = -16.5288889 * 3.14159265358979323846 / 180.0;
    for (int i = 0; i < 12; ++i) {
        ControlPoint p;
        const int row = i / 4;  // of a 4 x 3 grid
        p.x = kWidth * (0.03 + 0.31 * (i % 4)) + 0.5;
        p.y = kHeight * (0.04 + 0.45 * row);
        const double n = bsb_mercator_northing(36.25, 0) / 6378137.0 * 180.0 / 3.14159265358979323846 +
                         2e-5 * (std::sin(a) * p.x - std::cos(a) * p.y) + stretch * p.x * p.x;
        p.lon = -76.3 + 2e-5 * (std::cos(a) * p.x + std::sin(a) * p.y);
        p.lat = bsb_mercator_latitude(n * 3.14159265358979323846 / 180.0 * 6378137.0, 0);
        p.label = "--gcp " + std::to_string(i + 1);
        points.push_back(p);
    }
    return points;
}

std::string header_of(const std::vector<ControlPoint> &points, const ControlFit &fit, const std::vector<LatLon> &border,
                      double &polynomial_px) {
    BoundsHeader h;
    h.name = "Turned";
    const Template t = control_template(h, kWidth, kHeight, points, fit.transform, border, "test", polynomial_px);
    std::string text;
    for (const std::string &line : t.lines) {
        text += line;
    }
    return text;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &tag) {
    std::vector<std::string> found;
    size_t at = 0;
    while ((at = text.find("\r\n" + tag, at)) != std::string::npos) {
        const size_t start = at + 2;
        at = text.find("\r\n", start);
        found.push_back(text.substr(start, at - start));
    }
    return found;
}

class ControlHeader : public testing::TestWithParam<int> {};

TEST_P(ControlHeader, TheLibraryPlacesThePictureAsTheFit) {
    const int order = GetParam();
    const std::vector<ControlPoint> points = turned_points(order == 1 ? 0.0 : 2e-11);
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, order, fit, error)) << error;
    double polynomial_px = 1.0;
    const std::string text = header_of(points, fit, {}, polynomial_px);
    EXPECT_LT(polynomial_px, 0.01);

    TempDir dir;
    write_file(dir.file("c.kap"), chart_bytes(text + "RGB/1,255,255,255\r\nIFM/1\r\n", 1,
                                              std::vector<std::string>(kHeight, std::string("\x01\x00", 2))));
    BSBImage image{};
    ASSERT_EQ(bsb_open_header(dir.file("c.kap").c_str(), &image), 1);
    BSBGeoref g{};
    ASSERT_EQ(bsb_georeference(&image, &g), 1);
    EXPECT_EQ(g.method, BSB_GEO_POLYNOMIALS);
    EXPECT_EQ(g.order, 3);
    double worst = 0.0;
    for (int j = 0; j <= 16; ++j) {
        for (int i = 0; i <= 16; ++i) {
            const double x = kWidth * i / 16.0;
            const double y = kHeight * j / 16.0;
            double lat = 0.0;
            double lon = 0.0;
            ASSERT_EQ(bsb_pixel_to_latlon(&g, x, y, &lat, &lon), 1);
            double fx = 0.0;
            double fy = 0.0;
            fit_pixel(fit.transform, lat, lon, fx, fy);
            worst = std::max(worst, std::hypot(fx - x, fy - y));
            double bx = 0.0;
            double by = 0.0;
            ASSERT_EQ(bsb_latlon_to_pixel(&g, lat, lon, &bx, &by), 1);
            EXPECT_NEAR(bx, x, 1e-6);
            EXPECT_NEAR(by, y, 1e-6);
        }
    }
    EXPECT_LT(worst, 0.01);
    bsb_close(&image);
}

INSTANTIATE_TEST_SUITE_P(Orders, ControlHeader, testing::Values(1, 2, 3));

TEST(ControlHeaderLines, SkewPointsAndBorder) {
    const std::vector<ControlPoint> points = turned_points(0.0);
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 1, fit, error)) << error;
    double polynomial_px = 0.0;
    const std::string text = header_of(points, fit, {}, polynomial_px);
    const std::vector<std::string> knp = lines_with(text, "KNP/");
    ASSERT_EQ(knp.size(), 1U);
    EXPECT_NE(knp[0].find("GD=WGS84,PR=MERCATOR"), std::string::npos) << knp[0];
    EXPECT_NE(knp[0].find(",SK=343.47111"), std::string::npos) << knp[0];  // as the published inset gives it
    EXPECT_NE(knp[0].find(",TA=433.47111"), std::string::npos) << knp[0];
    // a pixel of 2e-5 degrees at the middle's 36.2276 N: DX=DY=1.798 m, scale round(DX x 10000)
    EXPECT_NE(knp[0].find("KNP/SC=17981,"), std::string::npos) << knp[0];
    EXPECT_NE(knp[0].find(",DX=1.798079,DY=1.798079"), std::string::npos) << knp[0];
    const std::vector<std::string> ref = lines_with(text, "REF/");
    ASSERT_EQ(ref.size(), 12U);
    EXPECT_EQ(ref[0].substr(0, 14), "REF/1,90.5,80,");
    EXPECT_EQ(lines_with(text, "PLY/").size(), 32U);  // the outline: 8 points an edge
    for (const char *tag : {"WPX/3,", "WPY/3,", "PWX/3,", "PWY/3,"}) {
        const std::vector<std::string> poly = lines_with(text, tag);
        ASSERT_EQ(poly.size(), 1U) << tag;
        EXPECT_EQ(std::count(poly[0].begin(), poly[0].end(), ','), 10) << poly[0];
        EXPECT_LT(poly[0].size(), 1023U);  // a line a template reader takes whole
    }

    const std::vector<LatLon> border = {{36.25, -76.3}, {36.26, -76.25}, {36.2, -76.22}, {36.19, -76.29}};
    const std::string bordered = header_of(points, fit, border, polynomial_px);
    const std::vector<std::string> ply = lines_with(bordered, "PLY/");
    ASSERT_EQ(ply.size(), 4U);
    EXPECT_EQ(ply[1], "PLY/2,36.260000000,-76.250000000");
}

}  // namespace
