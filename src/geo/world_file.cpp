/*
 * Derives the names of a picture's companion files from its path by string work alone, opening
 * nothing. The order of the world file names matters, as find_picture_place takes the first
 * readable one.
 */
#include "geo/world_file.h"

#include <algorithm>
#include <cctype>

// The dot must come after the name's first character: "a.b/chart" and ".png" have no extension and
// stay whole in base, which keeps the directory.
PicturePath split_extension(std::string_view path, std::string_view separators) {
    const size_t slash = path.find_last_of(separators);
    const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    PicturePath p;
    p.has_extension = dot != std::string_view::npos && dot > name;
    p.base = std::string(p.has_extension ? path.substr(0, dot) : path);
    p.extension = p.has_extension ? std::string(path.substr(dot + 1)) : std::string();
    return p;
}

std::vector<std::string> world_file_names(std::string_view path, std::string_view separators) {
    const PicturePath p = split_extension(path, separators);
    std::vector<std::string> names;
    // First and last letter plus w: "tif" gives ".tfw", "jpeg" gives ".jgw". A one-letter
    // extension gets only the fixed names below.
    if (p.extension.size() >= 2) {
        std::string ext = {'.', p.extension.front(), p.extension.back(), 'w'};
        std::string upper = ext;
        for (size_t i = 0; i < ext.size(); ++i) {
            ext[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
        }
        names.push_back(p.base + ext);
        if (upper != ext) {
            names.push_back(p.base + upper);
        }
    }
    // The search keeps a name derived above from being listed twice.
    for (const char *ext : {".pgw", ".jgw", ".tfw", ".wld", ".PGW", ".JGW", ".TFW", ".WLD"}) {
        if (std::find(names.begin(), names.end(), p.base + ext) == names.end()) {
            names.push_back(p.base + ext);
        }
    }
    return names;
}

std::string prj_name(std::string_view path, std::string_view separators) {
    return split_extension(path, separators).base + ".prj";
}
