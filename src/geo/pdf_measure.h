// Where a PDF page's chart panel lies: the page's viewports (/VP) whose /Measure is a
// geospatial one (/Subtype /GEO): BBox in page space, GPTS (latitude, longitude pairs), LPTS
// (the same points in the unit square of BBox; by default its corners from the lower left,
// up, across and down), GCS (EPSG code or WKT) and Bounds (the border in the unit square).
// The largest is the panel unless one is asked for; a broken one is refused, never passed
// over for another.
#pragma once

#include "image/pdf_facts.h"

#include <string>
#include <vector>

struct PdfPanel {
    int viewport = 0;            // its place in /VP, from 1
    double bbox[4] = {};         // x0 y0 x1 y1 in page space, x0 < x1, y0 < y1
    std::string crs;             // "EPSG:n" or WKT, as PROJ takes it
    std::vector<double> lpts;    // u v pairs
    std::vector<double> gpts;    // latitude longitude pairs, as many
    std::vector<double> bounds;  // u v pairs; empty when the measure has none
};

struct PanelChoice {
    bool found = false;  // false with `error` empty: the page has no geospatial viewport
    PdfPanel panel;
    std::string error;  // why the viewport cannot be used
};

// The panel: viewport `asked` (from 1; 0: the largest geospatial one).
PanelChoice choose_pdf_panel(const PdfPageFacts &facts, int asked);

// The affine transform from the unit square to the CRS's positions that best fits the points
// (least squares): X = a[0] + a[1] u + a[2] v, Y = a[3] + a[4] u + a[5] v; terms a billionth
// of the others are made 0, so that a north-up panel is one. False when the points do not
// span the square (all on a line).
bool fit_unit_affine(const std::vector<double> &uv, const std::vector<double> &xy, double a[6]);
