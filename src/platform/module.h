// Shared libraries opened at run time, for what only some inputs need (Linux; the Windows
// build links everything statically and opens none): the folder of the code that asks, to
// look for a module beside it, and a module's entry. Private to this project; not installed.
#pragma once

#include <string>

namespace bsb_platform {

// The folder, as a real path, of the program or shared library whose code holds `address`
// (one of its functions or constants); empty when it cannot be told.
std::string folder_of_code(const void *address);

// Opens the shared library at `path`, kept open for the process's life, and gives the
// address of its `symbol`; null with `error` saying why.
void *open_module(const std::string &path, const char *symbol, std::string &error);

}  // namespace bsb_platform
