// Finding and opening the module bsb-geo.so (module_api.h) the first time a picture needs it.
#pragma once

#include "geo/module_api.h"

#include <string>
#include <vector>

// Where the module is looked for, in order, from the folder of the program or shared library
// that holds this code: beside it, then in lib/bsb-chart-tools/ one, two and three folders
// above it (an installed program in PREFIX/bin, the Python module in
// PREFIX/lib/python3.X/dist-packages; the build tree has the same layout).
std::vector<std::string> module_places(const std::string &folder);

// The module's functions, opened once. A Failure naming the module, and where it was looked
// for or why it could not be opened, when it cannot be had.
const bsb_geo::ModuleFunctions &geo_module();
