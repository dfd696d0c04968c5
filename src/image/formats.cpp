// The formats a picture can be read in. A new format is its reader's file and a line here.
#include "image/jpeg.h"
#include "image/png.h"
#include "image/ppm.h"
#include "image/reader.h"
#include "image/tiff.h"

#include <iterator>

namespace {

const ImageFormat kFormats[] = {
    png_format(), jpeg_format(), tiff_format(),
    ppm_format(),  // last: it takes any file, to say what it lacks
};

}  // namespace

const ImageFormat &format_of(const uint8_t *head, size_t size) {
    for (const ImageFormat &format : kFormats) {
        if (format.is_a(head, size)) {
            return format;
        }
    }
    return kFormats[std::size(kFormats) - 1];
}
