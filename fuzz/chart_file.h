// The fuzz input as a file in the temporary folder, for the paths that take a chart by name
// (the ".NO1" shift follows the name).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// Writes `size` bytes to `name` in the temporary folder; returns its path, or "" when it
// cannot be written.
inline std::string write_chart_file(const std::string &name, const uint8_t *data, size_t size) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        return "";
    }
    const bool whole = std::fwrite(data, 1, size, fp) == size;
    return std::fclose(fp) == 0 && whole ? path : "";
}
