/*
 * Looks for the .prj under the picture's own base name and takes its bytes unparsed; when it
 * cannot be opened, `crs` is left as the caller had it.
 */
#include "geo/prj.h"

#include "bsb/earth.h"
#include "geo/world_file.h"

#include <fstream>
#include <sstream>

std::string prj_name(std::string_view path, std::string_view separators) {
    return split_extension(path, separators).base + ".prj";
}

bool read_prj(const std::string &path, std::string &crs) {
    std::ifstream in(prj_name(path), std::ios::binary);
    if (!in.good()) {
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    crs = s.str();
    return true;
}

std::string mercator_prj_text() { return std::string(bsb_earth::kWorldMercatorWkt); }
