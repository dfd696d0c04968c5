// chartpack's conversion of a picture into a chart's rows, in two passes over the picture:
// first its colours, then each row mapped to palette indices, encoded and written in order.
// Workers take blocks of rows; the picture is read a block at a time in order and the
// results are taken in row order, so the chart is the same for every number of threads.
#pragma once

#include "bsb.h"
#include "common/chart_output.h"
#include "image/palette.h"
#include "image/source.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// First pass: the image's colours in order of first appearance, up to the 257th (the count
// then says 257, and the rest of the image is not read). A pixel that cannot be read is a
// Failure, in reading order with the 257th colour.
Palette collect_palette(ImageSource &image, int threads);

// Maps `count` pixels (three bytes each) to palette indices in `out`; returns how many were
// mapped, fewer when a colour has no index. Called from several threads at once.
using PixelMapper = std::function<size_t(const uint8_t *rgb, size_t count, uint8_t *out)>;

// The mapper of an image's own palette: each colour to its index.
PixelMapper exact_mapper(const Palette &palette);

// Second pass, from the image's first pixel: each row mapped by `map`, encoded at
// `chart_image.depth` and written to `chart` in row order, each record's offset noted. A
// pixel that cannot be read or mapped is a Failure.
void write_rows(ImageSource &image, const PixelMapper &map, const BSBImage &chart_image, ChartOutput &chart,
                int threads);
