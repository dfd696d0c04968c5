// What a chart holds and where its rows are: chartinfo shows it, chartfix mends a chart from
// it. Works on a chart that bsb_open_header (or bsb_open_stream) has opened.
#pragma once

#include "bsb.h"
#include "common/chart_output.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The header's tags as a reader of charts looks at them. A tag's record is its line and the
// continuation lines after it (lines that begin with a blank); a field is KEY=value within
// it, up to the next comma.
struct HeaderInfo {
    std::optional<std::string> version;                   // VER/
    std::optional<std::string> name, number;              // BSB/ NA= and NU=
    std::optional<std::string> scale, datum, projection;  // KNP/ SC=, GD=, PR=
    std::optional<std::string> dx, dy;                    // KNP/ DX=, DY=
    std::optional<std::string> edition;                   // CED/ ED=, else BSB/ ED=
    std::optional<int> ifm_depth;                         // IFM/
    int depth_byte = -1;                                  // the byte after 0x1A 0x00; -1: none
    int64_t end_of_header = 0;  // the text, its 0x1A and the two bytes after it (at most the file)
    std::vector<std::pair<std::string, int>> palettes;  // RGB and each alternate present, lines taken
    int ref_points = 0;
    int border_points = 0;
};

HeaderInfo read_header_info(BSBImage &image);

enum class RowSource { kMissing, kIndex, kScan };

// Where a row's sound record lies: [offset, end).
struct RowPlace {
    RowSource source = RowSource::kMissing;
    bool indexed = false;  // the index table has an entry for the row
    int64_t offset = 0;
    int64_t end = 0;
};

// Whether the chart's last 4 bytes point at an index table that runs from past the header up
// to them, an entry a row: a chart cut short ends in row bytes, which may point anywhere.
bool index_table_sound(BSBImage &image, int64_t end_of_header);

// Each row through the index table (none when it is not sound): sound when the record there carries the row's number
// and decodes to a whole row as the reader decodes it. `chart` names the chart in a failure
// to hold the rows' places.
std::vector<RowPlace> rows_by_index(BSBImage &image, const std::string &chart);

// Rows that the index does not give, found by scanning the records after the header in file
// order: a record counts when it decodes whole and carries the number of the row after one
// already found (or of the first row).
void scan_for_rows(BSBImage &image, int64_t from, std::vector<RowPlace> &rows);

// Writes the fixed chart: the header as it stands up to `end_of_header`, each row's record
// from its place (byte for byte), a row found nowhere as the record of the nearest found row
// before it (or the first found) under its own row number, then a new index table; the
// output is closed. Every write is checked.
void write_fixed_chart(BSBImage &image, int64_t end_of_header, const std::vector<RowPlace> &rows, ChartOutput &out);

// Row indices (from 0) whose source is `source`, the first `limit` of them, and their count.
std::pair<std::vector<int64_t>, int64_t> rows_with(const std::vector<RowPlace> &rows, RowSource source, size_t limit);
