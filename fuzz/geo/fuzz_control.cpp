// Control points from any bytes: the first byte picks the file's name (.points or .map) and
// the fit's order, the rest is the file, read as a stream. Points read are checked against a
// picture that holds them and fitted; each point's distance from the others is never below
// its residual, and a likely typing error is one the others can check. What cannot be read
// or fitted is refused with a reason, never a crash. Positions in another CRS are taken as
// they are, so that no PROJ is needed.
#include "geo/control_fit.h"
#include "geo/control_points.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The smallest picture, up to a million pixels a side, that holds the points' pixels.
void picture_of(const ControlSet &set, int &width, int &height) {
    double w = 1.0;
    double h = 1.0;
    for (const ControlPoint &p : set.points) {
        w = std::isfinite(p.x) ? std::max(w, std::ceil(p.x)) : w;
        h = std::isfinite(p.y) ? std::max(h, std::ceil(p.y)) : h;
    }
    width = static_cast<int>(std::min(w, 1e6));
    height = static_cast<int>(std::min(h, 1e6));
}

void check_fit(const std::vector<ControlPoint> &points, const ControlFit &fit) {
    for (const size_t i : fit.suspects) {
        const Residual &r = fit.residuals[i];
        if (!r.checked || !(r.others_px > kSuspectPixels) || suspect_text(points[i], r).empty()) {
            std::abort();
        }
    }
    for (const Residual &r : fit.residuals) {
        if (r.checked && r.others_px < r.px * (1 - 1e-9)) {
            std::abort();  // leaving a point out never brings the fit nearer to it
        }
    }
    if (!fit_report(points, fit).empty() && fit.worst >= points.size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string name = (data[0] & 1U) != 0 ? "fuzz.map" : "fuzz.points";
    const int order = 1 + (data[0] >> 1U) % 3;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    ControlSet set;
    std::string error;
    if (!read_control_text(text, name, set, error) || set.points.empty()) {
        return 0;
    }
    int width = 0;
    int height = 0;
    picture_of(set, width, height);
    ControlFit fit;
    if (check_control_points(set.points, order, width, height, error) &&
        fit_control_points(set.points, order, fit, error)) {
        check_fit(set.points, fit);
    }
    return 0;
}
