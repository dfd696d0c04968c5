// A chart from a picture and its control points, as chartpack and the Python module's write
// make it: the points from --gcp, --gcps FILE or a .points/.map file beside the picture, to
// WGS84, checked and fitted (the fit reported on standard error), then the header that keeps
// the picture's pixels as they are, or with --north-up the frame the picture is drawn onto.
#pragma once

#include "geo/control_fit.h"
#include "geo/control_points.h"
#include "header/bounds.h"
#include "header/template.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ControlRequest {
    std::vector<ControlPoint> gcps;   // --gcp, in the order given
    std::string gcps_file;            // --gcps
    int order = 1;                    // --order
    std::optional<double> max_error;  // --max-error, pixels
    std::vector<LatLon> border;       // --border
    bool north_up = false;            // --north-up
    bool order_given = false;
    // Control points given on the command line (or to write).
    [[nodiscard]] bool given() const { return !gcps.empty() || !gcps_file.empty(); }
    // An option that needs control points was given.
    [[nodiscard]] bool options_given() const {
        return order_given || max_error.has_value() || !border.empty() || north_up;
    }
};

// The options that take control points and say how to fit them: --gcp, --gcps, --order,
// --max-error, --border (each with a value; --north-up is a flag of its own).
inline constexpr const char *kControlOptions[] = {"--gcp", "--gcps", "--order", "--max-error", "--border"};

// Takes one of kControlOptions. False, with chartpack's message in `error`, for a value it
// refuses, and for an option that is none of them.
bool take_control_option(ControlRequest &request, const std::string &option, const std::string &value,
                         std::string &error);

using ReportOut = std::function<void(const std::string &line)>;

// The picture's control points, in WGS84, their border and their fit.
struct ControlPlace {
    std::vector<ControlPoint> points;
    std::vector<LatLon> border;  // --border, else the .map file's MMPLL; empty: the outline
    ControlFit fit;
};

// The control points of the request, or when it gives none and `look_beside`, of a .points or
// .map file beside the picture at `path` (named through `report`); nothing when there are
// none. Checked against the picture's size and fitted; the fit reported through `report`.
// A Failure, the message naming what, for points that cannot give a fit, a worst residual
// above --max-error, and fitting options without points.
std::optional<ControlPlace> control_place(const ControlRequest &request, const std::string &path, int32_t width,
                                          int32_t height, bool look_beside, const ReportOut &report);

// The header of the chart that keeps the picture's pixels: control_template's, made by
// `program`; `report` is told when its polynomials cannot follow the fit within 0.01 px.
Template control_chart_header(const BoundsHeader &header, const ControlPlace &place, int32_t width, int32_t height,
                              const std::string &program, const ReportOut &report);
