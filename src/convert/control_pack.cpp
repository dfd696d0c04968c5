/*
 * Turns option text into a ControlRequest, and a request into fitted control points and a chart
 * header. Options are taken one at a time and checked only for their own form; whether they agree
 * with each other is settled later, in control_place. That function finds the points, brings them
 * to WGS84, checks and fits them, reports the fit and then refuses suspect points. The
 * ControlPlace it returns is what control_chart_header needs, so the two run in that order.
 */
#include "convert/control_pack.h"

#include "common/cli.h"
#include "header/control_header.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// strtod must consume the whole text, so "3px" is refused. It would also read hexadecimal such as
// "0x10", which the search for x and n rules out along with "nan" and "inf".
bool positive_number(const std::string &text, double &value) {
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value) && value > 0.0 &&
           text.find_first_of("xXnN") == std::string::npos;
}

std::string px(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

// A repeated --gcp adds a point, while a repeated --gcps, --order or --max-error replaces the
// earlier value.
bool take_control_option(ControlRequest &r, const std::string &option, const std::string &value, std::string &error) {
    if (option == "--gcp") {
        ControlPoint p;
        if (!parse_gcp(value, p, error)) {
            error = "chartpack: " + error;
            return false;
        }
        // Numbered before the push, so the first point is "--gcp 1"; later messages name points by
        // this label.
        p.label = "--gcp " + std::to_string(r.gcps.size() + 1);
        r.gcps.push_back(p);
        return true;
    }
    if (option == "--gcps") {
        if (value.empty()) {
            error = "chartpack: --gcps takes a .points or .map file";
            return false;
        }
        r.gcps_file = value;
        return true;
    }
    if (option == "--order") {
        if (value != "1" && value != "2" && value != "3") {
            error = "chartpack: --order takes 1, 2 or 3, not \"" + value + "\"";
            return false;
        }
        r.order = value[0] - '0';
        // The order is 1 by default, so only this flag tells a typed "--order 1" from no option at
        // all.
        r.order_given = true;
        return true;
    }
    if (option == "--max-error") {
        double v = 0.0;
        if (!positive_number(value, v)) {
            error = "chartpack: --max-error takes a number of pixels above 0, not \"" + value + "\"";
            return false;
        }
        r.max_error = v;
        return true;
    }
    if (option == "--border") {
        if (!parse_border(value, r.border, error)) {
            error = "chartpack: " + error;
            return false;
        }
        return true;
    }
    error = "chartpack: no option " + option;
    return false;
}

namespace {

// The points as given: --gcp, else --gcps, else a file beside the picture.
bool gather(const ControlRequest &r, const std::string &path, bool look_beside, const ReportOut &report,
            ControlSet &set) {
    if (!r.gcps.empty()) {
        if (!r.gcps_file.empty()) {
            fail("chartpack: give control points with --gcp or with --gcps FILE, not both\n");
        }
        set.points = r.gcps;
        set.source = "--gcp";
        return true;
    }
    std::string file = r.gcps_file;
    if (file.empty() && look_beside) {
        file = find_control_file(path);
        if (!file.empty()) {
            report("chartpack: control points from " + file + "\n");
        }
    }
    // Having no points is no error here: control_place decides, by whether fitting options were
    // given.
    if (file.empty()) {
        return false;
    }
    set = read_control_file(file);
    return true;
}

// Likely typing errors refused, each named, unless --max-error takes it (then a warning),
// with a worst residual above --max-error.
void refuse_typing_errors(const ControlRequest &r, const ControlPlace &place, const ReportOut &report) {
    // Refusals are gathered rather than raised at once, so one run names every suspect point.
    std::string refused;
    double farthest = 0.0;
    for (const size_t i : place.fit.suspects) {
        const Residual &s = place.fit.residuals[i];
        const std::string text = suspect_text(place.points[i], s);
        // A suspect exactly at the limit is taken; without --max-error every suspect is refused.
        if (r.max_error && s.others_px <= *r.max_error) {
            report("Warning: " + text + " Taken: within --max-error " + px(*r.max_error) + "\n");
        } else {
            refused += "chartpack: " + text + "\n";
            farthest = std::max(farthest, s.others_px);
        }
    }
    if (!refused.empty()) {
        // Rounded up so that the suggested limit covers the farthest refused suspect: 41.3 px
        // gives "42 or more".
        refused += "chartpack: correct the point, or take it as typed with --max-error " +
                   std::to_string(static_cast<long long>(std::ceil(farthest))) + " or more";
    }
    // Needs at least one residual, as entry 0 is read below. Of equal residuals the first is
    // named.
    size_t worst = 0;
    for (size_t i = 0; i < place.fit.residuals.size(); ++i) {
        worst = place.fit.residuals[i].px > place.fit.residuals[worst].px ? i : worst;
    }
    const double worst_px = place.fit.residuals[worst].px;
    if (r.max_error && worst_px > *r.max_error) {
        refused += (refused.empty() ? "" : "\n") + std::string("chartpack: the worst residual, ") + px(worst_px) +
                   " px at " + place.points[worst].label + ", is above --max-error " + px(*r.max_error);
    }
    if (!refused.empty()) {
        fail(refused + "; nothing written\n");
    }
}

}  // namespace

std::optional<ControlPlace> control_place(const ControlRequest &r, const std::string &path, int32_t width,
                                          int32_t height, bool look_beside, const ReportOut &report) {
    ControlSet set;
    if (!gather(r, path, look_beside, report, set)) {
        if (r.options_given()) {
            fail(
                "chartpack: --order, --max-error, --border and --north-up go with control points: give --gcp "
                "PX,PY,LAT,LON, --gcps FILE, or a .points or .map file beside the picture\n");
        }
        return std::nullopt;
    }
    if (set.points.empty()) {
        fail("chartpack: " + set.source + " holds no control points\n");
    }
    // Done before the points and border are copied out, so that the place receives the converted
    // set.
    control_set_to_wgs84(set);
    ControlPlace place;
    place.points = set.points;
    place.border = !r.border.empty() ? r.border : set.border;
    std::string error;
    // The order matters: the fit is tried only on points that passed the check.
    if (!check_control_points(place.points, r.order, width, height, error) ||
        !fit_control_points(place.points, r.order, place.fit, error)) {
        fail("chartpack: " + error + "; nothing written\n");
    }
    const std::string text = fit_report(place.points, place.fit);
    // Each piece keeps its newline: "a\nb\n" goes out as "a\n" and "b\n", with `at` going 0, 2, 4.
    // The walk relies on the text ending in a newline.
    for (size_t at = 0; at < text.size();) {  // a line at a time, as every warning goes
        const size_t end = text.find('\n', at);
        report(text.substr(at, end - at + 1));
        at = end + 1;
    }
    // Comes after the report, so the residuals are already shown when a point is refused.
    refuse_typing_errors(r, place, report);
    return place;
}

// control_template fills polynomial_px with the stray it measured; a large one brings a warning,
// and the header is still returned.
Template control_chart_header(const BoundsHeader &header, const ControlPlace &place, int32_t width, int32_t height,
                              const std::string &program, const ReportOut &report) {
    double polynomial_px = 0.0;
    Template t = control_template(header, width, height, place.points, place.fit.transform, place.border, program,
                                  polynomial_px);
    if (polynomial_px > 0.01) {
        // an order-3 polynomial cannot follow the fit closer over so large a picture
        char line[128];
        // Three decimals, where px() has two, so that a stray just over the limit shows as such:
        // 0.0123 prints as 0.012.
        std::snprintf(line, sizeof line,
                      "chartpack: the chart's PWX/PWY polynomials stray up to %.3f px from the fit\n", polynomial_px);
        report(line);
    }
    return t;
}
