// The geo part on Windows, which is static: the module's table is linked into the program,
// not opened, and PROJ finds its database proj.db beside the program, where the zip puts it
// (Linux's programs find it where Debian installs it).
#include "common/cli.h"
#include "geo/module_loader.h"
#include "platform/module.h"
#include "platform/platform.h"

#include <proj.h>

#include <string>

namespace {

constexpr const char *kProjDatabase = "proj.db";

// Why PROJ cannot be used, or empty once its search path is the program's folder.
std::string point_proj_at_program_folder() {
    const std::string folder =
        bsb_platform::folder_of_code(reinterpret_cast<const void *>(&point_proj_at_program_folder));
    const std::string where = folder.empty() ? std::string(".") : folder;
    const std::string database = where + "\\" + kProjDatabase;
    if (bsb_platform::path_kind(database.c_str()) != bsb_platform::PathKind::kOther) {
        return "chartpack: this picture needs PROJ's database " + std::string(kProjDatabase) +
               ", which lies beside the program: it was not found at " + database + "\n";
    }
    // every PROJ context copies the default one's search path
    const char *paths[] = {where.c_str()};
    proj_context_set_search_paths(nullptr, 1, paths);
    return {};
}

}  // namespace

const bsb_geo::ModuleFunctions &geo_module() {
    static const std::string why = point_proj_at_program_folder();
    if (!why.empty()) {
        fail(why);
    }
    return *bsb_geo_module(bsb_geo::kModuleAbi);
}
