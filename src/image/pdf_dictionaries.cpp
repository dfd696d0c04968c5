#include "image/pdf_dictionaries.h"

#include "bsb/earth.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <vector>

namespace {

// What qpdf would have repaired: its first warning, which it gives instead of a refusal.
bool without_repairs(QPDF &pdf, std::string &error) {
    if (!pdf.anyWarnings()) {
        return true;
    }
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    error = "qpdf reads it only by repairing it: " + std::string(warnings.front().what());
    return false;
}

bool opened(QPDF &pdf, const std::function<void()> &process, std::string &error) {
    try {
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        process();
        if (!without_repairs(pdf, error)) {
            return false;
        }
        // Every object parsed now: a stream whose /Length lies, or an object cut short, is met
        // here, not halfway through a band.
        (void)pdf.getAllObjects();
        QPDFPageDocumentHelper(pdf).getAllPages();
        return without_repairs(pdf, error);
    } catch (const std::exception &e) {
        error = std::string("qpdf cannot read it: ") + e.what();
        return false;
    }
}

PdfNumbers numbers_of(QPDFObjectHandle o) {
    PdfNumbers n;
    if (o.isNull()) {
        return n;
    }
    n.present = true;
    if (!o.isArray()) {
        n.numbers = false;
        return n;
    }
    for (QPDFObjectHandle item : o.getArrayAsVector()) {
        if (!item.isNumber()) {
            n.numbers = false;
            return n;
        }
        n.values.push_back(item.getNumericValue());
    }
    return n;
}

std::string name_of(QPDFObjectHandle o) {
    if (!o.isName()) {
        return {};
    }
    const std::string name = o.getName();
    return name.empty() ? name : name.substr(1);  // without its slash
}

void read_gcs(QPDFObjectHandle gcs, PdfViewport &v) {
    v.has_gcs = !gcs.isNull();
    if (!v.has_gcs) {
        return;
    }
    v.gcs_dictionary = gcs.isDictionary();
    if (!v.gcs_dictionary) {
        return;
    }
    v.gcs_type = name_of(gcs.getKey("/Type"));
    QPDFObjectHandle epsg = gcs.getKey("/EPSG");
    if (!epsg.isNull()) {
        v.epsg_number = epsg.isInteger();
        v.epsg = v.epsg_number ? epsg.getIntValue() : 0;
    }
    QPDFObjectHandle wkt = gcs.getKey("/WKT");
    if (wkt.isString()) {
        v.wkt = wkt.getUTF8Value();
    }
}

PdfViewport viewport_of(QPDFObjectHandle vp) {
    PdfViewport v;
    v.dictionary = vp.isDictionary();
    if (!v.dictionary) {
        return v;
    }
    v.bbox = numbers_of(vp.getKey("/BBox"));
    QPDFObjectHandle measure = vp.getKey("/Measure");
    v.has_measure = !measure.isNull();
    v.measure_dictionary = measure.isDictionary();
    if (!v.has_measure || !v.measure_dictionary) {
        return v;
    }
    v.measure_subtype = name_of(measure.getKey("/Subtype"));
    v.gpts = numbers_of(measure.getKey("/GPTS"));
    v.lpts = numbers_of(measure.getKey("/LPTS"));
    v.bounds = numbers_of(measure.getKey("/Bounds"));
    read_gcs(measure.getKey("/GCS"), v);
    return v;
}

// The box as x0 y0 x1 y1 with x0 < x1 and y0 < y1; false when it is no box of four numbers.
bool box_of(const QPDFObjectHandle &o, double box[4]) {
    const PdfNumbers n = numbers_of(o);
    if (!n.present || !n.numbers || n.values.size() != 4) {
        return false;
    }
    box[0] = std::min(n.values[0], n.values[2]);
    box[1] = std::min(n.values[1], n.values[3]);
    box[2] = std::max(n.values[0], n.values[2]);
    box[3] = std::max(n.values[1], n.values[3]);
    return std::isfinite(box[0] + box[1] + box[2] + box[3]) && box[2] > box[0] && box[3] > box[1];
}

// The older OGC encoding: /LGIDict, a dictionary or an array of them, each one a map panel:
// /Neatline its border in page space, /Projection its CRS, /Registration points (page x y,
// then the CRS's X Y: easting and northing, or longitude and latitude in degrees) or /CTM
// (page to CRS: X = a x + c y + e, Y = b x + d y + f) how the page lies on it. Read: Mercator
// ("MC") and geographic ("GEOGRAPHIC") on WGS84; anything else is refused by name.
constexpr double kWgs84A = bsb_earth::kSemiMajorAxis;
constexpr double kWgs84E = bsb_earth::kEccentricity;
using bsb_earth::kDegree;
using bsb_earth::kPi;

// A number, or a string holding one (the encoding writes many of them as strings).
bool number_in(QPDFObjectHandle o, double &value) {
    if (o.isNumber()) {
        value = o.getNumericValue();
        return std::isfinite(value);
    }
    if (!o.isString()) {
        return false;
    }
    const std::string text = o.getUTF8Value();
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

bool numbers_in(QPDFObjectHandle o, std::vector<double> &values) {
    if (!o.isArray()) {
        return false;
    }
    for (const QPDFObjectHandle &item : o.getArrayAsVector()) {
        double v = 0.0;
        if (!number_in(item, v)) {
            return false;
        }
        values.push_back(v);
    }
    return true;
}

// A name or a string, as text.
std::string text_of(QPDFObjectHandle o) { return o.isString() ? o.getUTF8Value() : name_of(o); }

// The CRS of a panel: how its X Y are taken back to latitude and longitude.
struct LgiCrs {
    bool geographic = false;
    double lon0 = 0.0, k0 = 1.0, x0 = 0.0, y0 = 0.0;  // Mercator's
    std::string code;                                 // for PROJ

    void latlon(double x, double y, double &lat, double &lon) const {
        if (geographic) {
            lat = y;
            lon = x;
            return;
        }
        lon = lon0 + (x - x0) / (kWgs84A * k0) / kDegree;
        const double t = std::exp(-(y - y0) / (kWgs84A * k0));
        double p = kPi / 2 - 2 * std::atan(t);
        for (int i = 0; i < 30; ++i) {
            const double s = kWgs84E * std::sin(p);
            p = kPi / 2 - 2 * std::atan(t * std::pow((1 - s) / (1 + s), kWgs84E / 2));
        }
        lat = p / kDegree;
    }
};

bool lgi_crs(QPDFObjectHandle projection, LgiCrs &crs, std::string &error) {
    if (!projection.isDictionary()) {
        error = projection.isNull() ? "it has no Projection" : "its Projection is no dictionary";
        return false;
    }
    const std::string type = text_of(projection.getKey("/ProjectionType"));
    if (type != "MC" && type != "GEOGRAPHIC") {
        error =
            "its Projection is of type \"" + type + "\", which is not read (Mercator \"MC\" and \"GEOGRAPHIC\" are)";
        return false;
    }
    QPDFObjectHandle datum = projection.getKey("/Datum");
    const std::string datum_name = text_of(datum);
    if (datum_name != "WGE" && datum_name != "WGS84") {
        error = datum.isNull() ? "its Projection names no Datum"
                : datum.isDictionary()
                    ? "its Projection's Datum is a dictionary, which is not read (WGS84, \"WGE\", is)"
                    : "its Projection's Datum is \"" + datum_name + "\", not WGS84 (\"WGE\")";
        return false;
    }
    crs.geographic = type == "GEOGRAPHIC";
    double *parameter[] = {&crs.lon0, &crs.k0, &crs.x0, &crs.y0};
    const char *names[] = {"/CentralMeridian", "/ScaleFactor", "/FalseEasting", "/FalseNorthing"};
    for (const std::string &key : projection.getKeys()) {
        if (key == "/Type" || key == "/ProjectionType" || key == "/Datum" || key == "/Description") {
            continue;
        }
        const auto *known = std::find(std::begin(names), std::end(names), key);
        double value = 0.0;
        if (crs.geographic || known == std::end(names)) {
            error = "its Projection has " + key + ", which is not read";
            return false;
        }
        if (!number_in(projection.getKey(key), value) || (key == "/ScaleFactor" && value <= 0.0)) {
            error = "its Projection's " + key.substr(1) + " is no number";
            return false;
        }
        *parameter[known - std::begin(names)] = value;
    }
    char code[200];
    if (crs.geographic) {
        std::snprintf(code, sizeof code, "EPSG:4326");
    } else if (crs.lon0 == 0.0 && crs.k0 == 1.0 && crs.x0 == 0.0 && crs.y0 == 0.0) {
        std::snprintf(code, sizeof code, "EPSG:3395");
    } else {
        std::snprintf(
            code, sizeof code,
            "+proj=merc +lon_0=%.17g +k_0=%.17g +x_0=%.17g +y_0=%.17g +datum=WGS84 +units=m +no_defs +type=crs",
            crs.lon0, crs.k0, crs.x0, crs.y0);
    }
    crs.code = code;
    return true;
}

// Page to CRS: X = m[0] + m[1] x + m[2] y, Y = m[3] + m[4] x + m[5] y.
bool lgi_page_to_crs(QPDFObjectHandle lgi, double m[6], std::string &error) {
    QPDFObjectHandle registration = lgi.getKey("/Registration");
    if (!registration.isNull()) {
        std::vector<double> page;
        std::vector<double> crs;
        if (registration.isArray()) {
            for (const QPDFObjectHandle &point : registration.getArrayAsVector()) {
                std::vector<double> v;
                if (!numbers_in(point, v) || v.size() != 4) {
                    page.clear();
                    break;
                }
                page.insert(page.end(), {v[0], v[1]});
                crs.insert(crs.end(), {v[2], v[3]});
            }
        }
        if (page.size() < 6) {
            error = "its Registration is not points of four numbers (page x y, then X Y), three or more";
            return false;
        }
        // The least-squares affine fit, axis by axis.
        for (size_t axis = 0; axis < 2; ++axis) {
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
            const auto det = [](const double q[3][3]) {
                return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) -
                       q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                       q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
            };
            const double d = det(a);
            if (!(std::fabs(d) > 1e-12 * std::fabs(a[0][0] * a[1][1] * a[2][2]))) {
                error = "its Registration points lie on a line";
                return false;
            }
            for (size_t c = 0; c < 3; ++c) {
                double q[3][3];
                for (size_t j = 0; j < 3; ++j) {
                    for (size_t k = 0; k < 3; ++k) {
                        q[j][k] = k == c ? r[j] : a[j][k];
                    }
                }
                m[axis * 3 + c] = det(q) / d;
            }
        }
        return true;
    }
    std::vector<double> ctm;
    QPDFObjectHandle given = lgi.getKey("/CTM");
    if (given.isNull()) {
        error = "it has neither Registration nor CTM";
        return false;
    }
    if (!numbers_in(given, ctm) || ctm.size() != 6 || ctm[0] * ctm[3] - ctm[1] * ctm[2] == 0.0) {
        error = "its CTM is not six numbers of a transformation";
        return false;
    }
    const double from_ctm[6] = {ctm[4], ctm[0], ctm[2], ctm[5], ctm[1], ctm[3]};
    std::copy(std::begin(from_ctm), std::end(from_ctm), m);
    return true;
}

// The viewport one LGIDict stands for; `error` says why it is not read.
PdfViewport lgi_viewport(QPDFObjectHandle lgi, const double crop[4], std::string &error) {
    PdfViewport v;
    if (!lgi.isDictionary()) {
        error = "it is no dictionary";
        return v;
    }
    const std::string type = name_of(lgi.getKey("/Type"));
    if (!lgi.getKey("/Type").isNull() && type != "LGIDict") {
        error = "its Type is /" + type + ", not /LGIDict";
        return v;
    }
    LgiCrs crs;
    double m[6];
    if (!lgi_crs(lgi.getKey("/Projection"), crs, error) || !lgi_page_to_crs(lgi, m, error)) {
        return v;
    }
    // The Neatline, else the page, is the panel.
    std::vector<double> line;
    QPDFObjectHandle neatline = lgi.getKey("/Neatline");
    if (neatline.isNull()) {
        line = {crop[0], crop[1], crop[0], crop[3], crop[2], crop[3], crop[2], crop[1]};
    } else if (!numbers_in(neatline, line) || line.size() % 2 != 0 || line.size() < 6) {
        error = "its Neatline is not x y pairs of numbers, three or more";
        return v;
    }
    double box[4] = {line[0], line[1], line[0], line[1]};
    for (size_t i = 0; i < line.size(); i += 2) {
        box[0] = std::min(box[0], line[i]);
        box[1] = std::min(box[1], line[i + 1]);
        box[2] = std::max(box[2], line[i]);
        box[3] = std::max(box[3], line[i + 1]);
    }
    if (!(box[2] > box[0] && box[3] > box[1])) {
        error = "its Neatline has no area";
        return v;
    }
    v.bbox = {true, true, {box[0], box[1], box[2], box[3]}};
    v.has_measure = true;
    v.measure_subtype = "GEO";
    v.lpts = {true, true, {0, 0, 0, 1, 1, 1, 1, 0}};
    v.gpts.present = true;
    for (size_t i = 0; i < v.lpts.values.size(); i += 2) {
        const double x = box[0] + v.lpts.values[i] * (box[2] - box[0]);
        const double y = box[1] + v.lpts.values[i + 1] * (box[3] - box[1]);
        double lat = 0.0;
        double lon = 0.0;
        crs.latlon(m[0] + m[1] * x + m[2] * y, m[3] + m[4] * x + m[5] * y, lat, lon);
        v.gpts.values.insert(v.gpts.values.end(), {lat, lon});
    }
    v.bounds.present = true;
    for (size_t i = 0; i < line.size(); i += 2) {
        v.bounds.values.push_back((line[i] - box[0]) / (box[2] - box[0]));
        v.bounds.values.push_back((line[i + 1] - box[1]) / (box[3] - box[1]));
    }
    v.has_gcs = true;
    v.gcs_type = crs.geographic ? "GEOGCS" : "PROJCS";
    if (crs.code.rfind("EPSG:", 0) == 0) {
        v.epsg = std::stoll(crs.code.substr(5));
    } else {
        v.wkt = crs.code;
    }
    return v;
}

// The page's LGIDict, else a one-page document's catalog's, read into the facts' viewports.
void read_lgidict(QPDF &pdf, QPDFObjectHandle page, int pages, PdfPageFacts &facts) {
    QPDFObjectHandle lgi = page.getKey("/LGIDict");
    std::string where = "its LGIDict";
    if (lgi.isNull()) {
        lgi = pdf.getRoot().getKey("/LGIDict");
        where = "its catalog's LGIDict";
        if (!lgi.isNull() && pages != 1) {
            facts.lgidict = true;
            facts.lgidict_refusal = where + " does not say which of its " + std::to_string(pages) + " pages it is of";
            return;
        }
    }
    facts.lgidict = !lgi.isNull();
    if (!facts.lgidict) {
        return;
    }
    const std::vector<QPDFObjectHandle> panels = lgi.isArray() ? lgi.getArrayAsVector() : std::vector{lgi};
    std::vector<PdfViewport> read;
    for (size_t i = 0; i < panels.size(); ++i) {
        std::string error;
        read.push_back(lgi_viewport(panels[i], facts.crop, error));
        if (!error.empty()) {
            facts.lgidict_refusal =
                where + (panels.size() > 1 ? " " + std::to_string(i + 1) : "") + " is not read: " + error;
            return;
        }
    }
    if (read.empty()) {
        facts.lgidict_refusal = where + " is not read: it is an empty array";
        return;
    }
    facts.viewports = std::move(read);
}

}  // namespace

bool open_pdf_dictionaries(QPDF &pdf, const char *path, std::string &error) {
    return opened(
        pdf, [&] { pdf.processFile(path); }, error);
}

bool open_pdf_dictionaries(QPDF &pdf, const unsigned char *bytes, size_t size, std::string &error) {
    return opened(
        pdf, [&] { pdf.processMemoryFile("fuzz", reinterpret_cast<const char *>(bytes), size); }, error);
}

bool read_page_facts(QPDF &pdf, int page, PdfPageFacts &facts, std::string &error) {
    try {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        facts.pages = static_cast<int>(pages.size());
        if (page < 1 || page > facts.pages) {
            error = "it has no page " + std::to_string(page) + " (it has " + std::to_string(facts.pages) + ")";
            return false;
        }
        QPDFPageObjectHelper p = pages[static_cast<size_t>(page - 1)];
        if (!box_of(p.getCropBox(false), facts.crop) && !box_of(p.getMediaBox(false), facts.crop)) {
            error = "page " + std::to_string(page) + " has no usable MediaBox";
            return false;
        }
        QPDFObjectHandle rotate = p.getAttribute("/Rotate", false);
        const long long turn = rotate.isInteger() ? rotate.getIntValue() : 0;
        facts.rotate = static_cast<int>(((turn % 360) + 360) % 360);
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        if (info.isDictionary() && info.getKey("/Title").isString()) {
            facts.title = info.getKey("/Title").getUTF8Value();
        }
        QPDFObjectHandle vp = p.getObjectHandle().getKey("/VP");
        facts.vp_array = vp.isNull() || vp.isArray();
        if (vp.isArray()) {
            for (const QPDFObjectHandle &entry : vp.getArrayAsVector()) {
                facts.viewports.push_back(viewport_of(entry));
            }
        } else if (vp.isNull()) {
            read_lgidict(pdf, p.getObjectHandle(), facts.pages, facts);
        }
        return without_repairs(pdf, error);
    } catch (const std::exception &e) {
        error = std::string("qpdf cannot read it: ") + e.what();
        return false;
    }
}
