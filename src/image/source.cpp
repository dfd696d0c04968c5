/*
 * Picks a reader from up to 16 leading bytes, then copies the size its header gives.
 */
#include "image/source.h"

#include <cstdio>

ImageSource open_image(const char *path) {
    ImageSource image;
    image.file = open_input(path);
    image.path = path;
    uint8_t head[16] = {};
    const size_t n = std::fread(head, 1, sizeof head, image.file.get());
    // Undoes the peek above, since the format's open needs the file at its start.
    std::rewind(image.file.get());
    const ImageFormat &format = format_of(head, n);
    image.kind = format.kind;
    image.reader = format.open(image.file.get(), image.path);
    const ImageHeader header = image.reader->header();
    image.width = header.width;
    image.height = header.height;
    return image;
}
