// chartinfo: says what a BSB chart holds and whether its rows are sound, as key: value lines
// or one JSON object.
#include "bsb.h"
#include "common/cli.h"
#include "survey/survey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "Usage:\n\tchartinfo [--json] chart.kap\n";
constexpr const char *kAbout =
    "\nSays what a BSB chart (.kap, or .NO1 with its bytes shifted) holds: its name, size, depth,\n"
    "palettes, scale, datum, projection, reference and border points, and whether every row\n"
    "is found through the index and decodes whole. --json prints the same as one JSON object.\n"
    "\"-\" reads the chart from standard input.\n"
    "Exit status: 0 when the chart is sound, 2 when some rows are damaged or cannot be found,\n"
    "1 when it cannot be read.\n";
constexpr size_t kListedRows = 10;  // damaged rows named before the count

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

Report survey(const char *path, BSBImage &image) {
    Report r;
    r.file = path;
    r.no1 = !is_standard_stream(path) && bsb_is_no1_name(path) == 1;
    r.header = read_header_info(image);
    r.width = image.width;
    r.height = image.height;
    const std::vector<RowPlace> rows = rows_by_index(image);
    r.rows_indexed = std::count_if(rows.begin(), rows.end(), [](const RowPlace &p) { return p.indexed; });
    auto [damaged, count] = rows_with(rows, RowSource::kMissing, kListedRows);
    r.damaged = std::move(damaged);
    r.damaged_count = count;
    r.rows_whole = static_cast<int64_t>(rows.size()) - count;
    return r;
}

// One field of the report, in both renderings: its "key: value" lines and its JSON members
// (the key with '_' for each blank), so that the two list the same fields in the same order.
struct Field {
    std::string text;
    std::string json;
};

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
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_key(const std::string &key) {
    std::string out = key;
    std::replace(out.begin(), out.end(), ' ', '_');
    return json_string(out);
}

Field field(const std::string &key, const std::string &text, const std::string &json) {
    return {key + ": " + text + "\n", json_key(key) + ": " + json};
}

Field text_field(const std::string &key, const std::optional<std::string> &value) {
    return field(key, value ? *value : "-", value ? json_string(*value) : "null");
}

Field number_field(const std::string &key, std::optional<int64_t> value) {
    return field(key, value ? std::to_string(*value) : "-", value ? std::to_string(*value) : "null");
}

Field yes_no_field(const std::string &key, bool value) {
    return field(key, value ? "yes" : "no", value ? "true" : "false");
}

// A line for each palette; one JSON object of them all.
Field palettes_field(const HeaderInfo &h) {
    Field f;
    std::string members;
    for (const auto &[tag, entries] : h.palettes) {
        f.text += "palette " + tag + ": " + std::to_string(entries) + "\n";
        members += (members.empty() ? "" : ", ") + json_string(tag) + ": " + std::to_string(entries);
    }
    f.json = "\"palettes\": {" + members + "}";
    return f;
}

// The first damaged rows and their count: one line, two JSON members.
Field damaged_field(const Report &r) {
    std::string list;
    std::string json;
    for (const int64_t y : r.damaged) {
        list += (list.empty() ? "" : ", ") + std::to_string(y);
        json += (json.empty() ? "" : ", ") + std::to_string(y);
    }
    if (r.damaged_count > static_cast<int64_t>(r.damaged.size())) {
        list += ", ...";
    }
    const std::string text = r.damaged_count == 0 ? "none" : list + " (" + std::to_string(r.damaged_count) + " in all)";
    return {"damaged rows: " + text + "\n",
            "\"damaged_rows\": [" + json + "], \"damaged_count\": " + std::to_string(r.damaged_count)};
}

std::vector<Field> fields_of(const Report &r) {
    const HeaderInfo &h = r.header;
    auto optional_number = [](int value) { return value >= 0 ? std::optional<int64_t>(value) : std::nullopt; };
    return {
        text_field("file", r.file),
        yes_no_field("no1", r.no1),
        text_field("version", h.version),
        text_field("name", h.name),
        text_field("number", h.number),
        number_field("width", r.width),
        number_field("height", r.height),
        number_field("depth", h.ifm_depth ? std::optional<int64_t>(*h.ifm_depth) : std::nullopt),
        number_field("depth byte", optional_number(h.depth_byte)),
        palettes_field(h),
        text_field("scale", h.scale),
        text_field("datum", h.datum),
        text_field("projection", h.projection),
        text_field("dx", h.dx),
        text_field("dy", h.dy),
        number_field("reference points", h.ref_points),
        number_field("border points", h.border_points),
        number_field("rows indexed", r.rows_indexed),
        number_field("rows whole", r.rows_whole),
        damaged_field(r),
    };
}

std::string as_text(const std::vector<Field> &fields) {
    std::string out;
    for (const Field &f : fields) {
        out += f.text;
    }
    return out;
}

std::string as_json(const std::vector<Field> &fields) {
    std::string out;
    for (const Field &f : fields) {
        out += (out.empty() ? "{" : ", ") + f.json;
    }
    return out + "}\n";
}

}  // namespace

namespace {

int inform(int argc, char **argv) {
    bool json = false;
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
    const std::vector<Field> fields = fields_of(report);
    const std::string text = json ? as_json(fields) : as_text(fields);
    write_output(out, text.data(), text.size());
    finish_output(out);
    return report.damaged_count == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    return run_program([&] { return inform(argc, argv); });
}
