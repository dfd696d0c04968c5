#include "geo/module_loader.h"

#include "common/cli.h"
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

// The module's table, or why it cannot be had.
struct Loaded {
    const bsb_geo::ModuleFunctions *functions = nullptr;
    std::string why;
};

std::string joined(const std::vector<std::string> &places) {
    std::string text;
    for (const std::string &p : places) {
        text += (text.empty() ? "" : ", ") + p;
    }
    return text;
}

Loaded load_module() {
    const std::string folder = bsb_platform::folder_of_code(reinterpret_cast<const void *>(&load_module));
    const std::vector<std::string> places = module_places(folder.empty() ? "." : folder);
    const std::string needs = "chartpack: this picture needs the module " + std::string(bsb_geo::kModuleFile) +
                              " (PROJ and libgeotiff), which ";
    for (const std::string &path : places) {
        if (!is_file(path)) {
            continue;
        }
        std::string error;
        void *entry = bsb_platform::open_module(path, bsb_geo::kModuleEntry, error);
        if (entry == nullptr) {
            return {nullptr, needs + "cannot be opened: " + error + "\n"};
        }
        const bsb_geo::ModuleFunctions *f = reinterpret_cast<bsb_geo::ModuleEntry>(entry)(bsb_geo::kModuleAbi);
        if (f == nullptr || std::string(f->version) != program_version()) {
            return {nullptr, needs + "is of another build: " + path +
                                 (f != nullptr ? " is " + std::string(f->version) : "") + ", this program " +
                                 program_version() + "\n"};
        }
        return {f, ""};
    }
    return {nullptr, needs + "was not found: looked for " + joined(places) + "\n"};
}

}  // namespace

std::vector<std::string> module_places(const std::string &folder) {
    std::vector<std::string> places = {folder + (folder.ends_with('/') ? "" : "/") + bsb_geo::kModuleFile};
    std::string above = folder;
    for (int up = 1; up <= 3; ++up) {
        above = parent_of(above);
        places.push_back((above == "/" ? "" : above) + "/" BSB_MODULE_DIR "/" + bsb_geo::kModuleFile);
        if (above == "/") {
            break;
        }
    }
    return places;
}

const bsb_geo::ModuleFunctions &geo_module() {
    static const Loaded loaded = load_module();
    if (loaded.functions == nullptr) {
        fail(loaded.why);
    }
    return *loaded.functions;
}
