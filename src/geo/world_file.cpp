/*
 * Works out which names a picture's world file may have, reads the first that opens into a
 * pixel-corner affine, and writes a fit back out as the same six lines. The file places a pixel's
 * centre and the affine its corner, so reading takes half a pixel off and writing adds it; the two
 * must stay opposite.
 */
#include "geo/world_file.h"

#include "common/cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// A number on its own line, with `decimals` decimals.
void put_line(std::string &text, int decimals, double v) {
    char line[64];
    std::snprintf(line, sizeof line, "%.*f\n", decimals, v);
    text += line;
}

}  // namespace

PicturePath split_extension(std::string_view path, std::string_view separators) {
    const size_t slash = path.find_last_of(separators);
    const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    PicturePath p;
    // The last dot is sought in the whole path, so it counts only past the name's start: in
    // `rv.d/picture` it is at 2, the name at 5.
    p.has_extension = dot != std::string_view::npos && dot > name;
    p.base = std::string(p.has_extension ? path.substr(0, dot) : path);
    p.extension = p.has_extension ? std::string(path.substr(dot + 1)) : std::string();
    return p;
}

std::vector<std::string> world_file_names(std::string_view path, std::string_view separators) {
    const PicturePath p = split_extension(path, separators);
    std::vector<std::string> names;
    if (p.extension.size() >= 2) {
        // "TIFF" gives ".tfw", then ".TFW"; the fixed list below skips names already there.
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
    for (const char *ext : {".pgw", ".jgw", ".tfw", ".wld", ".PGW", ".JGW", ".TFW", ".WLD"}) {
        if (std::find(names.begin(), names.end(), p.base + ext) == names.end()) {
            names.push_back(p.base + ext);
        }
    }
    return names;
}

bool world_file_place(const std::string &path, PicturePlace &p) {
    for (const std::string &name : world_file_names(path)) {
        if (!std::ifstream(name).good()) {
            continue;
        }
        std::ifstream in(name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::istringstream lines(text.str());
        double v[6] = {};  // A, D, B, E, C, F
        for (double &x : v) {
            if (!(lines >> x)) {
                fail(name + ": a world file holds six numbers, one a line\n");
            }
        }
        // a world file gives the first pixel's centre: the corner is half a pixel before it
        const double a[6] = {v[4] - 0.5 * (v[0] + v[2]), v[0], v[2], v[5] - 0.5 * (v[1] + v[3]), v[1], v[3]};
        std::copy(a, a + 6, p.affine);
        p.source = name;
        // The result is not needed: without a .prj the place still counts as found, its CRS
        // untouched.
        read_prj(path, p.crs);
        return true;
    }
    return false;
}

std::string world_file_text(const MercatorAffine &fit) {
    const double *a = fit.a;
    std::string text;
    // Column by column, the order world_file_place reads: both x terms, then both y terms.
    for (const double v : {a[1], a[4], a[2], a[5]}) {
        put_line(text, 10, v);
    }
    put_line(text, 4, a[0] + 0.5 * a[1] + 0.5 * a[2]);
    put_line(text, 4, a[3] + 0.5 * a[4] + 0.5 * a[5]);
    return text;
}
