// What every reader shares, apart from the list of formats: a program that only writes
// pictures (chartdump's PNG) links the PNG reader's file through its writer, and this keeps
// that from pulling in every other format's library.
#include "image/reader.h"

#include <cstdio>

std::string unreadable_pixel_message(const char *kind, int64_t x, int64_t y) {
    char text[160];
    std::snprintf(text, sizeof text, "Can't read pixel (%d,%d) from %s file\n", static_cast<int>(x),
                  static_cast<int>(y), kind);
    return text;
}
