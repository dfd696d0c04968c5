// Where a PDF page lies in the older OGC encoding: /LGIDict, a dictionary or an array of
// them, each one a map panel: /Neatline its border in page space, /Projection its CRS,
// /Registration points (page x y, then the CRS's X Y: easting and northing, or longitude and
// latitude in degrees) or /CTM (page to CRS: X = a x + c y + e, Y = b x + d y + f) how the
// page lies on it. Read: Mercator ("MC") and geographic ("GEOGRAPHIC") on WGS84; anything
// else is refused by name.
#pragma once

#include "image/pdf_facts.h"

// The page's LGIDict, as the PDF module copied it, read into the facts' viewports (each
// panel's Neatline its BBox and Bounds, the corners' latitudes and longitudes its GPTS, its
// Projection its GCS), or why it is not read into `lgidict_refusal`. A page with /VP, or
// without LGIDict, is left as it is.
void read_lgidict(PdfPageFacts &facts);
