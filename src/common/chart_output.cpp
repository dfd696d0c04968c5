/*
 * Writes a chart front to back while counting its bytes, so row offsets are known without asking
 * the stream for its position. open_chart_output sizes the index and opens the output; for each
 * row, begin_row must run before emit sends that row's bytes. finish_chart then appends the table
 * and closes the output.
 */
#include "common/chart_output.h"

#include "bsb.h"
#include "platform/platform.h"

#include <cstdio>
#include <new>
#include <string>

namespace {

constexpr int64_t kMaxOffset = INT32_MAX;  // row offsets are signed 32-bit
constexpr int kNo1Shift = 9;               // a ".NO1" chart stores every byte + 9

}  // namespace

ChartOutput open_chart_output(const char *path, int32_t height, ChartForm form) {
    ChartOutput chart;
    // One slot more than the rows, for the table's own offset. Allocating before opening means a
    // failure here leaves the output untouched.
    allocate(chart.index, static_cast<size_t>(height) + 1, is_standard_stream(path) ? "standard output" : path,
             "row index");
    chart.out = open_output(path);
    if (form == ChartForm::kNo1 ||
        (form == ChartForm::kByName && !is_standard_stream(path) && bsb_is_no1_name(path) == 1)) {
        chart.out.shift = kNo1Shift;
    }
    return chart;
}

void emit(ChartOutput &chart, const void *data, size_t len) {
    write_output(chart.out, data, len);
    // The shift changes byte values, not their number, so shifted charts count alike.
    chart.written += static_cast<int64_t>(len);
}

int32_t row_offset(const ChartOutput &chart) {
    // Tested before narrowing: 2147483647 passes, 2147483648 fails.
    if (chart.written > kMaxOffset) {
        fail("Chart too large for BSB format: row offsets would pass 2147483647 bytes\n");
    }
    return static_cast<int32_t>(chart.written);
}

void begin_row(ChartOutput &chart, int64_t row) { chart.index[static_cast<size_t>(row)] = row_offset(chart); }

void finish_chart(ChartOutput &chart) {
    const auto height = static_cast<int32_t>(chart.index.size() - 1);
    chart.index.back() = row_offset(chart);
    Output &out = chart.out;
    if (out.shift == 0) {
        if (bsb_write_index(out.fp, height, chart.index.data()) != 1) {
            output_failed(out);
        }
    } else {
        // through a temporary stream first, to take the shift
        const File table(bsb_platform::temporary_file());
        if (!table || bsb_write_index(table.get(), height, chart.index.data()) != 1 || std::fflush(table.get()) != 0 ||
            std::fseek(table.get(), 0, SEEK_SET) != 0) {
            fail_errno("tmpfile()");
        }
        unsigned char block[4096];
        for (size_t n = 0; (n = std::fread(block, 1, sizeof block, table.get())) > 0;) {
            // Not emit: the offsets are already settled.
            write_output(out, block, n);
        }
    }
    finish_output(out);
}
