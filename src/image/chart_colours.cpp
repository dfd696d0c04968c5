/*
 * Builds the 256-entry colour table for one palette of a chart. "RGB" comes from the arrays
 * already in the image record, while another tag is read through bsb_read_palette. If that finds
 * no entry, the known palettes are tried one by one to list those present in the failure message.
 */
#include "image/chart_colours.h"

#include "bsb/palettes.h"
#include "common/cli.h"

#include <cstring>

Colours colours_of(const uint8_t *red, const uint8_t *green, const uint8_t *blue) {
    Colours c{};
    for (size_t v = 0; v < 256; ++v) {
        const uint8_t bytes[4] = {red[v], green[v], blue[v], 0};
        // Copying bytes, not shifting, keeps red first in memory on hosts of either byte order.
        std::memcpy(&c.rgb[v], bytes, 4);
    }
    return c;
}

Colours palette_colours(BSBImage &image, const char *path, const std::string &tag) {
    if (tag == "RGB") {
        return colours_of(image.red, image.green, image.blue);
    }
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    if (bsb_read_palette(&image, tag.c_str(), red, green, blue) > 0) {
        return colours_of(red, green, blue);
    }
    std::string present = image.num_colors != 0 ? "RGB" : "";
    for (const char *known : kAlternatePalettes) {
        if (bsb_read_palette(&image, known, red, green, blue) > 0) {
            present += present.empty() ? known : std::string(", ") + known;
        }
    }
    fail(std::string(path) + ": no " + tag + " palette in the chart; it has " + (present.empty() ? "none" : present) +
         "\n");
}
