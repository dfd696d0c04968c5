// Finding a module (a shared library for what only some pictures need: PROJ's, poppler's)
// the first time it is needed, and checking it is of this build. Linux only: the Windows
// build links everything statically.
#pragma once

#include "common/cli.h"

#include <string>
#include <vector>

// Where module `file` is looked for, in order, from the folder of the program or shared
// library that asks: beside it, then in lib/bsb-chart-tools/ one, two and three folders
// above it (an installed program in PREFIX/bin, the Python module in
// PREFIX/lib/python3.X/dist-packages; the build tree has the same layout).
std::vector<std::string> module_places(const std::string &folder, const std::string &file);

// The entry of the first of `places` that is a file, opened; null with `why` (after `needs`,
// the start of the message naming the module) when none can be had.
void *find_module(const std::vector<std::string> &places, const char *symbol, const std::string &needs,
                  std::string &path, std::string &why);

// A module's function table, from its entry called with the table's `abi`, and checked to be
// of this build (its `version`). Null with `why` when it cannot be had.
template <class Functions, class Entry, class Abi>
const Functions *module_functions(const std::vector<std::string> &places, const char *symbol, Abi abi,
                                  const std::string &needs, std::string &why) {
    std::string path;
    void *entry = find_module(places, symbol, needs, path, why);
    if (entry == nullptr) {
        return nullptr;
    }
    const Functions *f = reinterpret_cast<Entry>(entry)(abi);
    if (f == nullptr || std::string(f->version) != program_version()) {
        why = needs + "is of another build: " + path + (f != nullptr ? " is " + std::string(f->version) : "") +
              ", this program " + program_version() + "\n";
        return nullptr;
    }
    return f;
}
