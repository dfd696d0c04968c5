// A row record of one colour, written without a row of pixels: for a chart's row that is
// made up (chartfix's rows when none survived), whatever the chart's width. Private to this
// project; not installed.
#pragma once

#include "bsb.h"

#include <cstddef>
#include <cstdint>

namespace bsb_rows {

// The longest such record: a row number of 4 bytes, a run entry of 6, the end byte.
constexpr size_t kUniformRecordSize = 11;

// Writes the record of row `row` (from 0) whose pixels all hold palette index `index`, as
// bsb_compress_row would write it. Returns its length; 0 when the chart's depth cannot hold
// the colour.
int32_t uniform_row(const BSBImage &image, int32_t row, uint8_t index, uint8_t (&out)[kUniformRecordSize]);

}  // namespace bsb_rows
