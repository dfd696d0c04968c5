// What a PDF page says of itself, read from its dictionaries by the PDF module (qpdf) as plain
// values, for the reader and for where the page lies (geo/pdf_measure.h for its viewports,
// geo/pdf_lgidict.h for the older encoding's LGIDict), which judge them: the module copies,
// it does not decide.
#pragma once

#include <string>
#include <utility>
#include <vector>

// An entry that should hold an array of numbers.
struct PdfNumbers {
    bool present = false;
    bool numbers = true;  // false when an element is not a number (or the entry no array)
    std::vector<double> values;
};

// One entry of the page's /VP array.
struct PdfViewport {
    bool dictionary = true;  // false when the entry is no dictionary
    PdfNumbers bbox;
    bool has_measure = false;
    bool measure_dictionary = true;  // false when /Measure is there but no dictionary
    std::string measure_subtype;     // /Measure /Subtype: "GEO" for a geospatial one
    PdfNumbers gpts;                 // latitude, longitude pairs
    PdfNumbers lpts;                 // the same points in the unit square of BBox
    PdfNumbers bounds;               // the border, x y pairs in the unit square
    bool has_gcs = false;
    bool gcs_dictionary = true;
    std::string gcs_type;  // /GCS /Type: "GEOGCS" or "PROJCS"
    long long epsg = 0;    // /GCS /EPSG, 0 when absent
    bool epsg_number = true;
    std::string wkt;  // /GCS /WKT
};

// A value of an LGIDict as written.
struct PdfValue {
    enum class Kind { kAbsent, kNumber, kString, kName, kArray, kDictionary, kOther };
    Kind kind = Kind::kAbsent;
    double number = 0.0;          // a number's
    std::string text;             // a string's (UTF-8), a name's (without its slash)
    std::vector<PdfValue> items;  // an array's, where PdfLgiPanel copies them
};

// One LGIDict, its entries that say where its panel lies, as written.
struct PdfLgiPanel {
    PdfValue::Kind kind = PdfValue::Kind::kAbsent;                     // of the LGIDict itself
    PdfValue type;                                                     // /Type
    PdfValue projection;                                               // /Projection, without its entries:
    std::vector<std::pair<std::string, PdfValue>> projection_entries;  // keys with their slash, sorted
    PdfValue registration;  // /Registration, its points and at most 5 items of each
    PdfValue ctm;           // /CTM, its items
    PdfValue neatline;      // /Neatline, its items
};

struct PdfPageFacts {
    int pages = 0;         // in the document
    std::string title;     // the document's /Info /Title, UTF-8; empty when none
    double crop[4] = {};   // the page's CropBox (else MediaBox), x0 y0 x1 y1, x0 < x1, y0 < y1
    int rotate = 0;        // /Rotate, 0, 90, 180 or 270
    bool vp_array = true;  // false when /VP is there but no array
    // The older OGC encoding's /LGIDict of a page without /VP: the page's, else the catalog's
    // (`lgidict_of_catalog`, its panels copied only in a document of one page); one panel, or
    // each of an array's.
    bool lgidict = false;
    bool lgidict_of_catalog = false;
    std::vector<PdfLgiPanel> lgidict_panels;
    // Set by geo/pdf_lgidict.h: why the LGIDict is not read (empty when it is, or there is
    // none). Read, its panels are the page's viewports.
    std::string lgidict_refusal;
    std::vector<PdfViewport> viewports;
};
