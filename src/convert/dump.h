// chartdump's conversion of a chart's rows into a picture's: every row located through the
// index and decoded on the workers, made into the picture's bytes there, and handed on in
// row order, so the picture is the same for every number of threads.
#pragma once

#include "bsb.h"
#include "image/chart_colours.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// What a row of palette indices becomes in the picture: `bytes_per_row` bytes made by
// `transform` (on the workers). `spare` bytes past the row may be written and are ignored.
struct RowFormat {
    size_t bytes_per_row = 0;
    size_t spare = 0;
    std::function<void(const uint8_t *indices, uint8_t *out)> transform;
};

// A row's palette indices as RGB triples, with one spare byte for 4-byte copies.
RowFormat rgb_format(const Colours &colours, int32_t width);

// A row's palette indices packed `bits` to a byte (1, 2, 4 or 8), most significant first;
// an index that no colour value gives (255, a pixel no record set) becomes the last,
// 2^bits - 1.
RowFormat packed_format(int32_t width, int bits);

// A row's palette indices as a GeoTIFF's: index v as v + 1, so that 0 is free for the pixels
// outside the chart (nodata); 255 (a pixel no record set) stays 255.
RowFormat nodata_format(int32_t width);

// Whole rows, in order: `rows` of them, `bytes_per_row` each, back to back.
using RowWriter = std::function<void(const uint8_t *bytes, int64_t rows)>;

// A row decoder's warning line, in row order.
using WarningSink = std::function<void(const char *line)>;

// The buffers of a dump, taken before the output is created, so that a failure to take them
// (std::bad_alloc) leaves no output behind.
struct DumpSlot {
    std::vector<uint8_t> indices;  // the job's rows of palette indices
    std::vector<uint8_t> bytes;    // the job's rows in the picture, and the spare bytes
    std::vector<BSBRowStatus> status;
};

struct DumpPlan {
    RowFormat format;
    int threads = 1;
    int64_t rows_per_job = 1;
    std::vector<DumpSlot> slots;    // none: rows are read one after another through the stream
    std::vector<uint8_t> previous;  // the row before the one being written, as indices
    std::vector<uint8_t> out;       // one row in the picture, with the spare bytes
};

DumpPlan plan_dump(BSBImage &image, const RowFormat &format, int threads);

// The bytes plan_dump takes, for the message when it cannot.
uint64_t dump_plan_bytes(BSBImage &image, const RowFormat &format, int threads);

// Every row of the chart from the top, as the row reader decodes it: a row whose read fails
// takes the rest of its pixels from the row before it (the first row's from index 255,
// which no palette line names), as one row buffer read row after row would hold them.
void dump_rows(BSBImage &image, DumpPlan &plan, const RowWriter &write, const WarningSink &warn);
