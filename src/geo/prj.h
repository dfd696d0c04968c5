// A picture's .prj: the file beside it, named after it, holding its CRS as WKT.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>

// The .prj beside the picture: its base (world_file.h's split_extension) and ".prj".
std::string prj_name(std::string_view path, std::string_view separators = bsb_platform::kPathSeparators);

// The CRS the .prj beside the picture at `path` holds, as it is written; false when there is
// none to read.
bool read_prj(const std::string &path, std::string &crs);

// The .prj chartdump writes: EPSG:3395 as WKT.
std::string mercator_prj_text();
