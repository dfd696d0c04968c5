// A PDF picture's chart panel made a picture that knows where it lies: the part of the page
// its viewport covers, rendered at the dpi, with the affine transform of its pixel positions
// to its CRS, fitted to the measure's points (their latitudes and longitudes taken through
// PROJ to the CRS; GPTS are read as WGS84's).
#pragma once

#include "common/geo.h"
#include "geo/pdf_measure.h"
#include "geo/picture_place.h"
#include "image/pdf.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PdfPlacement {
    PdfPart part;                       // the panel's pixels on the page
    PicturePlace place;                 // its CRS and the affine transform of its pixel positions
    std::vector<double> bounds_pixels;  // the measure's Bounds as x y pixel positions; empty without
    int viewport = 0;
};

// The panel of the page at the dpi: nothing when the page has no geospatial viewport; a
// Failure "path: reason" when the one chosen (`viewport`, from 1; 0: the largest) is broken,
// cannot be placed, or the page is turned.
std::optional<PdfPlacement> place_pdf_panel(const PdfPageFacts &facts, const PdfPart &page, int viewport,
                                            const std::string &path);

// The ground metres a paper metre spans at the middle of a `width` x `height` picture whose
// pixels are `dpi` to the inch: its scale there, east to west.
int64_t pdf_panel_scale(const GeoTransform &t, const PicturePlace &place, int32_t width, int32_t height, int dpi);
