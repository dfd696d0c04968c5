#include "geo/pdf_place.h"

#include "bsb/earth.h"
#include "common/cli.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double kPointsPerInch = 72.0;

// The page point of the panel's pixel grid: u (v) of the unit square as an affine function of
// the panel's pixel x (y).
struct UnitOfPixel {
    double u0, u1;  // u = u0 + u1 x
    double v0, v1;  // v = v0 + v1 y
};

[[noreturn]] void refuse(const std::string &path, const std::string &why) { fail(path + ": " + why + "\n"); }

// The widest scale a panel may have: the earth's circumference on 4 centimetres of paper.
constexpr int64_t kMaxPanelScale = 1000000000;

// Why the panel's transform places nothing a chart could show: not finite, without area (the
// GPTS on a point or a line), or a scale at its middle that rounds to nothing or is past any
// chart's; empty when it is sound.
std::string unsound_transform(const GeoTransform &t, const PdfPlacement &p) {
    const double *a = p.place.affine;
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(a[i])) {
            return "its pixels' positions are not finite";
        }
    }
    const double across = std::fabs(a[1]) + std::fabs(a[2]);
    const double down = std::fabs(a[4]) + std::fabs(a[5]);
    if (!(std::fabs(a[1] * a[5] - a[2] * a[4]) > 1e-12 * across * down)) {
        return "its GPTS place the panel on a point or a line";
    }
    const int64_t scale =
        pdf_panel_scale(t, p.place, p.part.width, p.part.height, static_cast<int>(std::lround(p.part.dpi)));
    if (scale < 1 || scale > kMaxPanelScale) {
        return "its scale at the middle is 1:" + std::to_string(scale) +
               ", not from 1:1 to 1:" + std::to_string(kMaxPanelScale);
    }
    return {};
}

// The measure's GPTS as x y positions of the CRS (`crs_itself`: its affine the identity).
std::vector<double> gpts_in_crs(const GeoTransform &t, const PicturePlace &crs_itself, const PdfPanel &panel,
                                const std::string &path) {
    std::vector<double> xs;
    std::vector<double> ys;
    for (size_t i = 0; i + 1 < panel.gpts.size(); i += 2) {
        ys.push_back(panel.gpts[i]);
        xs.push_back(panel.gpts[i + 1]);
    }
    latlon_pixels(t, crs_itself, xs, ys);
    std::vector<double> xy;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) {
            refuse(path, "viewport " + std::to_string(panel.viewport) + ": its GPTS cannot be taken to its GCS");
        }
        xy.push_back(xs[i]);
        xy.push_back(ys[i]);
    }
    return xy;
}

// The panel's pixels within the page's, at the page's dpi, and the unit square's point of each.
UnitOfPixel panel_part(const PdfPageFacts &facts, const PdfPanel &panel, const std::string &path, PdfPart &part) {
    const double *crop = facts.crop;
    const double step = kPointsPerInch / part.dpi;  // points a pixel
    const int64_t page_width = pdf_pixels(crop[2] - crop[0], part.dpi);
    const int64_t page_height = pdf_pixels(crop[3] - crop[1], part.dpi);
    const int64_t x0 = std::clamp<int64_t>(pdf_pixels(panel.bbox[0] - crop[0], part.dpi), 0, page_width);
    const int64_t x1 = std::clamp<int64_t>(pdf_pixels(panel.bbox[2] - crop[0], part.dpi), 0, page_width);
    const int64_t y0 = std::clamp<int64_t>(pdf_pixels(crop[3] - panel.bbox[3], part.dpi), 0, page_height);
    const int64_t y1 = std::clamp<int64_t>(pdf_pixels(crop[3] - panel.bbox[1], part.dpi), 0, page_height);
    if (x1 <= x0 || y1 <= y0) {
        refuse(path, "viewport " + std::to_string(panel.viewport) + " does not lie on the page");
    }
    part.x = static_cast<int32_t>(x0);
    part.y = static_cast<int32_t>(y0);
    part.width = static_cast<int32_t>(x1 - x0);
    part.height = static_cast<int32_t>(y1 - y0);
    const double bw = panel.bbox[2] - panel.bbox[0];
    const double bh = panel.bbox[3] - panel.bbox[1];
    return {(crop[0] + static_cast<double>(x0) * step - panel.bbox[0]) / bw, step / bw,
            (crop[3] - static_cast<double>(y0) * step - panel.bbox[1]) / bh, -step / bh};
}

// The affine transform of the panel's pixel positions to its CRS: the measure's points taken
// by PROJ from latitude and longitude to the CRS, the unit square fitted to them.
void place_in_crs(const GeoTransform &t, const PicturePlace &crs_itself, const PdfPanel &panel, const UnitOfPixel &unit,
                  const std::string &path, double out[6]) {
    const std::vector<double> xy = gpts_in_crs(t, crs_itself, panel, path);
    double a[6];
    if (!fit_unit_affine(panel.lpts, xy, a)) {
        refuse(path, "viewport " + std::to_string(panel.viewport) + ": its LPTS lie on a line");
    }
    // X = a0 + a1 u + a2 v with u and v of the pixel.
    for (ptrdiff_t axis = 0; axis < 2; ++axis) {
        const double *c = a + axis * 3;
        out[axis * 3] = c[0] + c[1] * unit.u0 + c[2] * unit.v0;
        out[axis * 3 + 1] = c[1] * unit.u1;
        out[axis * 3 + 2] = c[2] * unit.v1;
    }
}

}  // namespace

std::optional<PdfPlacement> place_pdf_panel(const PdfPageFacts &facts, const PdfPart &page, int viewport,
                                            const std::string &path) {
    const PanelChoice choice = choose_pdf_panel(facts, viewport);
    if (!choice.error.empty()) {
        refuse(path, choice.error);
    }
    if (!choice.found) {
        return std::nullopt;
    }
    const PdfPanel &panel = choice.panel;
    if (facts.rotate != 0) {
        refuse(path, "its page is turned (/Rotate " + std::to_string(facts.rotate) + "), which a panel cannot be");
    }
    PdfPlacement p;
    p.viewport = panel.viewport;
    p.part = page;
    const UnitOfPixel unit = panel_part(facts, panel, path, p.part);
    p.place.found = true;
    p.place.crs = panel.crs;
    p.place.source = "the PDF's viewport " + std::to_string(panel.viewport);
    PicturePlace crs_itself = p.place;
    const double identity[6] = {0, 1, 0, 0, 0, 1};
    std::copy(std::begin(identity), std::end(identity), crs_itself.affine);
    const GeoTransformPtr t = geo_transform(crs_itself);
    place_in_crs(*t, crs_itself, panel, unit, path, p.place.affine);
    for (size_t i = 0; i + 1 < panel.bounds.size(); i += 2) {
        p.bounds_pixels.push_back((panel.bounds[i] - unit.u0) / unit.u1);
        p.bounds_pixels.push_back((panel.bounds[i + 1] - unit.v0) / unit.v1);
    }
    const std::string unsound = unsound_transform(*t, p);
    if (!unsound.empty()) {
        refuse(path, "viewport " + std::to_string(panel.viewport) + ": " + unsound);
    }
    return p;
}

int64_t pdf_panel_scale(const GeoTransform &t, const PicturePlace &place, int32_t width, int32_t height, int dpi) {
    const double x = width / 2.0;
    const double y = height / 2.0;
    double lat0 = 0.0;
    double lon0 = 0.0;
    double lat1 = 0.0;
    double lon1 = 0.0;
    if (!pixel_latlon(t, place, x, y, lat0, lon0) || !pixel_latlon(t, place, x + 1.0, y, lat1, lon1)) {
        return 0;
    }
    // WGS84's radii of curvature at the latitude: along the meridian and across it.
    constexpr double kA = bsb_earth::kSemiMajorAxis;
    constexpr double kE2 = bsb_earth::kEccentricitySquared;
    const double phi = (lat0 + lat1) / 2.0 * bsb_earth::kPi / 180.0;
    const double w = 1.0 - kE2 * std::sin(phi) * std::sin(phi);
    const double meridian = kA * (1.0 - kE2) / (w * std::sqrt(w));
    const double across = kA / std::sqrt(w) * std::cos(phi);
    const double ground =
        std::hypot((lat1 - lat0) * bsb_earth::kPi / 180.0 * meridian, (lon1 - lon0) * bsb_earth::kPi / 180.0 * across);
    return std::llround(ground / (0.0254 / dpi));
}
