// The files beside a picture that say where it lies, named after it: its world file (the
// affine transform of its pixels) and its .prj (the CRS as WKT). A picture's base is its
// path less the extension of its last component, so a picture in a folder whose name has a
// dot (`rv.d/picture`) keeps its files in that folder.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>
#include <vector>

struct PicturePath {
    std::string base;       // the path less ".extension"
    std::string extension;  // without its dot; empty when the name has none
    bool has_extension = false;
};

// The extension is what follows the last dot of the last component, a dot that does not
// begin the name (".x" is a hidden file's name, without extension).
PicturePath split_extension(std::string_view path, std::string_view separators = bsb_platform::kPathSeparators);

// The world files the picture may have, in the order they are looked for: by the names GIS
// programs write (the extension's first and last letters and a 'w': .pgw, .jgw, .tfw, in
// small letters and in capitals), then .pgw, .jgw, .tfw and .wld in either case.
std::vector<std::string> world_file_names(std::string_view path,
                                          std::string_view separators = bsb_platform::kPathSeparators);

// The .prj beside the picture: its base and ".prj".
std::string prj_name(std::string_view path, std::string_view separators = bsb_platform::kPathSeparators);
