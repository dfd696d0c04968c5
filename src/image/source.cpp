#include "image/source.h"

#include <cstdio>

ImageSource open_image(const char *path) {
    ImageSource image;
    image.file = open_input(path);
    image.path = path;
    uint8_t head[16] = {};
    const size_t n = std::fread(head, 1, sizeof head, image.file.get());
    std::rewind(image.file.get());
    const ImageFormat &format = format_of(head, n);
    image.kind = format.kind;
    image.reader = format.open(image.file.get(), image.path);
    const ImageHeader header = image.reader->header();
    image.width = header.width;
    image.height = header.height;
    return image;
}

std::string unreadable_pixel_message(const char *kind, int64_t x, int64_t y) {
    char text[160];
    std::snprintf(text, sizeof text, "Can't read pixel (%d,%d) from %s file\n", static_cast<int>(x),
                  static_cast<int>(y), kind);
    return text;
}
