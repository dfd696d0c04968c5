// The fit of control points on worked transforms: a turned, scaled and sheared Mercator
// picture is recovered exactly by order 1 and a quadratic stretch by order 2, residuals in
// pixels and metres, a mistyped point named, the skew of a published chart's transform, the
// refusals naming the points, and the order-3 polynomials within 0.01 px of the fit over a
// large chart.
#include "geo/control_fit.h"
#include "bsb.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

double northing(double lat) { return bsb_mercator_northing(lat, 0) / 6378137.0 * 180.0 / kPi; }
double latitude(double n) { return bsb_mercator_latitude(n * kPi / 180.0 * 6378137.0, 0); }

// A picture's truth: longitude and northing (degrees of the equator) affine in the pixel,
// plus a quadratic stretch of the northing.
struct Truth {
    double lon[3];
    double n[3];
    double stretch = 0.0;  // n += stretch x²
    void place(double x, double y, double &lat, double &lon_out) const {
        lon_out = lon[0] + lon[1] * x + lon[2] * y;
        lat = latitude(n[0] + n[1] * x + n[2] * y + stretch * x * x);
    }
};

// North `degrees` clockwise from the picture's up (the chart's SK=), `d` degrees a pixel, the
// first pixel at 36.25 N 76.3 W, sheared by `shear`.
Truth turned(double degrees, double d, double shear) {
    const double a = degrees * kPi / 180.0;
    const double n0 = northing(36.25);
    return {{-76.3, d * std::cos(a), d * (std::sin(a) + shear)}, {n0, d * std::sin(a), -d * std::cos(a)}};
}

// A dozen points over a picture, with a fraction of a pixel of noise when `noise`.
std::vector<ControlPoint> points_of(const Truth &t, int width, int height, double noise) {
    std::vector<ControlPoint> points;
    for (int i = 0; i < 12; ++i) {
        ControlPoint p;
        const int row = i / 4;  // of a 4 x 3 grid
        // a 4 x 3 grid over the picture, each point a little off it, as one picks them
        p.x = width * (0.03 + 0.31 * (i % 4) + 0.02 * std::sin(i * 3.1));
        p.y = height * (0.04 + 0.45 * row + 0.02 * std::cos(i * 1.3));
        t.place(p.x, p.y, p.lat, p.lon);
        p.x += noise * std::sin(i * 1.7);
        p.y += noise * std::cos(i * 2.3);
        p.label = "--gcp " + std::to_string(i + 1);
        points.push_back(p);
    }
    return points;
}

// Over the whole picture: the RMS and worst pixel distance of the fit's place from the truth's.
void against_truth(const ControlFit &fit, const Truth &t, int width, int height, double &rms, double &worst) {
    double sum = 0.0;
    int n = 0;
    worst = 0.0;
    for (int j = 0; j <= 20; ++j) {
        for (int i = 0; i <= 20; ++i) {
            const double x = width * i / 20.0;
            const double y = height * j / 20.0;
            double lat = 0.0;
            double lon = 0.0;
            t.place(x, y, lat, lon);
            double fx = 0.0;
            double fy = 0.0;
            fit_pixel(fit.transform, lat, lon, fx, fy);
            const double d = std::hypot(fx - x, fy - y);
            sum += d * d;
            worst = std::max(worst, d);
            ++n;
        }
    }
    rms = std::sqrt(sum / n);
}

struct Recovery {
    const char *name;
    Truth truth;
    int order;
    double noise;     // pixels
    double rms_px;    // at most, over the picture
    double worst_px;  // at most
    double skew;      // the fit's at the middle
};

void PrintTo(const Recovery &c, std::ostream *os) { *os << c.name; }

class FitRecovers : public testing::TestWithParam<Recovery> {};

TEST_P(FitRecovers, TheTruthOverThePicture) {
    const Recovery &c = GetParam();
    const std::vector<ControlPoint> points = points_of(c.truth, 3000, 2000, c.noise);
    std::string error;
    ASSERT_TRUE(check_control_points(points, c.order, 3000, 2000, error)) << error;
    ControlFit fit;
    ASSERT_TRUE(fit_control_points(points, c.order, fit, error)) << error;
    double rms = 0.0;
    double worst = 0.0;
    against_truth(fit, c.truth, 3000, 2000, rms, worst);
    EXPECT_LE(rms, c.rms_px);
    EXPECT_LE(worst, c.worst_px);
    EXPECT_NEAR(fit_skew(fit.transform, 1500, 1000), c.skew, 0.01);
    EXPECT_LE(fit.rms_px, c.noise + 1e-3);
    EXPECT_TRUE(fit.suspects.empty());
    // and back: the pixel of the fit's position of a pixel
    double lat = 0.0;
    double lon = 0.0;
    ASSERT_TRUE(fit_position(fit.transform, 2999, 1, lat, lon));
    double x = 0.0;
    double y = 0.0;
    fit_pixel(fit.transform, lat, lon, x, y);
    EXPECT_NEAR(x, 2999, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6);
}

Truth stretched() {
    Truth t = turned(-5.0, 2e-5, 0.0);
    t.stretch = 2e-11;  // a mild stretch: 9 px at the picture's right edge
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FitRecovers,
    testing::Values(Recovery{"NorthUpExact", turned(0.0, 2e-5, 0.0), 1, 0.0, 1e-6, 1e-6, 0.0},
                    Recovery{"TurnedExact", turned(-16.5288889, 2e-5, 0.0), 1, 0.0, 1e-6, 1e-6, 343.4711111},
                    Recovery{"TurnedShearedExact", turned(3.0, 1e-5, 2e-6), 1, 0.0, 1e-6, 1e-6, 3.0},
                    Recovery{"TurnedNoisy", turned(-7.0, 2e-5, 1e-6), 1, 0.4, 0.3, 0.5, 353.0},
                    Recovery{"StretchedByOrder2", stretched(), 2, 0.0, 1e-3, 2e-3, 355.0},
                    Recovery{"StretchedByOrder3", stretched(), 3, 0.0, 1e-3, 2e-3, 355.0}),
    testing_support::case_name<Recovery>);

TEST(FitResiduals, OrderOneLeavesAStretchInTheResiduals) {
    const std::vector<ControlPoint> points = points_of(stretched(), 3000, 2000, 0.0);
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 1, fit, error));
    EXPECT_GT(fit.rms_px, 0.5);  // order 2 takes it to 1e-4 px
}

TEST(FitResiduals, InMetres) {
    const std::vector<ControlPoint> points = points_of(turned(10.0, 2e-5, 0.0), 3000, 2000, 0.3);
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 1, fit, error));
    // a pixel spans 2e-5 degrees of the equator's northing, at 36.2 N some 1.8 m
    const double metres_a_pixel = 2e-5 * bsb_metres_per_degree(36.2, 0);
    for (const Residual &r : fit.residuals) {
        EXPECT_NEAR(r.metres, r.px * metres_a_pixel, 0.002 * r.px * metres_a_pixel);
    }
    EXPECT_NEAR(fit.rms_m, fit.rms_px * metres_a_pixel, 0.002 * fit.rms_m);
}

TEST(FitResiduals, AMistypedPointNamed) {
    std::vector<ControlPoint> points = points_of(turned(10.0, 2e-5, 0.0), 3000, 2000, 0.1);
    points[4].lat += 0.002;  // a digit typed wrong: some 220 m, 120 px
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 1, fit, error));
    ASSERT_EQ(fit.suspects, std::vector<size_t>{4});
    EXPECT_EQ(fit.worst, 4U);
    const std::string report = fit_report(points, fit);
    EXPECT_NE(report.find("worst"), std::string::npos) << report;
    EXPECT_NE(report.find("at --gcp 5"), std::string::npos) << report;
    const std::string named = suspect_text(points[4], fit.residuals[4]);
    EXPECT_NE(named.find("--gcp 5 is "), std::string::npos) << named;
    EXPECT_NE(named.find("a typing error?"), std::string::npos) << named;
}

// Nine points picked on a scan of some 8 m a pixel, a fraction of a pixel off, one of them
// typed wrong: that one alone is named, as the worst, with where the others put it.
struct Typo {
    const char *name;
    size_t at;    // the point typed wrong; 9 for none
    double dlat;  // what the typing did to it, degrees
    double dlon;
    double dx;  // pixels
    double noise;
};

void PrintTo(const Typo &c, std::ostream *os) { *os << c.name; }

class Typos : public testing::TestWithParam<Typo> {};

std::vector<ControlPoint> nine_points(const Truth &t, double noise) {
    std::vector<ControlPoint> points;
    for (int i = 0; i < 9; ++i) {
        ControlPoint p;
        const int row = i / 3;
        p.x = 3000 * (0.05 + 0.45 * (i % 3) + 0.02 * std::sin(i * 3.1));
        p.y = 2000 * (0.05 + 0.45 * row + 0.02 * std::cos(i * 1.3));
        t.place(p.x, p.y, p.lat, p.lon);
        p.x += noise * std::sin(i * 1.7);
        p.y += noise * std::cos(i * 2.3);
        p.label = "--gcp " + std::to_string(i + 1);
        points.push_back(p);
    }
    return points;
}

TEST_P(Typos, TheMistypedPointAloneIsNamed) {
    const Typo &c = GetParam();
    Truth t = turned(-4.0, 6e-5, 0.0);
    t.n[0] = northing(28.4);
    std::vector<ControlPoint> points = nine_points(t, c.noise);
    const ControlPoint truth = c.at < 9 ? points[c.at] : ControlPoint{};
    if (c.at < 9) {
        points[c.at].lat += c.dlat;
        points[c.at].lon += c.dlon;
        points[c.at].x += c.dx;
    }
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 1, fit, error)) << error;
    EXPECT_TRUE(fit.checks_itself);
    if (c.at >= 9) {
        EXPECT_TRUE(fit.suspects.empty()) << fit_report(points, fit);
        return;
    }
    ASSERT_EQ(fit.suspects, std::vector<size_t>{c.at}) << fit_report(points, fit);
    EXPECT_EQ(fit.worst, c.at);
    const Residual &r = fit.residuals[c.at];
    ASSERT_TRUE(r.checked);
    // the others, fitted without it, put its pixel where its true position is (the pixel's
    // own typing moves that position by what the scan spans there)
    if (c.dx == 0.0) {
        EXPECT_NEAR(r.others_lat, truth.lat, 1e-4);
        EXPECT_NEAR(r.others_lon, truth.lon, 1e-4);
    }
    EXPECT_GT(r.others_px, 5.0);
    EXPECT_GT(r.others_px, r.px);  // the typing pulled the fit of all nine toward it
}

INSTANTIATE_TEST_SUITE_P(Nine, Typos,
                         testing::Values(Typo{"DegreeOfLatitude", 4, -1.0, 0.0, 0.0, 0.3},
                                         Typo{"MinuteOfLatitude", 2, 1.0 / 60, 0.0, 0.0, 0.3},
                                         Typo{"MinuteOfLongitude", 7, 0.0, -1.0 / 60, 0.0, 0.3},
                                         Typo{"DecimalsOfAMinute", 0, 0.0, (0.50 - 0.05) / 60, 0.0, 0.3},
                                         Typo{"PixelDigitsSwapped", 5, 0.0, 0.0, 90.0, 0.3},
                                         Typo{"NoneWithPickingNoise", 9, 0.0, 0.0, 0.0, 1.5}),
                         testing_support::case_name<Typo>);

// Where the others put a point, from the fit of all through its hat matrix, is where a fit
// made again without it puts it.
class LeftOut : public testing::TestWithParam<int> {};

TEST_P(LeftOut, AsARefitWithoutThePoint) {
    const int order = GetParam();
    Truth t = turned(7.0, 2e-5, 1e-6);
    t.stretch = 2e-11;
    std::vector<ControlPoint> points = points_of(t, 3000, 2000, 0.8);
    points[6].lon += 0.001;
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, order, fit, error)) << error;
    for (size_t i = 0; i < points.size(); ++i) {
        std::vector<ControlPoint> others = points;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        ControlFit refit;
        ASSERT_TRUE(fit_control_points(others, order, refit, error)) << error;
        double x = 0.0;
        double y = 0.0;
        fit_pixel(refit.transform, points[i].lat, points[i].lon, x, y);
        const Residual &r = fit.residuals[i];
        ASSERT_TRUE(r.checked) << i;
        EXPECT_NEAR(r.others_px, std::hypot(x - points[i].x, y - points[i].y), 1e-6 * (1 + r.others_px)) << i;
        double lat = 0.0;
        double lon = 0.0;
        ASSERT_TRUE(fit_position(refit.transform, points[i].x, points[i].y, lat, lon)) << i;
        EXPECT_NEAR(r.others_lat, lat, 1e-9) << i;
        EXPECT_NEAR(r.others_lon, lon, 1e-9) << i;
        // on the ground: the two positions' distance, by the metres a degree spans each way
        const double mid = (lat + points[i].lat) / 2 * kPi / 180;
        const double e2 = 0.00669437999014;
        const double along_meridian = 6378137.0 * (1 - e2) / std::pow(1 - e2 * std::sin(mid) * std::sin(mid), 1.5);
        const double ground = std::hypot((lon - points[i].lon) * bsb_metres_per_degree(36.2, 0),
                                         (lat - points[i].lat) * along_meridian * kPi / 180);
        EXPECT_NEAR(r.others_m, ground, 0.002 * ground + 0.01) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, LeftOut, testing::Values(1, 2, 3));

// The rule on many points, against fits made again without each point: over 5 px from where
// the others put it, and over 6 times the median residual of the others in their own fit.
TEST(Suspects, OfManyPointsAsRefitsNameThem) {
    Truth t = turned(3.0, 2e-5, 0.0);
    std::vector<ControlPoint> points;
    for (int i = 0; i < 300; ++i) {
        ControlPoint p;
        p.x = 3000 * (0.5 + 0.49 * std::sin(i * 0.731));
        p.y = 2000 * (0.5 + 0.49 * std::sin(i * 1.377 + 0.4));
        t.place(p.x, p.y, p.lat, p.lon);
        // picking errors of every size, from a tenth of a pixel to some forty
        const double size = 0.1 * std::exp(6.0 * (0.5 + 0.5 * std::sin(i * 2.113)));
        p.x += size * std::sin(i * 1.7);
        p.y += size * std::cos(i * 2.9);
        p.label = std::to_string(i);
        points.push_back(p);
    }
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 1, fit, error)) << error;
    std::vector<size_t> expected;
    size_t over = 0;  // over 5 px from the others
    for (size_t i = 0; i < points.size(); ++i) {
        std::vector<ControlPoint> others = points;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        ControlFit refit;
        ASSERT_TRUE(fit_control_points(others, 1, refit, error));
        double x = 0.0;
        double y = 0.0;
        fit_pixel(refit.transform, points[i].lat, points[i].lon, x, y);
        const double away = std::hypot(x - points[i].x, y - points[i].y);
        std::vector<double> residuals;
        for (const Residual &r : refit.residuals) {
            residuals.push_back(r.px);
        }
        std::sort(residuals.begin(), residuals.end());
        const size_t half = residuals.size() / 2;
        const double median = residuals.size() % 2 == 1 ? residuals[half] : (residuals[half - 1] + residuals[half]) / 2;
        over += away > 5.0 ? 1 : 0;
        if (away > 5.0 && away > 6.0 * median) {
            expected.push_back(i);
        }
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_LT(expected.size(), over);  // the median's test told some apart
    EXPECT_EQ(fit.suspects, expected);
}

TEST(Suspects, NoneWithoutAPointToSpare) {
    std::vector<ControlPoint> points = nine_points(turned(0.0, 6e-5, 0.0), 0.0);
    points.resize(3);
    points[1].lat += 1.0;  // nothing can tell
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 1, fit, error)) << error;
    EXPECT_FALSE(fit.checks_itself);
    EXPECT_TRUE(fit.suspects.empty());
    const std::string report = fit_report(points, fit);
    EXPECT_NE(report.find("cannot check itself"), std::string::npos) << report;
}

struct PointRefusal {
    const char *name;
    std::vector<ControlPoint> points;
    int order;
    std::string message;
};

void PrintTo(const PointRefusal &c, std::ostream *os) { *os << c.name; }

class PointRefusals : public testing::TestWithParam<PointRefusal> {};

TEST_P(PointRefusals, NameWhatIsWrong) {
    const PointRefusal &c = GetParam();
    std::string error;
    EXPECT_FALSE(check_control_points(c.points, c.order, 1000, 800, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

const ControlPoint kA{0, 0, 36.2, -76.3, "a"};
const ControlPoint kB{1000, 0, 36.2, -76.1, "b"};
const ControlPoint kC{1000, 800, 36.0, -76.1, "c"};
const ControlPoint kD{0, 800, 36.0, -76.3, "d"};

INSTANTIATE_TEST_SUITE_P(
    Sets, PointRefusals,
    testing::Values(
        PointRefusal{"TooFewForOrder1", {kA, kB}, 1, "order 1 needs at least 3 control points, and 2 are given"},
        PointRefusal{"TooFewForOrder2", {kA, kB, kC, kD, {500, 400, 36.1, -76.2, "e"}}, 2, "at least 6"},
        PointRefusal{"TooFewForOrder3", {kA, kB, kC, kD, {500, 400, 36.1, -76.2, "e"}}, 3, "at least 10"},
        PointRefusal{
            "SamePixel", {kA, kB, kC, {1000, 800, 36.05, -76.2, "e"}}, 1, "the points c and e are at the same pixel"},
        PointRefusal{"SamePosition",
                     {kA, kB, kC, {10, 700, 36.0, -76.1, "e"}},
                     1,
                     "the points c and e are at the same position"},
        PointRefusal{
            "OnOneLineInThePicture", {kA, {500, 400, 36.1, -76.25, "e"}, kC}, 1, "all lie on one line in the picture"},
        PointRefusal{
            "OnOneLineOnTheEarth", {kA, kB, {500, 400, 36.2, -76.2, "e"}}, 1, "all lie on one line on the earth"},
        PointRefusal{"LeftOfThePicture",
                     {kA, kB, kC, {-0.5, 10, 36.0, -76.3, "e"}},
                     1,
                     "the point e at pixel -0.5,10 is outside the picture (0,0 to 1000,800)"},
        PointRefusal{"BelowThePicture", {kA, kB, kC, {10, 800.5, 36.0, -76.3, "e"}}, 1, "outside the picture"},
        PointRefusal{"LatitudeAndLongitudeSwapped",
                     {kA, kB, kC, {10, 700, 88.2, 36.1, "e"}},
                     1,
                     "the point e at latitude 88.2000000,36.1000000 is past 85 degrees, where Mercator's northings run "
                     "away: are its latitude and longitude swapped?"}),
    testing_support::case_name<PointRefusal>);

TEST(PointRefusals, TheCornersAreInThePicture) {
    std::string error;
    EXPECT_TRUE(check_control_points({kA, kB, kC, kD}, 1, 1000, 800, error)) << error;
}

TEST(ChartPolynomials, WithinAHundredthOfAPixelOverALargeTurnedChart) {
    // 10,000 x 8,000 pixels over some 0.6 degrees of latitude, turned and stretched
    Truth t = turned(12.0, 6e-5, 1e-6);
    t.stretch = 1e-12;
    std::vector<ControlPoint> points;
    for (const ControlPoint &p : points_of(t, 10000, 8000, 0.0)) {
        points.push_back(p);
    }
    ControlFit fit;
    std::string error;
    ASSERT_TRUE(fit_control_points(points, 2, fit, error)) << error;
    const ChartPolynomials p = chart_polynomials(fit.transform, 10000, 8000);
    EXPECT_LT(p.worst_px, 0.01);
    // PWX/PWY in raw pixels give degrees; WPX/WPY in raw degrees give pixels
    double lat = 0.0;
    double lon = 0.0;
    ASSERT_TRUE(fit_position(fit.transform, 7000, 3000, lat, lon));
    EXPECT_NEAR(cubic_at(p.pwx, 7000, 3000), lon, 1e-7);
    EXPECT_NEAR(cubic_at(p.pwy, 7000, 3000), lat, 1e-7);
    EXPECT_NEAR(cubic_at(p.wpx, lon, lat), 7000, 0.01);
    EXPECT_NEAR(cubic_at(p.wpy, lon, lat), 3000, 0.01);
}

}  // namespace
