// The fuzz input as a file in the temporary folder, for the paths that take a chart by name
// (the ".NO1" shift follows the name).
#pragma once

#include "bsb.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

// Writes `size` bytes to `name` in the temporary folder, under a prefix of this process's own
// so that runs side by side (a replay under ctest while a campaign runs) never share a file;
// returns its path, or "" when it cannot be written.
inline std::string write_chart_file(const std::string &name, const uint8_t *data, size_t size) {
    static const std::string kProcessPrefix = std::to_string(std::random_device{}()) + "-";
    const std::string path = (std::filesystem::temp_directory_path() / (kProcessPrefix + name)).string();
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        return "";
    }
    const bool whole = std::fwrite(data, 1, size, fp) == size;
    return std::fclose(fp) == 0 && whole ? path : "";
}

// A fuzz input that is a whole chart: its last byte picks the form (odd: the bytes are stored
// shifted, under a ".NO1" name), the rest is written under `stem` with the form's extension.
inline std::string write_chart_in_form(const std::string &stem, const uint8_t *data, size_t size) {
    if (size == 0) {
        return "";
    }
    const bool no1 = (data[size - 1] & 1U) != 0;
    return write_chart_file(stem + (no1 ? ".no1" : ".kap"), data, size - 1);
}

// Whether a chart is small enough to read whole: larger ones only make runs slow, and take no
// path that smaller ones do not.
inline bool small_enough(const BSBImage &image, int64_t max_pixels, int32_t max_rows) {
    return image.width <= max_pixels && int64_t{image.width} * image.height <= max_pixels && image.height <= max_rows;
}
