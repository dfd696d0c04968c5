// A chart set's .BSB file of any bytes, in a folder of its own beside two panels and below a
// chart outside it: read as the programs read it, it gives panels in its folder alone, or a
// failure that names the set.
#include "common/cli.h"
#include "survey/chart_set.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace {

// The set's folder, made once for this process (runs side by side never share it) and
// removed at its end: the panels A.KAP and b.kap in it, outside.KAP in the folder above.
struct SetFolder {
    std::filesystem::path above =
        std::filesystem::temp_directory_path() / ("bsb_fuzz_chart_set-" + std::to_string(std::random_device{}()));
    std::filesystem::path set = above / "set";
    SetFolder() {
        std::filesystem::create_directories(set);
        for (const std::filesystem::path &file : {set / "A.KAP", set / "b.kap", above / "outside.KAP"}) {
            std::FILE *fp = std::fopen(file.string().c_str(), "wb");
            if (fp != nullptr) {
                std::fclose(fp);
            }
        }
    }
    SetFolder(const SetFolder &) = delete;
    SetFolder &operator=(const SetFolder &) = delete;
    ~SetFolder() {
        std::error_code error;
        std::filesystem::remove_all(above, error);
    }
};

const std::filesystem::path &set_folder() {
    static const SetFolder folder;
    return folder.set;
}

bool write_set(const std::string &path, const uint8_t *data, size_t size) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        return false;
    }
    const bool whole = std::fwrite(data, 1, size, fp) == size;
    return std::fclose(fp) == 0 && whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string set = (set_folder() / "s.BSB").string();
    if (!write_set(set, data, size)) {
        return 0;
    }
    try {
        const ChartSet read = read_chart_set(set);
        if (read.panels.empty() || read.name.size() > size || read.number.size() > size) {
            __builtin_trap();
        }
        for (const std::string &panel : read.panels) {
            const std::filesystem::path path(panel);
            // in any case: Windows finds a file so, and so may the set's own lookup
            const std::string name = upper_case(path.filename().string());
            if (path.parent_path() != set_folder() || (name != "A.KAP" && name != "B.KAP" && name != "S.BSB")) {
                __builtin_trap();  // a panel outside the set's folder, or not one of its files
            }
        }
    } catch (const Failure &failure) {
        const std::string &m = failure.message;
        if (m.compare(0, set.size() + 2, set + ": ") != 0 || m.back() != '\n') {
            __builtin_trap();  // every message names the set
        }
    }
    return 0;
}
