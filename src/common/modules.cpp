/*
 * Lists the paths where a module may lie, then opens the first that is a regular file. The list is
 * built from text alone; the disk is looked at only during the search, which returns the entry
 * point or a finished message.
 */
#include "common/modules.h"

#include "platform/module.h"

#include <sys/stat.h>

namespace {

bool is_file(const std::string &path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

std::string parent_of(const std::string &folder) {
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
}

std::string joined(const std::vector<std::string> &places) {
    std::string text;
    for (const std::string &p : places) {
        text += (text.empty() ? "" : ", ") + p;
    }
    return text;
}

}  // namespace

// From /usr/bin the places are /usr/bin itself, then the module folder under /usr, then under the
// root, where the climb stops early.
std::vector<std::string> module_places(const std::string &folder, const std::string &file) {
    std::vector<std::string> places = {folder + (folder.ends_with('/') ? "" : "/") + file};
    std::string above = folder;
    for (int up = 1; up <= 3; ++up) {
        above = parent_of(above);
        places.push_back((above == "/" ? "" : above) + "/" BSB_MODULE_DIR "/" + file);
        if (above == "/") {
            break;
        }
    }
    return places;
}

void *find_module(const std::vector<std::string> &places, const char *symbol, const std::string &needs,
                  std::string &path, std::string &why) {
    for (const std::string &place : places) {
        // Only a missing file moves the search on: one that exists but cannot be opened ends it,
        // so its error is reported.
        if (!is_file(place)) {
            continue;
        }
        std::string error;
        void *entry = bsb_platform::open_module(place, symbol, error);
        if (entry == nullptr) {
            why = needs + "cannot be opened: " + error + "\n";
            return nullptr;
        }
        path = place;
        return entry;
    }
    why = needs + "was not found: looked for " + joined(places) + "\n";
    return nullptr;
}
