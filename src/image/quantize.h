// Choosing at most N colours for a picture of more, as near to the eye as can be.
//
// The choice works on the picture's histogram (its colours with their pixel counts), in
// CIELAB, where the length of a difference is the CIE76 delta E that a viewer sees:
//  1. Median cut: all colours start in one box; the box with the largest weighted squared
//     error is split, along its axis of largest spread, at the place that leaves the least
//     error in its two halves, until there are N boxes (or no box holds two colours).
//  2. K-means: each colour goes to the nearest box mean, the means are taken again, and so
//     on while the error still falls noticeably; a mean left without colours takes the
//     colour that is worst served.
//  3. Each mean becomes the 8-bit sRGB colour nearest it.
// A chart's flat colours hold most pixels, so they end as means of their own and come back
// exactly; the antialiased edges between them take the means nearest them. The work is
// split in fixed chunks whose sums are added in chunk order: the same colours for every
// number of threads.
#pragma once

#include "image/histogram.h"

#include <cstdint>
#include <vector>

std::vector<uint32_t> choose_colours(const std::vector<ColourCount> &colours, int count, int threads);
