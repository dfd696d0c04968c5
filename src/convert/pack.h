// chartpack's conversion of a picture into a chart's rows, in passes over the picture: first
// its colours, then each row mapped to palette indices, encoded and written in order.
// Workers take blocks of rows; the results are taken in row order, so the chart is the same
// for every number of threads. A pass that meets a pixel it cannot read is a Failure, in
// reading order.
#pragma once

#include "bsb.h"
#include "common/chart_output.h"
#include "common/cli.h"
#include "image/histogram.h"
#include "image/nearest.h"
#include "image/palette.h"
#include "image/source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What a pass keeps of a picture that its decoder reads in order (a PNG, a JPEG, a TIFF in
// large strips), so that the later passes read it at its places on every worker instead of
// decoding it again: a temporary file of its pixels' RGB (when colours are to be chosen) or
// of their palette indices (a byte each). Each block of `block_rows` rows of indices holds
// those of its own colours, in the order it shows them; `renumber` from `renumber_at[block]`
// on turns them into the image's. Nothing is kept when the file cannot be written whole.
struct PackSpool {
    enum class Holds { kNothing, kRgb, kIndices };
    Holds holds = Holds::kNothing;
    File file;
    int64_t block_rows = 1;
    std::vector<size_t> renumber_at;
    std::vector<uint8_t> renumber;
};

// First pass: the image's colours in order of first appearance, up to the 257th (the count
// then says 257, and the rest of the image is not read). Read from the spool when it holds
// the pixels; else a picture read in order is spooled as indices.
Palette collect_palette(ImageSource &image, PackSpool &spool, int threads);

// First pass when colours are to be chosen: the image's histogram, the whole image read. A
// picture read in order is spooled as RGB.
Histogram collect_histogram(ImageSource &image, PackSpool &spool, int threads);

// Maps `count` pixels (three bytes each) to palette indices in `out`; returns how many were
// mapped, fewer when a colour has no index. Called from several threads at once, each with
// a cache of its own.
using PixelMapper = std::function<size_t(const uint8_t *rgb, size_t count, uint8_t *out, NearestCache &cache)>;

// The mapper of an image's own palette: each colour to its index.
PixelMapper exact_mapper(const Palette &palette);

// The mapper to the nearest of a few colours (their indices as `colours.output` says).
PixelMapper nearest_mapper(const NearestColours &colours);

// The mapper to the nearest of a few colours through a table of every colour of an exact
// histogram, each colour's nearest worked out once (on `threads` workers): no colour is
// converted again pixel by pixel. `table` must outlive the mapper.
struct NearestTable {
    const Histogram *histogram = nullptr;
    std::vector<uint8_t> index;  // per slot of the histogram's table
};
NearestTable nearest_table(const Histogram &histogram, const NearestColours &colours, int threads);
PixelMapper table_mapper(const NearestTable &table, const NearestColours &colours);

// A pass from the image's first pixel through `map`: the indices in order of first
// appearance, and how many pixels the mapping changed. Read from the spool when it holds
// the pixels; else a picture read in order is spooled as RGB.
struct MappedColours {
    std::vector<uint8_t> order;
    uint64_t changed = 0;
};
MappedColours map_image(ImageSource &image, PackSpool &spool, const PixelMapper &map, int threads);

// The memory of the last pass, taken before the output is created: a picture too large for
// memory leaves no output behind ("Cannot allocate N bytes for image row").
struct PackJobs;
struct RowPass {
    std::shared_ptr<PackJobs> jobs;  // the workers' slots; none: a chunk of a row at a time
    std::vector<uint8_t> row;        // then one row's palette indices
    std::vector<uint8_t> record;     // and its record
};
RowPass take_row_pass(ImageSource &image, const PackSpool &spool, int threads);

// The last pass, from the image's first pixel (or the spool): each row mapped by `map`,
// encoded at `chart_image.depth` and written to `chart` in row order, each record's offset
// noted.
void write_rows(ImageSource &image, const PackSpool &spool, RowPass &pass, const PixelMapper &map,
                const BSBImage &chart_image, ChartOutput &chart);
