// chartdump's image of a chart in the chart's colours: a binary PPM, a palette PNG, or a
// Cloud Optimized GeoTIFF of the chart's own pixels or of the chart drawn onto its EPSG:3395
// grid (convert/dump_layout.h), the rows decoded on the workers (convert/dump.h).
#pragma once

#include "bsb.h"
#include "convert/dump.h"
#include "convert/dump_layout.h"
#include "image/chart_colours.h"

// Thrown when the memory for the rows is not there, before the output is created: chartdump
// then ends with status 1 and no output, saying nothing.
struct NoMemoryForRows {};

// Writes the image to OUTPUT, on the workers the request settles; `warn` takes the rows'
// warnings in order.
void write_dump_image(BSBImage &image, const DumpRequest &request, const DumpLayout &layout, DumpFormat format,
                      const Colours &colours, const char *output, const WarningSink &warn);
