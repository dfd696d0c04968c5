// chartinfo: says what a BSB chart holds and whether its rows are sound, as key: value lines
// or one JSON object.
#include "bsb.h"
#include "cli.h"
#include "platform.h"
#include "survey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Opens one chart, gathers everything to be told about it into a Report, closes the chart, and
// only then turns the report into text and writes it to standard output. The text and JSON forms
// are two renderings of the same Report, so neither touches the chart itself. The count of damaged
// rows gathered on the way also decides the exit status.
constexpr const char *kUsage = "Usage:\n\tchartinfo [--json] chart.kap\n";
constexpr const char *kAbout =
    "\nSays what a BSB chart (.kap, or .NO1 with its bytes shifted) holds: its name, size, depth,\n"
    "palettes, scale, datum, projection, reference and border points, and whether every row\n"
    "is found through the index and decodes whole. --json prints the same as one JSON object.\n"
    "\"-\" reads the chart from standard input.\n"
    "Exit status: 0 when the chart is sound, 2 when some rows are damaged or cannot be found,\n"
    "1 when it cannot be read.\n";
constexpr size_t kListedRows = 10;  // damaged rows named before the count

// Holds all that the two renderings need, so they can run after the chart is closed. `damaged` is
// cut off at kListedRows while `damaged_count` is not: with 12 damaged rows the list has 10
// entries and the count is 12.
struct Report {
    std::string file;
    bool no1 = false;
    HeaderInfo header;
    int32_t width = 0;
    int32_t height = 0;
    int64_t rows_indexed = 0;
    int64_t rows_whole = 0;
    std::vector<int64_t> damaged;  // the first few
    int64_t damaged_count = 0;
};

// Must run while the image is open, as both the header and the rows are read through it.
Report survey(const char *path, BSBImage &image) {
    Report r;
    r.file = path;
    // Standard input has no file name to judge by, so a chart read from "-" is reported as not
    // NO1.
    r.no1 = !is_standard_stream(path) && bsb_is_no1_name(path) == 1;
    r.header = read_header_info(image);
    r.width = image.width;
    r.height = image.height;
    const std::vector<RowPlace> rows = rows_by_index(image);
    r.rows_indexed = std::count_if(rows.begin(), rows.end(), [](const RowPlace &p) { return p.indexed; });
    auto [damaged, count] = rows_with(rows, RowSource::kMissing, kListedRows);
    r.damaged = std::move(damaged);
    r.damaged_count = count;
    // Whole means not missing, whether or not the row is flagged as indexed: 100 rows with 12
    // missing give 88. The two row counts can therefore differ.
    r.rows_whole = static_cast<int64_t>(rows.size()) - count;
    return r;
}

std::string text_or_dash(const std::optional<std::string> &value) { return value ? *value : "-"; }

// Rows 3 and 7 give "3, 7 (2 in all)"; a list that was cut short gets ", ..." before the count.
std::string row_list(const Report &r) {
    if (r.damaged_count == 0) {
        return "none";
    }
    std::string list;
    for (const int64_t y : r.damaged) {
        list += (list.empty() ? "" : ", ") + std::to_string(y);
    }
    if (r.damaged_count > static_cast<int64_t>(r.damaged.size())) {
        list += ", ...";
    }
    return list + " (" + std::to_string(r.damaged_count) + " in all)";
}

// A value the header lacks is shown as "-", so every key but the palettes' has its line in every
// report. Palettes get one line per tag found, and none when there are none.
std::string as_text(const Report &r) {
    const HeaderInfo &h = r.header;
    std::string out;
    auto line = [&](const char *key, const std::string &value) { out += std::string(key) + ": " + value + "\n"; };
    line("file", r.file);
    line("no1", r.no1 ? "yes" : "no");
    line("version", text_or_dash(h.version));
    line("name", text_or_dash(h.name));
    line("number", text_or_dash(h.number));
    line("width", std::to_string(r.width));
    line("height", std::to_string(r.height));
    line("depth", h.ifm_depth ? std::to_string(*h.ifm_depth) : "-");
    // A negative depth byte stands for none; 0 is a value and is printed.
    line("depth byte", h.depth_byte >= 0 ? std::to_string(h.depth_byte) : "-");
    for (const auto &[tag, entries] : h.palettes) {
        line(("palette " + tag).c_str(), std::to_string(entries));
    }
    line("scale", text_or_dash(h.scale));
    line("datum", text_or_dash(h.datum));
    line("projection", text_or_dash(h.projection));
    line("dx", text_or_dash(h.dx));
    line("dy", text_or_dash(h.dy));
    line("reference points", std::to_string(h.ref_points));
    line("border points", std::to_string(h.border_points));
    line("rows indexed", std::to_string(r.rows_indexed));
    line("rows whole", std::to_string(r.rows_whole));
    line("damaged rows", row_list(r));
    return out;
}

// A JSON string of 8-bit header text: control bytes, quotes and backslashes escaped, bytes
// above 0x7F taken as Latin-1.
std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b > 0x7E) {
            // Six characters and the terminating zero fit, as a byte never needs more than four
            // hex digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_or_null(const std::optional<std::string> &value) { return value ? json_string(*value) : "null"; }

// Missing values become null rather than "-". The list of damaged rows carries no mark when it is
// cut short, so damaged_count is given beside it.
std::string as_json(const Report &r) {
    const HeaderInfo &h = r.header;
    std::string palettes;
    for (const auto &[tag, entries] : h.palettes) {
        palettes += (palettes.empty() ? "" : ", ") + json_string(tag) + ": " + std::to_string(entries);
    }
    std::string damaged;
    for (const int64_t y : r.damaged) {
        damaged += (damaged.empty() ? "" : ", ") + std::to_string(y);
    }
    std::string out = "{";
    auto member = [&](const char *key, const std::string &value) {
        // `out` holds just the opening brace before the first member, so a length above 1 means a
        // comma is due.
        out += std::string(out.size() > 1 ? ", " : "") + "\"" + key + "\": " + value;
    };
    member("file", json_string(r.file));
    member("no1", r.no1 ? "true" : "false");
    member("version", json_or_null(h.version));
    member("name", json_or_null(h.name));
    member("number", json_or_null(h.number));
    member("width", std::to_string(r.width));
    member("height", std::to_string(r.height));
    member("depth", h.ifm_depth ? std::to_string(*h.ifm_depth) : "null");
    member("depth_byte", h.depth_byte >= 0 ? std::to_string(h.depth_byte) : "null");
    member("palettes", "{" + palettes + "}");
    member("scale", json_or_null(h.scale));
    member("datum", json_or_null(h.datum));
    member("projection", json_or_null(h.projection));
    member("dx", json_or_null(h.dx));
    member("dy", json_or_null(h.dy));
    member("reference_points", std::to_string(h.ref_points));
    member("border_points", std::to_string(h.border_points));
    member("rows_indexed", std::to_string(r.rows_indexed));
    member("rows_whole", std::to_string(r.rows_whole));
    member("damaged_rows", "[" + damaged + "]");
    member("damaged_count", std::to_string(r.damaged_count));
    return out + "}\n";
}

}  // namespace

int main(int argc, char **argv) {
    bsb_platform::utf8_arguments(argc, argv);
    bool json = false;
    // Dropping the option moves the chart's path to argv[1], so the checks and the code below see
    // the same command line either way. The option is taken only when it comes first with exactly
    // one argument after it.
    if (argc == 3 && std::strcmp(argv[1], "--json") == 0) {
        json = true;
        --argc;
        ++argv;
    }
    if (const auto status = check_command_line(argc, argv, 1, "chartinfo", kUsage, kAbout)) {
        return *status;
    }
    BSBImage image{};
    if (!open_chart(argv[1], image)) {
        return 1;
    }
    const Report report = survey(argv[1], image);
    bsb_close(&image);
    Output out;  // text: on Windows its lines end as the system's do
    out.fp = stdout;
    out.label = "standard output";
    const std::string text = json ? as_json(report) : as_text(report);
    write_output(out, text.data(), text.size());
    finish_output(out);
    // The full count is tested; rows absent from the index do not by themselves change the status.
    return report.damaged_count == 0 ? 0 : 2;
}
