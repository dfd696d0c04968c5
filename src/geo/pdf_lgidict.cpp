/*
 * Turns each LGIDict panel into a viewport with a GEO measure, so that choose_pdf_panel can work
 * on it. For each panel the projection is read first, then the affine from page to CRS, then the
 * border; the border's box, the box's corners as latitudes and longitudes, and the border itself
 * become BBox, GPTS and Bounds. A step that fails puts its reason into a shared error string, and
 * a non-empty one refuses the whole LGIDict: the facts get viewports from every panel or from
 * none.
 */
#include "geo/pdf_lgidict.h"

#include "bsb/earth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Kind = PdfValue::Kind;
// latlon works on this ellipsoid alone, which holds because lgi_projection_kind refuses a datum
// other than WGS84.
constexpr double kWgs84A = bsb_earth::kSemiMajorAxis;
constexpr double kWgs84E = bsb_earth::kEccentricity;
using bsb_earth::kDegree;
using bsb_earth::kPi;

// A number, or a string holding one (the encoding writes many of them as strings).
bool number_in(const PdfValue &o, double &value) {
    if (o.kind == Kind::kNumber) {
        value = o.number;
        return std::isfinite(value);
    }
    if (o.kind != Kind::kString) {
        return false;
    }
    // strtod has to consume the whole text: "12.5" is a number, while "", "12.5m" and "12 " are
    // none. An overflowing "1e999" comes back infinite and fails the finite test.
    char *end = nullptr;
    value = std::strtod(o.text.c_str(), &end);
    return end != o.text.c_str() && *end == '\0' && std::isfinite(value);
}

// Appends to `values` without clearing it and stops at the first item that is no number, leaving
// the earlier ones in. An empty array succeeds with nothing added, so callers check the count
// themselves.
bool numbers_in(const PdfValue &o, std::vector<double> &values) {
    if (o.kind != Kind::kArray) {
        return false;
    }
    for (const PdfValue &item : o.items) {
        double v = 0.0;
        if (!number_in(item, v)) {
            return false;
        }
        values.push_back(v);
    }
    return true;
}

// A name, without its slash; empty for anything else.
std::string name_of(const PdfValue &o) { return o.kind == Kind::kName ? o.text : std::string(); }

// A name or a string, as text.
std::string text_of(const PdfValue &o) { return o.kind == Kind::kString ? o.text : name_of(o); }

// The result refers into the panel, or to one static value, so the panel must outlive it. The
// first of duplicate keys wins.
const PdfValue &entry_of(const PdfLgiPanel &panel, const std::string &key) {
    static const PdfValue kAbsent;
    for (const auto &[name, value] : panel.projection_entries) {
        if (name == key) {
            return value;
        }
    }
    return kAbsent;
}

// The CRS of a panel: how its X Y are taken back to latitude and longitude.
struct LgiCrs {
    bool geographic = false;
    // lon0 is in degrees, x0 and y0 in metres; a parameter the Projection leaves out keeps the
    // value here.
    double lon0 = 0.0, k0 = 1.0, x0 = 0.0, y0 = 0.0;  // Mercator's
    std::string code;                                 // for PROJ

    void latlon(double x, double y, double &lat, double &lon) const {
        if (geographic) {
            lat = y;
            lon = x;
            return;
        }
        // Metres over the scaled radius are radians, hence the division by kDegree. k0 must not be
        // 0, which lgi_crs sees to.
        lon = lon0 + (x - x0) / (kWgs84A * k0) / kDegree;
        const double t = std::exp(-(y - y0) / (kWgs84A * k0));
        // The ellipsoid's Mercator has no closed inverse for latitude: the sphere's answer is the
        // start, and each round puts the last latitude into the eccentricity term. A round shrinks
        // the error more than a hundredfold, so 30 are ample. At y = y0, t is 1 and the latitude
        // is 0.
        double p = kPi / 2 - 2 * std::atan(t);
        for (int i = 0; i < 30; ++i) {
            const double s = kWgs84E * std::sin(p);
            p = kPi / 2 - 2 * std::atan(t * std::pow((1 - s) / (1 + s), kWgs84E / 2));
        }
        lat = p / kDegree;
    }
};

// The Projection's type and datum: Mercator or geographic, on WGS84.
bool lgi_projection_kind(const PdfLgiPanel &panel, LgiCrs &crs, std::string &error) {
    if (panel.projection.kind != Kind::kDictionary) {
        error = panel.projection.kind == Kind::kAbsent ? "it has no Projection" : "its Projection is no dictionary";
        return false;
    }
    const std::string type = text_of(entry_of(panel, "/ProjectionType"));
    if (type != "MC" && type != "GEOGRAPHIC") {
        error =
            "its Projection is of type \"" + type + "\", which is not read (Mercator \"MC\" and \"GEOGRAPHIC\" are)";
        return false;
    }
    const PdfValue &datum = entry_of(panel, "/Datum");
    const std::string datum_name = text_of(datum);
    if (datum_name != "WGE" && datum_name != "WGS84") {
        error = datum.kind == Kind::kAbsent ? "its Projection names no Datum"
                : datum.kind == Kind::kDictionary
                    ? "its Projection's Datum is a dictionary, which is not read (WGS84, \"WGE\", is)"
                    : "its Projection's Datum is \"" + datum_name + "\", not WGS84 (\"WGE\")";
        return false;
    }
    crs.geographic = type == "GEOGRAPHIC";
    return true;
}

// The code PROJ takes for the CRS.
std::string proj_code(const LgiCrs &crs) {
    char code[200];
    if (crs.geographic) {
        std::snprintf(code, sizeof code, "EPSG:4326");
    } else if (crs.lon0 == 0.0 && crs.k0 == 1.0 && crs.x0 == 0.0 && crs.y0 == 0.0) {
        std::snprintf(code, sizeof code, "EPSG:3395");
    } else {
        // %.17g lets PROJ read back the same doubles. Four numbers of up to 24 characters and 77
        // of fixed text come to 173, within the buffer.
        std::snprintf(
            code, sizeof code,
            "+proj=merc +lon_0=%.17g +k_0=%.17g +x_0=%.17g +y_0=%.17g +datum=WGS84 +units=m +no_defs +type=crs",
            crs.lon0, crs.k0, crs.x0, crs.y0);
    }
    return code;
}

// An unknown entry refuses the panel, since one passed over could mean a different position on the
// ground. The code is made last, once the parameters are in.
bool lgi_crs(const PdfLgiPanel &panel, LgiCrs &crs, std::string &error) {
    if (!lgi_projection_kind(panel, crs, error)) {
        return false;
    }
    // The two arrays run in parallel: a name's index picks the field it sets.
    double *parameter[] = {&crs.lon0, &crs.k0, &crs.x0, &crs.y0};
    const char *names[] = {"/CentralMeridian", "/ScaleFactor", "/FalseEasting", "/FalseNorthing"};
    for (const auto &[key, given] : panel.projection_entries) {
        if (key == "/Type" || key == "/ProjectionType" || key == "/Datum" || key == "/Description") {
            continue;
        }
        const auto *known = std::find(std::begin(names), std::end(names), key);
        double value = 0.0;
        // A geographic CRS has no such parameters, so even the four known names are refused for
        // it.
        if (crs.geographic || known == std::end(names)) {
            error = "its Projection has " + key + ", which is not read";
            return false;
        }
        // latlon divides by the scale factor, so 0 and below are refused along with non-numbers.
        if (!number_in(given, value) || (key == "/ScaleFactor" && value <= 0.0)) {
            error = "its Projection's " + key.substr(1) + " is no number";
            return false;
        }
        *parameter[known - std::begin(names)] = value;
    }
    crs.code = proj_code(crs);
    return true;
}

double det3(const double q[3][3]) {
    return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
           q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
}

// One axis of the least-squares affine fit of the CRS's positions to the page's: m[0..2] of
// V = m[0] + m[1] x + m[2] y. False when the page's points lie on a line.
bool fit_axis(const std::vector<double> &page, const std::vector<double> &crs, size_t axis, double m[3]) {
    // The normal equations: `a` sums the products of the row's terms, `r` those of the row and the
    // CRS value. Both vectors hold pairs at the same indices, so `i + axis` picks X or Y.
    double a[3][3] = {};
    double r[3] = {};
    for (size_t i = 0; i < page.size(); i += 2) {
        const double row[3] = {1.0, page[i], page[i + 1]};
        for (size_t j = 0; j < 3; ++j) {
            for (size_t k = 0; k < 3; ++k) {
                a[j][k] += row[j] * row[k];
            }
            r[j] += row[j] * crs[i + axis];
        }
    }
    // Cramer's rule on the normal equations.
    const double d = det3(a);
    // The determinant is weighed against the product of the diagonal, so the page's units do not
    // matter. Points (0,0), (1,0), (0,1) give 1 against a product of 3; (0,0), (1,1), (2,2) give 0
    // and are refused. The negated form also refuses NaN.
    if (!(std::fabs(d) > 1e-12 * std::fabs(a[0][0] * a[1][1] * a[2][2]))) {
        return false;
    }
    for (size_t c = 0; c < 3; ++c) {
        double q[3][3];
        for (size_t j = 0; j < 3; ++j) {
            for (size_t k = 0; k < 3; ++k) {
                q[j][k] = k == c ? r[j] : a[j][k];
            }
        }
        m[c] = det3(q) / d;
    }
    return true;
}

// Page to CRS by the Registration points: X = m[0] + m[1] x + m[2] y, Y = m[3] + m[4] x + m[5] y.
bool registration_to_crs(const PdfValue &registration, double m[6], std::string &error) {
    std::vector<double> page;
    std::vector<double> crs;
    for (const PdfValue &point : registration.items) {
        std::vector<double> v;
        if (!numbers_in(point, v) || v.size() != 4) {
            // Dropping the good points too makes one malformed point lead to the refusal below
            // instead of a fit on the rest.
            page.clear();
            break;
        }
        page.insert(page.end(), {v[0], v[1]});
        crs.insert(crs.end(), {v[2], v[3]});
    }
    if (page.size() < 6) {
        error = "its Registration is not points of four numbers (page x y, then X Y), three or more";
        return false;
    }
    for (size_t axis = 0; axis < 2; ++axis) {
        if (!fit_axis(page, crs, axis, m + axis * 3)) {
            error = "its Registration points lie on a line";
            return false;
        }
    }
    return true;
}

// Page to CRS, by the Registration points, else the CTM.
bool lgi_page_to_crs(const PdfLgiPanel &panel, double m[6], std::string &error) {
    // Registration takes precedence even when broken: its failure is returned and the CTM is not
    // tried.
    if (panel.registration.kind != Kind::kAbsent) {
        return registration_to_crs(panel.registration, m, error);
    }
    std::vector<double> ctm;
    if (panel.ctm.kind == Kind::kAbsent) {
        error = "it has neither Registration nor CTM";
        return false;
    }
    if (!numbers_in(panel.ctm, ctm) || ctm.size() != 6 || ctm[0] * ctm[3] - ctm[1] * ctm[2] == 0.0) {
        error = "its CTM is not six numbers of a transformation";
        return false;
    }
    // Reorders a b c d e f into constant, x term and y term for X, then for Y. A CTM of 2 0 0 3 10
    // 20 becomes 10 2 0 20 0 3, which takes page (1, 1) to (12, 23).
    const double from_ctm[6] = {ctm[4], ctm[0], ctm[2], ctm[5], ctm[1], ctm[3]};
    std::copy(std::begin(from_ctm), std::end(from_ctm), m);
    return true;
}

// The panel's border in page space, x y pairs: its Neatline, else the page's CropBox.
bool neatline_of(const PdfLgiPanel &panel, const double crop[4], std::vector<double> &line, std::string &error) {
    if (panel.neatline.kind == Kind::kAbsent) {
        line = {crop[0], crop[1], crop[0], crop[3], crop[2], crop[3], crop[2], crop[1]};
        return true;
    }
    // `line` must come in empty, as numbers_in appends to it.
    if (!numbers_in(panel.neatline, line) || line.size() % 2 != 0 || line.size() < 6) {
        error = "its Neatline is not x y pairs of numbers, three or more";
        return false;
    }
    return true;
}

// The viewport of a panel whose border is `line` (within `box`), placed by `crs` and `m`.
PdfViewport placed_viewport(const std::vector<double> &line, const double box[4], const LgiCrs &crs,
                            const double m[6]) {
    PdfViewport v;
    v.bbox = {true, true, {box[0], box[1], box[2], box[3]}};
    v.has_measure = true;
    v.measure_subtype = "GEO";
    v.lpts = {true, true, {0, 0, 0, 1, 1, 1, 1, 0}};
    v.gpts.present = true;
    // Four corners are enough: the page lies affinely on the CRS, and place_pdf_panel takes them
    // back to the CRS and fits the affine anew.
    for (size_t i = 0; i < v.lpts.values.size(); i += 2) {
        const double x = box[0] + v.lpts.values[i] * (box[2] - box[0]);
        const double y = box[1] + v.lpts.values[i + 1] * (box[3] - box[1]);
        double lat = 0.0;
        double lon = 0.0;
        crs.latlon(m[0] + m[1] * x + m[2] * y, m[3] + m[4] * x + m[5] * y, lat, lon);
        v.gpts.values.insert(v.gpts.values.end(), {lat, lon});
    }
    v.bounds.present = true;
    // Bounds are fractions of the box, whose width and height lgi_viewport has checked: in a box
    // from 100 to 300, an x of 150 becomes 0.25.
    for (size_t i = 0; i < line.size(); i += 2) {
        v.bounds.values.push_back((line[i] - box[0]) / (box[2] - box[0]));
        v.bounds.values.push_back((line[i + 1] - box[1]) / (box[3] - box[1]));
    }
    v.has_gcs = true;
    v.gcs_type = crs.geographic ? "GEOGCS" : "PROJCS";
    // A code without the EPSG prefix is a PROJ string, which travels in the wkt field.
    if (crs.code.rfind("EPSG:", 0) == 0) {
        v.epsg = std::stoll(crs.code.substr(5));
    } else {
        v.wkt = crs.code;
    }
    return v;
}

// The viewport one LGIDict stands for; `error` says why it is not read.
PdfViewport lgi_viewport(const PdfLgiPanel &panel, const double crop[4], std::string &error) {
    if (panel.kind != Kind::kDictionary) {
        error = "it is no dictionary";
        return {};
    }
    const std::string type = name_of(panel.type);
    // A missing Type is accepted; one that is no name reads as empty and is refused.
    if (panel.type.kind != Kind::kAbsent && type != "LGIDict") {
        error = "its Type is /" + type + ", not /LGIDict";
        return {};
    }
    LgiCrs crs;
    double m[6];
    std::vector<double> line;
    if (!lgi_crs(panel, crs, error) || !lgi_page_to_crs(panel, m, error) || !neatline_of(panel, crop, line, error)) {
        return {};
    }
    // neatline_of gives at least three points, so the first one exists to start from.
    double box[4] = {line[0], line[1], line[0], line[1]};
    for (size_t i = 0; i < line.size(); i += 2) {
        box[0] = std::min(box[0], line[i]);
        box[1] = std::min(box[1], line[i + 1]);
        box[2] = std::max(box[2], line[i]);
        box[3] = std::max(box[3], line[i + 1]);
    }
    if (!(box[2] > box[0] && box[3] > box[1])) {
        error = "its Neatline has no area";
        return {};
    }
    return placed_viewport(line, box, crs, m);
}

}  // namespace

void read_lgidict(PdfPageFacts &facts) {
    if (!facts.lgidict) {
        return;
    }
    const std::string where = facts.lgidict_of_catalog ? "its catalog's LGIDict" : "its LGIDict";
    // A catalog's LGIDict names no page, so it can be placed only when the document has a single
    // one.
    if (facts.lgidict_of_catalog && facts.pages != 1) {
        facts.lgidict_refusal = where + " does not say which of its " + std::to_string(facts.pages) + " pages it is of";
        return;
    }
    const std::vector<PdfLgiPanel> &panels = facts.lgidict_panels;
    std::vector<PdfViewport> read;
    for (size_t i = 0; i < panels.size(); ++i) {
        std::string error;
        // A refused panel adds an empty viewport here, but `read` is dropped on the return below
        // and facts.viewports stays untouched.
        read.push_back(lgi_viewport(panels[i], facts.crop, error));
        if (!error.empty()) {
            // The number counts from 1 and appears only among several panels, as in "its LGIDict 2
            // is not read: it is no dictionary".
            std::string named = where;
            if (panels.size() > 1) {
                named.append(" ").append(std::to_string(i + 1));
            }
            facts.lgidict_refusal = named + " is not read: " + error;
            return;
        }
    }
    if (read.empty()) {
        facts.lgidict_refusal = where + " is not read: it is an empty array";
        return;
    }
    facts.viewports = std::move(read);
}
