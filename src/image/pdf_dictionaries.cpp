/*
 * Opens a PDF with qpdf's recovery turned off and copies what a page's dictionaries say into plain
 * structs, without judging the values. Both open functions hand their source to one helper, which
 * treats an exception or a qpdf warning as a refusal. A document that passed can then be asked for
 * a page's facts, which come from the page's viewports or, when it has no /VP, from an LGIDict.
 * Warnings raised during that copying refuse the page too.
 */
#include "image/pdf_dictionaries.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace {

// What qpdf would have repaired: its first warning, which it gives instead of a refusal.
bool without_repairs(QPDF &pdf, std::string &error) {
    if (!pdf.anyWarnings()) {
        return true;
    }
    // getWarnings also empties qpdf's list, so a later check on the same document sees only what
    // was raised since.
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    error = "qpdf reads it only by repairing it: " + std::string(warnings.front().what());
    return false;
}

// `process` runs inside the try, so whatever either source throws while loading becomes a reason
// in `error`.
bool opened(QPDF &pdf, const std::function<void()> &process, std::string &error) {
    try {
        // Both settings must precede process(). Suppressed warnings are only kept off the error
        // stream: qpdf still collects them, and without_repairs depends on that.
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        process();
        if (!without_repairs(pdf, error)) {
            return false;
        }
        // Every object parsed now: a stream whose /Length lies, or an object cut short, is met
        // here, not halfway through a band.
        (void)pdf.getAllObjects();
        // Walking the page tree can raise warnings of its own, hence the second check after it.
        QPDFPageDocumentHelper(pdf).getAllPages();
        return without_repairs(pdf, error);
    } catch (const std::exception &e) {
        error = std::string("qpdf cannot read it: ") + e.what();
        return false;
    }
}

// An absent entry leaves `present` false but `numbers` true, so callers have to look at both.
// Items ahead of a bad one stay in `values`: [0 0 /A 5] gives 0, 0 with `numbers` false.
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
        // A value that is no integer leaves 0, as an absent one does; only `epsg_number` tells the
        // two apart.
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
    // False for an absent /Measure as well, so `has_measure` has to be read first.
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
    // The corners may come in either order: [612 792 0 0] becomes 0 0 612 792.
    box[0] = std::min(n.values[0], n.values[2]);
    box[1] = std::min(n.values[1], n.values[3]);
    box[2] = std::max(n.values[0], n.values[2]);
    box[3] = std::max(n.values[1], n.values[3]);
    // One infinity or NaN among the four makes the sum non-finite, so a single test covers them
    // all. A box without width or height is refused too.
    return std::isfinite(box[0] + box[1] + box[2] + box[3]) && box[2] > box[0] && box[3] > box[1];
}

// An LGIDict's value as written; `depth` the levels of an array's items copied, at most
// `most` items of the deepest (a longer one is no less refused for being cut short).
PdfValue value_of(QPDFObjectHandle o, int depth = 0, size_t most = SIZE_MAX) {
    PdfValue v;
    if (o.isNull()) {
        return v;
    }
    using Kind = PdfValue::Kind;
    v.kind = o.isNumber()       ? Kind::kNumber
             : o.isString()     ? Kind::kString
             : o.isName()       ? Kind::kName
             : o.isArray()      ? Kind::kArray
             : o.isDictionary() ? Kind::kDictionary
                                : Kind::kOther;
    if (v.kind == Kind::kNumber) {
        v.number = o.getNumericValue();
    } else if (v.kind == Kind::kString) {
        v.text = o.getUTF8Value();
    } else if (v.kind == Kind::kName) {
        v.text = name_of(o);
    } else if (v.kind == Kind::kArray && depth > 0) {
        for (const QPDFObjectHandle &item : o.getArrayAsVector()) {
            // The cap applies only at the last level copied. With depth 2 and `most` 5, every
            // point of a /Registration is kept but each stops at five items; an array met at depth
            // 0 keeps its kind and no items.
            if (depth == 1 && v.items.size() == most) {
                break;
            }
            v.items.push_back(value_of(item, depth - 1, most));
        }
    }
    return v;
}

PdfLgiPanel lgi_panel(QPDFObjectHandle lgi) {
    PdfLgiPanel panel;
    panel.kind = value_of(lgi).kind;
    if (!lgi.isDictionary()) {
        return panel;
    }
    panel.type = value_of(lgi.getKey("/Type"));
    QPDFObjectHandle projection = lgi.getKey("/Projection");
    panel.projection = value_of(projection);
    if (projection.isDictionary()) {
        for (const std::string &key : projection.getKeys()) {
            // Copied at depth 0: an array or dictionary inside the projection is recorded by its
            // kind alone.
            panel.projection_entries.emplace_back(key, value_of(projection.getKey(key)));
        }
    }
    constexpr size_t kPointItems = 5;  // a point is four numbers: a fifth says it is more
    panel.registration = value_of(lgi.getKey("/Registration"), 2, kPointItems);
    panel.ctm = value_of(lgi.getKey("/CTM"), 1);
    panel.neatline = value_of(lgi.getKey("/Neatline"), 1);
    return panel;
}

// The page's LGIDict, else a one-page document's catalog's, copied into the facts.
void copy_lgidict(QPDF &pdf, QPDFObjectHandle page, int pages, PdfPageFacts &facts) {
    QPDFObjectHandle lgi = page.getKey("/LGIDict");
    if (lgi.isNull()) {
        lgi = pdf.getRoot().getKey("/LGIDict");
        facts.lgidict_of_catalog = !lgi.isNull();
    }
    facts.lgidict = !lgi.isNull();
    // A catalog's LGIDict does not say which page it means, so with several pages the two flags
    // are set and the panels stay empty.
    if (!facts.lgidict || (facts.lgidict_of_catalog && pages != 1)) {
        return;
    }
    for (const QPDFObjectHandle &panel : lgi.isArray() ? lgi.getArrayAsVector() : std::vector{lgi}) {
        facts.lgidict_panels.push_back(lgi_panel(panel));
    }
}

}  // namespace

bool open_pdf_dictionaries(QPDF &pdf, const char *path, std::string &error) {
    return opened(
        pdf, [&] { pdf.processFile(path); }, error);
}

bool open_pdf_dictionaries(QPDF &pdf, const unsigned char *bytes, size_t size, std::string &error) {
    // qpdf does not copy the buffer, so `bytes` must outlive `pdf`. The name given is only what
    // its messages call the input.
    return opened(
        pdf, [&] { pdf.processMemoryFile("fuzz", reinterpret_cast<const char *>(bytes), size); }, error);
}

// Viewports and panels are appended, so `facts` should arrive freshly constructed.
bool read_page_facts(QPDF &pdf, int page, PdfPageFacts &facts, std::string &error) {
    try {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        facts.pages = static_cast<int>(pages.size());
        if (page < 1 || page > facts.pages) {
            error = "it has no page " + std::to_string(page) + " (it has " + std::to_string(facts.pages) + ")";
            return false;
        }
        QPDFPageObjectHelper p = pages[static_cast<size_t>(page - 1)];
        // getCropBox already falls back to the MediaBox when there is no CropBox; the second call
        // serves a CropBox that is there but unusable, and overwrites whatever the first left in
        // `crop`.
        if (!box_of(p.getCropBox(false), facts.crop) && !box_of(p.getMediaBox(false), facts.crop)) {
            error = "page " + std::to_string(page) + " has no usable MediaBox";
            return false;
        }
        QPDFObjectHandle rotate = p.getAttribute("/Rotate", false);
        const long long turn = rotate.isInteger() ? rotate.getIntValue() : 0;
        // The remainder of a negative turn is negative in C++, so 360 is added before the second
        // one: -90 gives 270, and 450 gives 90.
        facts.rotate = static_cast<int>(((turn % 360) + 360) % 360);
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        if (info.isDictionary() && info.getKey("/Title").isString()) {
            facts.title = info.getKey("/Title").getUTF8Value();
        }
        QPDFObjectHandle vp = p.getObjectHandle().getKey("/VP");
        // An absent /VP counts as well formed. One that is present but no array yields neither
        // viewports nor an LGIDict.
        facts.vp_array = vp.isNull() || vp.isArray();
        if (vp.isArray()) {
            for (const QPDFObjectHandle &entry : vp.getArrayAsVector()) {
                facts.viewports.push_back(viewport_of(entry));
            }
        } else if (vp.isNull()) {
            copy_lgidict(pdf, p.getObjectHandle(), facts.pages, facts);
        }
        // Looking up keys resolves objects and can warn, so facts already filled in are still
        // refused here.
        return without_repairs(pdf, error);
    } catch (const std::exception &e) {
        error = std::string("qpdf cannot read it: ") + e.what();
        return false;
    }
}
