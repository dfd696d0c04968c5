/*
 * Works out what a chart's header says and where each row's record lies, and writes the chart
 * again from what was found. The vector of RowPlace, one for each row, carries the state:
 * rows_by_index fills it from the index table, scan_for_rows then looks for the rows still
 * missing, and write_fixed_chart copies the records it points to, filling gaps from other rows.
 * The places are offsets into the image's own file, so they serve only with the chart they were
 * made from. Rows count from 0 in the vector and from 1 in the records.
 */
#include "survey/survey.h"

#include "bsb/header_text.h"
#include "bsb/palettes.h"
#include "bsb/uniform_row.h"
#include "common/chart_output.h"
#include "common/cli.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string trimmed(const std::string &s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A field as shown: without the blanks around it.
std::optional<std::string> field(const std::string &record, const char *key) {
    // An absent key stays nullopt, while one with only blanks after it gives an empty string.
    std::optional<std::string> value = bsb_text::find_field(record, key);
    if (value) {
        *value = trimmed(*value);
    }
    return value;
}

}  // namespace

HeaderInfo read_header_info(BSBImage &image) {
    HeaderInfo info;
    const std::string text = bsb_text::header_text(image.pFile);
    const auto text_end = static_cast<int64_t>(text.size());  // where the 0x1A stands
    const std::vector<std::string> records = bsb_text::tag_records(text);
    if (const std::string *ver = bsb_text::last_record(records, "VER/")) {
        info.version = trimmed(ver->substr(4));
    }
    if (const std::string *bsb = bsb_text::last_record(records, "BSB/")) {
        info.name = field(*bsb, "NA");
        info.number = field(*bsb, "NU");
        info.edition = field(*bsb, "ED");
    }
    if (const std::string *ced = bsb_text::last_record(records, "CED/")) {
        // The edition in CED/ replaces the one from BSB/, but only when CED/ has an ED of its own.
        if (std::optional<std::string> edition = field(*ced, "ED")) {
            info.edition = edition;
        }
    }
    if (const std::string *knp = bsb_text::last_record(records, "KNP/")) {
        info.scale = field(*knp, "SC");
        info.datum = field(*knp, "GD");
        info.projection = field(*knp, "PR");
        info.dx = field(*knp, "DX");
        info.dy = field(*knp, "DY");
    }
    if (bsb_text::last_record(records, "IFM/") != nullptr) {
        info.ifm_depth = image.depth;  // as the reader took it
    }
    unsigned char after[3];
    // The three bytes run from the 0x1A to the depth byte: a text of 1000 bytes puts the depth
    // byte at 1002 and the end of the header at 1003. With fewer than three bytes left the depth
    // byte is -1.
    const size_t n = bsb_platform::read_at(image.pFile, text_end, after, sizeof after);
    info.depth_byte = n == 3 ? after[2] : -1;
    info.end_of_header = text_end + static_cast<int64_t>(n);
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    if (const int rgb = bsb_read_palette(&image, "RGB", red, green, blue); rgb > 0) {
        info.palettes.emplace_back("RGB", rgb);
    }
    for (const char *tag : kAlternatePalettes) {
        if (const int entries = bsb_read_palette(&image, tag, red, green, blue); entries > 0) {
            info.palettes.emplace_back(tag, entries);
        }
    }
    info.ref_points = bsb_text::count_of(records, "REF/");
    info.border_points = bsb_text::count_of(records, "PLY/");
    return info;
}

bool index_table_sound(BSBImage &image, int64_t end_of_header) {
    const int64_t size = bsb_platform::file_size(image.pFile);
    unsigned char bytes[4];
    if (size < 4 || bsb_platform::read_at(image.pFile, size - 4, bytes, sizeof bytes) != sizeof bytes) {
        return false;
    }
    // The last four bytes hold the table's offset, high byte first; widening each byte before its
    // shift keeps offsets of 2 GiB and more positive.
    const int64_t table = (int64_t{bytes[0]} << 24) | (int64_t{bytes[1]} << 16) | (int64_t{bytes[2]} << 8) | bytes[3];
    // The table must exactly fill the room between its offset and those last four bytes, at four
    // bytes a row: 100 rows in a file of 10000 bytes need it at 9596.
    return table >= end_of_header && table + int64_t{4} * std::max(image.height, 0) == size - 4;
}

std::vector<RowPlace> rows_by_index(BSBImage &image, const std::string &chart) {
    std::vector<RowPlace> rows;
    allocate(rows, static_cast<size_t>(std::max(image.height, 0)), chart, "the rows' places");
    if (!index_table_sound(image, read_header_info(image).end_of_header)) {
        return rows;
    }
    for (int32_t y = 0; y < image.height; ++y) {
        int64_t offset = 0;
        BSBRowStatus status{};
        RowPlace &place = rows[static_cast<size_t>(y)];
        // indexed says only that the table gave an offset; the row still counts as missing unless
        // a record bearing its own number, y + 1, reads there.
        place.indexed = bsb_locate_row(&image, y, &offset) == 1;
        if (place.indexed && bsb_read_row_at(&image, offset, nullptr, &status) == 1 && status.row_number == y + 1) {
            place = {RowSource::kIndex, true, offset, status.end};
        }
    }
    return rows;
}

namespace {

// The row number of a record: 7-bit groups, bit 7 set on all but the last byte. 0 when it
// does not end within four bytes.
int64_t row_number_at(const unsigned char *bytes, size_t size) {
    int64_t value = 0;
    for (size_t i = 0; i < size && i < 4; ++i) {
        // The bytes 0x81 0x05 give 1 * 128 + 5 = 133.
        value = value * 128 + (bytes[i] & 0x7F);
        if (bytes[i] <= 0x7F) {
            return value;
        }
    }
    return 0;
}

// The chart's bytes a block at a time, for a scan that mostly moves a byte at a time.
struct Window {
    explicit Window(FILE *file) : fp(file) {}
    FILE *fp;
    int64_t start = 0;
    size_t size = 0;
    unsigned char block[65536];  // NOLINT(cppcoreguidelines-pro-type-member-init): read before use
    // At least the 4 bytes from `at` on, where the chart has them; `n` says how many.
    const unsigned char *at(int64_t offset, size_t &n) {
        // Reloads when fewer than 4 bytes are left in the block: with a full block from 0, offset
        // 65532 is served from memory and 65533 reads again. At the chart's end n falls below 4.
        // The pointer returned holds until the next call.
        if (offset < start || offset + 4 > start + static_cast<int64_t>(size)) {
            start = offset;
            size = bsb_platform::read_at(fp, offset, block, sizeof block);
        }
        n = static_cast<size_t>(start + static_cast<int64_t>(size) - offset);
        return block + (offset - start);
    }
};

}  // namespace

void scan_for_rows(BSBImage &image, int64_t from, std::vector<RowPlace> &rows) {
    const auto height = static_cast<int64_t>(rows.size());
    auto missing = static_cast<int64_t>(
        std::count_if(rows.begin(), rows.end(), [](const RowPlace &r) { return r.source == RowSource::kMissing; }));
    const int64_t size = bsb_platform::file_size(image.pFile);
    auto found = [&](int64_t row) { return rows[static_cast<size_t>(row)].source != RowSource::kMissing; };
    Window window(image.pFile);
    // Each branch moves the position itself: past a whole record, or by one byte where none was
    // recognised. The scan ends early once nothing is missing.
    for (int64_t at = from; missing > 0 && at < size;) {
        size_t n = 0;
        const unsigned char *bytes = window.at(at, n);
        const int64_t row = row_number_at(bytes, n) - 1;
        if (row < 0 || row >= height) {
            ++at;
            continue;
        }
        RowPlace &place = rows[static_cast<size_t>(row)];
        // Going past the whole record keeps its runs from being tried as the start of other rows.
        if (found(row) && place.offset == at) {
            at = place.end;  // a sound record the index gave: go on after it
            continue;
        }
        BSBRowStatus status{};
        // A single byte up to 0x7F already reads as a row number, so a record is taken only when
        // the row before it is found, and only then is the full read tried. With row 4 found and
        // row 5 lost, bytes that read as a missing row 6 are passed over.
        if (!found(row) && (row == 0 || found(row - 1)) && bsb_read_row_at(&image, at, nullptr, &status) == 1) {
            // indexed is carried over, so a scan does not change how many rows the table is said
            // to hold.
            place = {RowSource::kScan, place.indexed, at, status.end};
            --missing;
            at = status.end;
            continue;
        }
        ++at;
    }
}

namespace {

// Copies [from, to) of the chart to the output.
void copy_bytes(BSBImage &image, int64_t from, int64_t to, ChartOutput &out) {
    unsigned char block[65536];
    while (from < to) {
        const auto want = static_cast<size_t>(std::min<int64_t>(to - from, static_cast<int64_t>(sizeof block)));
        const size_t n = bsb_platform::read_at(image.pFile, from, block, want);
        if (n == 0) {
            return;
        }
        emit(out, block, n);
        from += static_cast<int64_t>(n);
    }
}

// The length of the row number at the start of a record.
int64_t row_number_length(BSBImage &image, int64_t offset) {
    unsigned char bytes[4];
    const size_t n = bsb_platform::read_at(image.pFile, offset, bytes, sizeof bytes);
    size_t i = 0;
    // Counts the bytes with bit 7 set, then adds the one that ends the number: 0x81 0x05 gives 2.
    while (i < n && bytes[i] > 0x7F) {
        ++i;
    }
    return static_cast<int64_t>(i + 1);
}

// The row each row's record comes from: itself, else the nearest found row before it, else
// the first found row; -1 when no row was found at all.
std::vector<int64_t> sources_of(const std::vector<RowPlace> &rows) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [](const RowPlace &r) { return r.source != RowSource::kMissing; });
    int64_t last = found == rows.end() ? -1 : found - rows.begin();  // the first rows take the first found
    std::vector<int64_t> source(rows.size());
    // Four rows that are missing, found, missing and found take their records from rows 1, 1, 1
    // and 3.
    for (size_t y = 0; y < rows.size(); ++y) {
        if (rows[y].source != RowSource::kMissing) {
            last = static_cast<int64_t>(y);
        }
        source[y] = last;
    }
    return source;
}

void write_rows(BSBImage &image, const std::vector<RowPlace> &rows, ChartOutput &out) {
    const std::vector<int64_t> source = sources_of(rows);
    for (size_t y = 0; y < rows.size(); ++y) {
        begin_row(out, static_cast<int64_t>(y));
        const int64_t s = source[y];
        if (s < 0) {  // no row survived: a row of the first colour
            uint8_t record[bsb_rows::kUniformRecordSize];
            const int32_t len = bsb_rows::uniform_row(image, static_cast<int32_t>(y), 0, record);
            emit(out, record, static_cast<size_t>(len));
            continue;
        }
        const RowPlace &place = rows[static_cast<size_t>(s)];
        int64_t from = place.offset;
        // Row 7 filled from row 5 gets the number 8, then row 5's bytes after its own number. The
        // old number is skipped by its own length because the two can differ: 127 takes one byte,
        // 128 two.
        if (s != static_cast<int64_t>(y)) {  // another row's runs under this row's number
            uint8_t number[4];
            const int32_t length = bsb_store_row_number(static_cast<int32_t>(y + 1), number);
            emit(out, number, static_cast<size_t>(length));
            from += row_number_length(image, place.offset);
        }
        copy_bytes(image, from, place.end, out);
    }
}

}  // namespace

void write_fixed_chart(BSBImage &image, int64_t end_of_header, const std::vector<RowPlace> &rows, ChartOutput &out) {
    // The header goes out unchanged, depth byte included; the rows follow in order, and
    // finish_chart comes last, when each row has been written.
    copy_bytes(image, 0, end_of_header, out);
    write_rows(image, rows, out);
    finish_chart(out);
}

std::pair<std::vector<int64_t>, int64_t> rows_with(const std::vector<RowPlace> &rows, RowSource source, size_t limit) {
    std::pair<std::vector<int64_t>, int64_t> result{{}, 0};
    for (size_t y = 0; y < rows.size(); ++y) {
        if (rows[y].source == source) {
            // limit caps the list, not the count: 12 matching rows with a limit of 10 give 10 row
            // numbers and a count of 12, and a limit of 0 only counts.
            if (result.first.size() < limit) {
                result.first.push_back(static_cast<int64_t>(y));
            }
            ++result.second;
        }
    }
    return result;
}
