// The Windows build reads no JPEG and no TIFF yet (libjpeg-turbo and libtiff are not built
// for it): such a picture is refused by name, before anything is written.
#include "common/cli.h"
#include "image/jpeg.h"
#include "image/tiff.h"

RowReader open_jpeg(FILE * /*fp*/, const std::string &path) {
    fail(path + ": a JPEG; this build of the programs reads PNG and PPM pictures only\n");
}

RowReader open_tiff(FILE * /*fp*/, const std::string &path) {
    fail(path + ": a TIFF; this build of the programs reads PNG and PPM pictures only\n");
}

TiffTags open_tiff_tags(FILE * /*fp*/, const std::string & /*path*/) { return {}; }
