// What a PDF page says of itself, read from its dictionaries by the PDF module (qpdf) as plain
// values, for the reader and for where the page lies (geo/pdf_measure.h), which judge them:
// the module copies, it does not decide; only the older encoding (LGIDict) it reads itself into
// the viewport it stands for, or says why it cannot.
#pragma once

#include <string>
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

struct PdfPageFacts {
    int pages = 0;         // in the document
    std::string title;     // the document's /Info /Title, UTF-8; empty when none
    double crop[4] = {};   // the page's CropBox (else MediaBox), x0 y0 x1 y1, x0 < x1, y0 < y1
    int rotate = 0;        // /Rotate, 0, 90, 180 or 270
    bool vp_array = true;  // false when /VP is there but no array
    bool lgidict = false;  // the page (or a one-page document's catalog) has the older OGC encoding's /LGIDict
    // Why its LGIDict is not read (empty when it is, or there is none). A page without /VP
    // whose LGIDict is read has it as its viewports: each one's Neatline its BBox and Bounds,
    // the corners' latitudes and longitudes its GPTS, its Projection its GCS.
    std::string lgidict_refusal;
    std::vector<PdfViewport> viewports;
};
