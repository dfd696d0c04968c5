// A chart being written: every byte counted, so that the row records' offsets are their
// positions in the output, each offset checked against the format's 2 GiB limit, and the
// index table written at the end (shifted for a ".NO1" chart like every other byte).
#pragma once

#include "common/cli.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ChartOutput {
    Output out;
    int64_t written = 0;
    std::vector<int32_t> index;  // the offset of each row record, then the table's own
};

enum class ChartForm { kByName, kPlain, kNo1 };

// Creates the output for a chart of `height` rows. By name, a name ending in ".NO1" (any
// case) is written shifted; standard output never is.
ChartOutput open_chart_output(const char *path, int32_t height, ChartForm form = ChartForm::kByName);

void emit(ChartOutput &chart, const void *data, size_t len);

// The offset of the next byte, as a row offset: a Failure past 2 GiB.
int32_t row_offset(const ChartOutput &chart);

// Notes where row `row`'s record begins: the next byte.
void begin_row(ChartOutput &chart, int64_t row);

// Writes the index table after the last record, and closes the output.
void finish_chart(ChartOutput &chart);
