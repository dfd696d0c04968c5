// What chartdump makes of a chart: the image's format, whether it is the chart's own pixels
// or the chart drawn onto an EPSG:3395 grid, where it lies, and the files beside it that say
// so (a world file and its .prj, an OziExplorer .map).
#pragma once

#include "bsb.h"
#include "convert/dump_place.h"

#include <string>
#include <vector>

enum class DumpFormat { kByName, kPpm, kPng, kTiff };

// A name ending in ".png" is written as a PNG, ".tif" or ".tiff" as a GeoTIFF (any case),
// any other as a PPM; standard output stays PPM. A format asked for decides instead.
DumpFormat dump_format_of(DumpFormat asked, const char *path);

// What chartdump is asked for.
struct DumpRequest {
    std::string tag = "RGB";  // the palette
    int threads = 0;          // as given (0: not given)
    DumpFormat format = DumpFormat::kByName;
    bool world_file = false;
    bool map = false;
    bool warp = false;
    bool gcps = false;  // a GeoTIFF of the chart's own pixels with its REF/ points as tie points
};

struct DumpLayout {
    bool placed = false;  // the chart has a transform and something needs it
    ChartPlace place;
    MercatorAffine fit;  // of the chart's own pixels
    bool warped = false;
    MercatorGrid grid;
};

// Places the chart where the format or the files beside it need it, and settles whether it is
// drawn onto a grid: a Failure names INPUT when the chart cannot be placed or written so, and
// says which options cannot go together.
DumpLayout plan_dump_layout(BSBImage &image, const DumpRequest &request, DumpFormat format, const char *input,
                            const char *output);

// The chart's REF/ points.
std::vector<BSBRefPoint> chart_ref_points(BSBImage &image);

// The world file and .prj (--world-file) and the .map (--map) beside OUTPUT.
void write_beside_files(BSBImage &image, const DumpRequest &request, const DumpLayout &layout, const char *output);
