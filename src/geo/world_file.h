// A picture's world file: six lines beside it, named after it, the affine transform of its
// pixels (the pixel's size and turn, then the centre of the top-left pixel), read with the
// .prj beside it (prj.h) and written by chartdump. A picture's base is its path less the
// extension of its last component, so a picture in a folder whose name has a dot
// (`rv.d/picture`) keeps its files in that folder.
#pragma once

#include "geo/mercator_affine.h"
#include "geo/picture_place.h"
#include "geo/prj.h"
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

// The place the first world file found beside the picture at `path` gives, with the CRS of
// the .prj beside it (none without); false when there is no world file. One that does not
// hold six numbers is a Failure naming it.
bool world_file_place(const std::string &path, PicturePlace &p);

// A world file's six lines for an image placed by `fit`.
std::string world_file_text(const MercatorAffine &fit);
