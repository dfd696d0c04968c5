// chartdump's image of a chart in the chart's colours: a binary PPM, a palette PNG, or a
// Cloud Optimized GeoTIFF of the chart's own pixels or of the chart drawn onto its EPSG:3395
// grid (convert/dump_layout.h), the rows decoded on the workers (convert/dump.h).
#pragma once

#include "bsb.h"
#include "convert/dump.h"
#include "convert/dump_layout.h"
#include "image/chart_colours.h"

// Writes the image of CHART to OUTPUT, on the workers the request settles; `warn` takes the
// rows' warnings in order. Without the memory for the rows it fails naming CHART, before the
// output is created.
void write_dump_image(BSBImage &image, const char *chart, const DumpRequest &request, const DumpLayout &layout,
                      DumpFormat format, const Colours &colours, const char *output, const WarningSink &warn);
