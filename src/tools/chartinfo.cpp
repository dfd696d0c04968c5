// chartinfo: says what a BSB chart holds and whether its rows are sound, as key: value lines
// or one JSON object.
#include "bsb.h"
#include "common/cli.h"
#include "survey/report.h"

#include "common/options.h"

#include <string>

namespace {

constexpr const char *kUsage = "Usage:\n\tchartinfo [--json] chart.kap\n";
constexpr const char *kAbout =
    "\nSays what a BSB chart (.kap, or .NO1 with its bytes shifted) holds: its name, size, depth,\n"
    "palettes, scale, datum, projection, reference and border points, where its corners lie\n"
    "and how well its reference points fit, and whether every row is found through the index\n"
    "and decodes whole (and how many a scan would recover). --json prints the same as one\n"
    "JSON object.\n"
    "\"-\" reads the chart from standard input.\n"
    "Exit status: 0 when the chart is sound, 2 when some rows are damaged or cannot be found,\n"
    "1 when it cannot be read.\n";

constexpr KnownOption kOptions[] = {{"--json", false}};

int inform(int argc, char **argv) {
    CommandLine line;
    if (const auto status = parse_command_line(argc, argv, {"chartinfo", kUsage, kAbout}, kOptions, line)) {
        return *status;
    }
    if (line.files.size() != 1) {
        return usage_failure(kUsage);
    }
    const bool json = !line.options.empty();
    BSBImage image{};
    if (!open_chart(line.files[0], image)) {
        return 1;
    }
    const Report report = survey_chart(line.files[0], image);
    bsb_close(&image);
    Output out;  // text: on Windows its lines end as the system's do
    out.fp = stdout;
    out.label = "standard output";
    const std::string text = json ? report_json(report) : report_text(report);
    write_output(out, text.data(), text.size());
    finish_output(out);
    return report.damaged_count == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    return run_program([&] { return inform(argc, argv); });
}
