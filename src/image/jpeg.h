// JPEG pictures in, through libjpeg-turbo with its defaults (as djpeg decodes them): gray,
// YCbCr and RGB as RGB, CMYK and YCCK through C, M, Y and K (Adobe's inverted samples undone)
// as R = round((255 - C)(255 - K) / 255), and so for G and B; progressive ones too. The EXIF
// orientation is not applied: the rows come as the file stores them.
#pragma once

#include "image/reader.h"

// The JPEG reader (reader.h): a JPEG by its start marker.
ImageFormat jpeg_format();
