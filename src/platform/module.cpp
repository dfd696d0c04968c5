/*
 * Finds the folder that running code was loaded from and resolves an entry point in a library
 * opened at run time, with one implementation for Windows and one built on dlopen. Neither
 * function keeps state between calls, and failure comes back as an empty string or a null pointer.
 */
#include "platform/module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#endif

namespace bsb_platform {

#ifdef _WIN32

std::string folder_of_code(const void *address) {
    HMODULE code = nullptr;
    // The address stands where a module name would go, as the first flag tells the call; the
    // second leaves the reference count alone, so the handle needs no release.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &code) == 0) {
        return {};
    }
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(code, file.data(), static_cast<DWORD>(file.size()));
        if (n == 0) {
            return {};
        }
        // A result that fills the buffer was cut: for a path of 300 characters the first round
        // gives 260, the buffer doubles to 520 and the second gives 300.
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(file.size() * 2);  // cut short: a longer path
    }
    const size_t slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return {};
    }
    file.resize(slash);
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, file.data(), static_cast<int>(file.size()), nullptr, 0, nullptr, nullptr);
    std::string folder(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, file.data(), static_cast<int>(file.size()), folder.data(), size, nullptr, nullptr);
    return folder;
}

void *open_module(const std::string &path, const char * /*symbol*/, std::string &error) {
    error = path + ": this build opens no modules";
    return nullptr;
}

#else

namespace {

std::string real_path(const char *path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

std::string folder_of_code(const void *address) {
    Dl_info code{};
    Dl_info program{};
    if (dladdr(address, &code) == 0) {
        return {};
    }
    // The program's own name is only what it was started as: its real path is the kernel's.
    const auto *program_headers =
        reinterpret_cast<const void *>(getauxval(AT_PHDR));  // NOLINT(performance-no-int-to-ptr): the kernel's number
    // The program headers lie in the program itself, so an equal load base means that the address
    // does too, and not in a shared library.
    const bool in_program = dladdr(program_headers, &program) != 0 && program.dli_fbase == code.dli_fbase;
    const std::string file = in_program ? real_path("/proc/self/exe") : real_path(code.dli_fname);
    const size_t slash = file.rfind('/');
    // The root keeps its slash: "/tool" gives "/", while "/usr/bin/tool" gives "/usr/bin".
    return slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
}

void *open_module(const std::string &path, const char *symbol, std::string &error) {
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not at its
    // first call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        error = why != nullptr ? why : path + ": cannot be opened";
        return nullptr;
    }
    void *entry = dlsym(handle, symbol);
    if (entry == nullptr) {
        error = path + ": not the module (it has no " + symbol + ")";
        dlclose(handle);
    }
    return entry;
}

#endif

}  // namespace bsb_platform
