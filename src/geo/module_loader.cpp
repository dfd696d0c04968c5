/*
 * Opens the module on the first call of geo_module and keeps the outcome, a table or a reason, in
 * a local static. A failed load is kept too, so later calls fail with the same reason and do not
 * search again.
 */
#include "geo/module_loader.h"

#include "common/cli.h"
#include "common/modules.h"
#include "platform/module.h"

namespace {

// The module's table, or why it cannot be had.
struct Loaded {
    const bsb_geo::ModuleFunctions *functions = nullptr;
    std::string why;
};

Loaded load_module() {
    // The function's own address tells which program or shared library holds this code, and the
    // search starts from its folder.
    const std::string folder = bsb_platform::folder_of_code(reinterpret_cast<const void *>(&load_module));
    const std::string needs = "chartpack: this picture needs the module " + std::string(bsb_geo::kModuleFile) +
                              " (PROJ and libgeotiff), which ";
    Loaded loaded;
    loaded.functions = module_functions<bsb_geo::ModuleFunctions, bsb_geo::ModuleEntry>(
        module_places(folder.empty() ? "." : folder), bsb_geo::kModuleEntry, bsb_geo::kModuleAbi, needs, loaded.why);
    return loaded;
}

}  // namespace

std::vector<std::string> module_places(const std::string &folder) {
    return module_places(folder, bsb_geo::kModuleFile);
}

const bsb_geo::ModuleFunctions &geo_module() {
    static const Loaded loaded = load_module();
    if (loaded.functions == nullptr) {
        fail(loaded.why);
    }
    return *loaded.functions;
}
