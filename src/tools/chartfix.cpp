// chartfix: writes a sound chart from a damaged one. The header is copied as it stands; each
// row's record is taken from where the index says, or found by scanning the records, or, when
// it is found nowhere, copied from the nearest row before it; then a new index table.
#include "bsb.h"
#include "common/chart_output.h"
#include "common/cli.h"
#include "common/options.h"
#include "survey/chart_set.h"
#include "survey/survey.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "Usage:\n\tchartfix damaged.kap fixed.kap\n";
constexpr const char *kAbout =
    "\nWrites a sound chart from a damaged one (.kap, or .NO1 with its bytes shifted): the header\n"
    "as it stands, each row's record from where the index says or found by scanning the rows,\n"
    "a row found nowhere as a copy of the row before it, and a new index table. The fixed chart\n"
    "is a plain one. \"-\" reads from standard input or writes to standard output.\n"
    "Exit status: 0 when the fixed chart is written, 1 on a failure.\n";
// Caps the row numbers the summary spells out, so a badly damaged chart still gives one short
// line; the count printed beside them is of all the missing rows.
constexpr size_t kListedRows = 5;

// Asks rows_with once for each source. The limit of 0 fits the first two calls, where only the
// count is used and the returned list is ignored; only the missing rows are also named.
std::string summary(const std::vector<RowPlace> &rows) {
    const auto [indexed_rows, indexed] = rows_with(rows, RowSource::kIndex, 0);
    const auto [scanned_rows, scanned] = rows_with(rows, RowSource::kScan, 0);
    const auto [missing_rows, missing] = rows_with(rows, RowSource::kMissing, kListedRows);
    std::string text = "chartfix: " + std::to_string(rows.size()) + " rows: " + std::to_string(indexed) +
                       " from the index, " + std::to_string(scanned) + " found by scanning, " +
                       std::to_string(missing) + " missing and copied";
    if (missing > 0) {
        std::string list;
        for (const int64_t y : missing_rows) {
            list += (list.empty() ? "" : ", ") + std::to_string(y);
        }
        // More rows missing than listed means the limit cut the list. With 7 missing and 5 listed
        // the text ends in ", ..."; with 3 missing the three numbers stand alone.
        text += " (rows " + list + (missing > static_cast<int64_t>(missing_rows.size()) ? ", ..." : "") + ")";
    }
    return text + "\n";
}

}  // namespace

namespace {

// The rows vector carries the work: rows_by_index fills it, scan_for_rows amends it in place,
// write_fixed_chart writes from it and summary counts it. The steps must keep that order.
int mend(int argc, char **argv) {
    CommandLine line;
    if (const auto status = parse_command_line(argc, argv, {"chartfix", kUsage, kAbout}, {}, line)) {
        return *status;
    }
    if (line.files.size() != 2) {
        return usage_failure(kUsage);
    }
    const char *damaged = line.files[0];
    const char *fixed = line.files[1];
    BSBImage image{};
    if (!open_chart_named(damaged, image)) {
        return 1;
    }
    // Tested before open_chart_output gets the name, because the rows are still to be read from
    // the damaged file while the fixed one is written.
    if (same_file(damaged, fixed)) {
        std::fprintf(stderr, "%s: is the damaged chart; not overwriting it\n", fixed);
        return 1;
    }
    const HeaderInfo header = read_header_info(image);
    std::vector<RowPlace> rows = rows_by_index(image, is_standard_stream(damaged) ? "standard input" : damaged);
    scan_for_rows(image, header.end_of_header, rows);
    ChartOutput out = open_chart_output(fixed, image.height, ChartForm::kPlain);
    write_fixed_chart(image, header.end_of_header, rows, out);
    // Only now may the image go, since write_fixed_chart takes the rows from it. The summary needs
    // nothing but the vector.
    bsb_close(&image);
    // Goes to standard error because standard output may be carrying the chart itself, when the
    // output is named "-".
    std::fputs(summary(rows).c_str(), stderr);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Comes first: the lambda captures argc and argv by reference, so mend sees them as this call
    // leaves them.
    utf8_command_line(argc, argv);
    return run_program([&] { return mend(argc, argv); });
}
