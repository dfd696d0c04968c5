// A chart palette's colours, as the picture's bytes: what chartdump writes and charttiles
// draws for each palette index.
#pragma once

#include "bsb.h"

#include <cstdint>
#include <string>

// Each palette index as its three bytes and a spare one, so that a pixel is one 4-byte copy.
struct Colours {
    uint32_t rgb[256];
};

Colours colours_of(const uint8_t *red, const uint8_t *green, const uint8_t *blue);

// The colours of the chart's palette `tag` ("RGB", "NGT", ...; upper case): the record's
// "RGB/" palette, or another one read from the header. A Failure, naming the palettes the
// chart has, when the chart has no line for it.
Colours palette_colours(BSBImage &image, const char *path, const std::string &tag);
