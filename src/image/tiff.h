// TIFF pictures in, through libtiff: the first image, a strip's or a row of tiles' worth at a
// time. Samples of 1 to 16 bits, an n-bit sample s made 8 bits as (s x 255 + m / 2) / m with
// m = 2^n - 1 (at 16 bits PNG's rule); gray (min-is-black or min-is-white), RGB, palette
// (its 16-bit colours by the same rule), YCbCr under JPEG compression; the first extra
// sample, when it is alpha, laid over white as for PNG (associated alpha as c + 255 - a),
// further ones ignored; samples contiguous or in planes, strips or tiles, BigTIFF, any
// compression libtiff decodes, in either byte order. Floating-point or signed samples, more
// than 16 bits and other photometrics are refused, naming what; so is a strip or tile that
// declares more pixels than its stored bytes can hold, before any memory is taken for it.
#pragma once

#include "image/reader.h"

#include <cstdio>
#include <memory>
#include <string>

// The TIFF reader (reader.h): a TIFF or a BigTIFF by its header.
ImageFormat tiff_format();

// The first image's tags, for what else they tell (a GeoTIFF's): libtiff's TIFF (`struct
// tiff`) over the stream, read at its places, the stream left as it is. `tif` is null when
// libtiff cannot open it; it lives as long as `state`.
struct TiffTags {
    std::shared_ptr<void> state;
    struct tiff *tif = nullptr;
};
TiffTags open_tiff_tags(FILE *fp, const std::string &path);
