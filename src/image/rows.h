// A picture whose rows come one after another from its decoder, each made RGB (three bytes
// a pixel, rows from the top): a JPEG or a TIFF.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct RowReader {
    int32_t width = 0;
    int32_t height = 0;
    const char *kind = "";  // "JPEG", "TIFF": for messages
    // The next row's RGB into `rgb` (width x 3 bytes); false with "path: reason" in `error`
    // when the picture is broken there.
    std::function<bool(uint8_t *rgb, std::string &error)> next_row;
    std::shared_ptr<void> state;  // the decoder, kept for as long as the reader
};
