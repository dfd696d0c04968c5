/*
 * Picks the geospatial viewport of a PDF page and checks its measure, and separately fits an
 * affine transform to pairs of points. choose_pdf_panel settles on a viewport, then panel_of
 * checks and copies its box, points, bounds and CRS. Within that path an empty error string is the
 * only sign of success, so each check that refuses must set one.
 */
#include "geo/pdf_measure.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace {

bool all_finite(const std::vector<double> &values) {
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// The viewport's BBox, ordered; false when it is no box of four finite numbers with an area.
bool bbox_of(const PdfViewport &v, double box[4]) {
    const std::vector<double> &b = v.bbox.values;
    if (!v.bbox.present || !v.bbox.numbers || b.size() != 4 || !all_finite(b)) {
        return false;
    }
    // The corners may come in either order: 300 400 100 50 becomes 100 50 300 400. A box without
    // width or height is then refused by the strict comparisons.
    box[0] = std::fmin(b[0], b[2]);
    box[1] = std::fmin(b[1], b[3]);
    box[2] = std::fmax(b[0], b[2]);
    box[3] = std::fmax(b[1], b[3]);
    return box[2] > box[0] && box[3] > box[1];
}

bool is_geo(const PdfViewport &v) { return v.dictionary && v.has_measure && v.measure_subtype == "GEO"; }

// Pairs of finite numbers, at least `least` of them.
bool pairs(const PdfNumbers &n, size_t least) {
    return n.present && n.numbers && n.values.size() % 2 == 0 && n.values.size() >= 2 * least && all_finite(n.values);
}

std::string crs_of(const PdfViewport &v, std::string &error) {
    if (!v.has_gcs || !v.gcs_dictionary) {
        error = v.has_gcs ? "its GCS is no dictionary" : "it has no GCS";
        return {};
    }
    if (v.gcs_type != "GEOGCS" && v.gcs_type != "PROJCS") {
        error = "its GCS is of type \"" + v.gcs_type + "\", not GEOGCS nor PROJCS";
        return {};
    }
    if (!v.epsg_number || v.epsg < 0 || v.epsg > 999999) {
        error = "its GCS's EPSG is no code";
        return {};
    }
    // A code wins over WKT. An EPSG of 0 passes the range test above and stands for no code, which
    // leads on to the WKT.
    if (v.epsg > 0) {
        return "EPSG:" + std::to_string(v.epsg);
    }
    if (v.wkt.empty()) {
        error = "its GCS has neither an EPSG code nor WKT";
    }
    return v.wkt;
}

// The measure of a geospatial viewport checked and copied; `error` says what is wrong.
PdfPanel panel_of(const PdfViewport &v, int index, std::string &error) {
    // A refusal returns `p` half filled, so the caller must go by `error` and not by the panel.
    PdfPanel p;
    p.viewport = index;
    if (!bbox_of(v, p.bbox)) {
        error = "its BBox is not four numbers around an area";
        return p;
    }
    if (!v.measure_dictionary) {
        error = "its Measure is no dictionary";
        return p;
    }
    if (!pairs(v.gpts, 3)) {
        error = "its GPTS is not pairs of numbers, three or more";
        return p;
    }
    p.gpts = v.gpts.values;
    // GPTS holds latitude before longitude, hence 90 for the even places and 360 for the odd ones.
    for (size_t i = 0; i < p.gpts.size(); i += 2) {
        if (std::fabs(p.gpts[i]) > 90.0 || std::fabs(p.gpts[i + 1]) > 360.0) {
            error = "its GPTS holds a latitude or longitude out of range";
            return p;
        }
    }
    if (v.lpts.present) {
        // The counts must agree because the pair at one place in LPTS belongs to the pair at the
        // same place in GPTS.
        if (!pairs(v.lpts, 3) || v.lpts.values.size() != p.gpts.size()) {
            error = "its LPTS is not pairs of numbers, as many as GPTS";
            return p;
        }
        p.lpts = v.lpts.values;
    } else if (p.gpts.size() == 8) {
        p.lpts = {0, 0, 0, 1, 1, 1, 1, 0};  // the corners from the lower left, up, across and down
    } else {
        error = "it has no LPTS and its GPTS are not the four corners";
        return p;
    }
    if (v.bounds.present) {
        if (!pairs(v.bounds, 3)) {
            error = "its Bounds is not pairs of numbers, three or more";
            return p;
        }
        p.bounds = v.bounds.values;
    }
    p.crs = crs_of(v, error);
    return p;
}

std::string named(int index) { return "viewport " + std::to_string(index) + " of /VP"; }

}  // namespace

// The result has three states: found, refused with an error, or neither, when the page has no
// geospatial viewport. `asked` counts from 1, and 0 leaves the choice to the largest box.
PanelChoice choose_pdf_panel(const PdfPageFacts &facts, int asked) {
    PanelChoice choice;
    if (!facts.vp_array) {
        choice.error = "its page's /VP is no array";
        return choice;
    }
    const auto count = static_cast<int>(facts.viewports.size());
    if (asked > 0) {
        if (asked > count || !is_geo(facts.viewports[static_cast<size_t>(asked - 1)])) {
            choice.error =
                named(asked) + " is no geospatial viewport (the page has " + std::to_string(count) + " viewports)";
            return choice;
        }
    } else {
        double largest = -1.0;
        for (int i = 0; i < count; ++i) {
            const PdfViewport &v = facts.viewports[static_cast<size_t>(i)];
            double box[4];
            if (!is_geo(v)) {
                continue;
            }
            // One geospatial viewport with a bad BBox refuses the whole page, as its area cannot
            // be compared with the others.
            if (!bbox_of(v, box)) {
                choice.error = named(i + 1) + ": its BBox is not four numbers around an area";
                return choice;
            }
            const double area = (box[2] - box[0]) * (box[3] - box[1]);
            // The strict comparison keeps the first of equal areas. Boxes of 200 by 300 and 400 by
            // 100 give 60000 and 40000, so the first is taken.
            if (area > largest) {
                largest = area;
                asked = i + 1;
            }
        }
        if (asked == 0) {
            return choice;  // no georeference
        }
    }
    std::string why;
    choice.panel = panel_of(facts.viewports[static_cast<size_t>(asked - 1)], asked, why);
    choice.found = why.empty();
    choice.error = why.empty() ? why : named(asked) + ": " + why;
    return choice;
}

namespace {

// Solves the 3 x 3 system m x = r in place; false when it is singular.
bool solve3(double m[3][3], double r[3]) {
    // Gauss-Jordan elimination: each turn brings the largest remaining entry of column c to the
    // diagonal, which limits rounding errors, and clears that column in the other two rows. `m` is
    // destroyed and `r` ends as the solution.
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int k = c + 1; k < 3; ++k) {
            if (std::fabs(m[k][c]) > std::fabs(m[pivot][c])) {
                pivot = k;
            }
        }
        if (std::fabs(m[pivot][c]) < 1e-12) {
            return false;
        }
        for (int j = 0; j < 3; ++j) {
            std::swap(m[c][j], m[pivot][j]);
        }
        std::swap(r[c], r[pivot]);
        for (int k = 0; k < 3; ++k) {
            if (k != c) {
                const double f = m[k][c] / m[c][c];
                for (int j = 0; j < 3; ++j) {
                    m[k][j] -= f * m[c][j];
                }
                r[k] -= f * r[c];
            }
        }
    }
    // Only the diagonal of `m` is left by now, so one division gives each unknown.
    for (int c = 0; c < 3; ++c) {
        r[c] /= m[c][c];
    }
    return true;
}

}  // namespace

// Least squares for x = a[0] + a[1] u + a[2] v, and the same for y in a[3] to a[5]. The unit
// corners 0,0 0,1 1,1 1,0 with x of 100, 100, 300, 300 give 100, 200, 0. Points on one line, or
// fewer than three, leave the system singular and the answer false.
bool fit_unit_affine(const std::vector<double> &uv, const std::vector<double> &xy, double a[6]) {
    for (ptrdiff_t axis = 0; axis < 2; ++axis) {
        // Both axes have the same matrix, but it is summed anew for each because solve3 overwrites
        // it.
        double m[3][3] = {};
        double r[3] = {};
        for (size_t i = 0; i + 1 < uv.size() && i + 1 < xy.size(); i += 2) {
            const double row[3] = {1.0, uv[i], uv[i + 1]};
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    m[j][k] += row[j] * row[k];
                }
                r[j] += row[j] * xy[i + static_cast<size_t>(axis)];
            }
        }
        if (!solve3(m, r) || !std::isfinite(r[0] + r[1] + r[2])) {
            return false;
        }
        // Clears rounding left in a factor that should be zero, so that an unrotated box gets
        // exact zeros: beside 200 the limit is 2e-7, and 1e-8 becomes 0. The offset r[0] is left
        // alone.
        const double larger = std::fmax(std::fabs(r[1]), std::fabs(r[2]));
        for (int j = 1; j < 3; ++j) {
            if (std::fabs(r[j]) < 1e-9 * larger) {
                r[j] = 0.0;
            }
        }
        a[axis * 3] = r[0];
        a[axis * 3 + 1] = r[1];
        a[axis * 3 + 2] = r[2];
    }
    return true;
}
