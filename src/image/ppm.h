// Binary PPM images in: the header, the raster's pixels, and samples of a maximum below 255
// scaled to 0..255.
#pragma once

#include "image/reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Reads up to `count` pixels into `rgb`; returns how many whole pixels were read.
size_t read_pixels(FILE *ppm, uint8_t *rgb, size_t count);

// Samples of an image whose maximum value is below 255 are scaled to 0..255 as
// (s x 255 + max / 2) / max, as netpbm's pnmdepth 255 does.
struct SampleScale {
    int max_sample = 255;
    uint8_t table[256] = {};
};

SampleScale sample_scale(int max_sample);

// Scales `count` pixels in place. Returns how many pixels come before the first with a
// sample above the maximum (`count` when there is none); that pixel and those after it are
// left as they were.
size_t scale_pixels(const SampleScale &scale, uint8_t *rgb, size_t count);

struct PpmHeader {
    int32_t width = 0;
    int32_t height = 0;
    int max_sample = 0;
};

// Reads a binary PPM header up to and including the single byte after the maximum
// sample value. False for a header it cannot use, with the message, naming `path`, in `error`.
bool read_ppm_header(FILE *ppm, const char *path, PpmHeader &header, std::string &error);

// The PPM reader (reader.h): any file not of another format, its header checked.
ImageFormat ppm_format();
