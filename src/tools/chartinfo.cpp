// chartinfo: says what a BSB chart holds and whether its rows are sound, as key: value lines
// or one JSON object.
#include "bsb.h"
#include "common/cli.h"
#include "platform/platform.h"
#include "survey/chart_set.h"
#include "survey/report.h"
#include "tiles/chart_index.h"
#include "tiles/portfolio.h"
#include "tiles/pyramid.h"
#include "warp/place.h"

#include "common/options.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char *kUsage =
    "Usage:\n\tchartinfo [--json] chart.kap\n\tchartinfo --geojson chart.kap [chart.kap ...]\n";
constexpr const char *kAbout =
    "\nSays what a BSB chart (.kap, or .NO1 with its bytes shifted) holds: its name, size, depth,\n"
    "palettes, scale, datum, projection, reference and border points, where its corners lie\n"
    "and how well its reference points fit, and whether every row is found through the index\n"
    "and decodes whole (and how many a scan would recover). --json prints the same as one\n"
    "JSON object.\n"
    "--geojson prints the chart index of the charts named, as charttiles writes it beside\n"
    "its tiles (charts.geojson): each chart's border, number, name, scale, edition, datum,\n"
    "projection, palettes and top zoom.\n"
    "\"-\" reads the chart from standard input.\n"
    "Exit status: 0 when the chart is sound, 2 when some rows are damaged or cannot be found,\n"
    "1 when it cannot be read.\n";

// The second member says whether the option takes a value; both of these are plain flags.
constexpr KnownOption kOptions[] = {{"--json", false}, {"--geojson", false}};

// Writes by length through an Output bound to stdout, and finish_output ends it. Both callers
// build the whole text first, so a chart that fails earlier leaves nothing half printed.
void print(const std::string &text) {
    Output out;  // text: on Windows its lines end as the system's do
    out.fp = stdout;
    out.label = "standard output";
    write_output(out, text.data(), text.size());
    finish_output(out);
}

// The chart index of the charts, each placed as charttiles places it.
int print_index(const std::vector<const char *> &named) {
    std::vector<ChartIndexEntry> entries;
    const std::vector<std::string> charts = charts_named({named.begin(), named.end()});
    // Names are worked out for the whole list at once and matched to the charts by position below.
    const std::vector<std::string> published = published_file_names(charts);
    for (const std::string &file : charts) {
        BSBImage image{};
        // One chart that does not open ends the run with status 1 and no index at all, since
        // printing waits until the loop is over.
        if (!open_chart_named(file, image)) {
            return 1;
        }
        ChartPlace place;
        std::string why;
        // On failure the reason comes back in why. The image is closed before fail, and the code
        // counts on fail not returning: the lines after it need both an open image and a filled
        // place.
        if (!place_chart(image, place, why)) {
            bsb_close(&image);
            fail(file + ": " + why + "\n");
        }
        // entries.size() doubles as the index of the current chart, because each pass adds exactly
        // one entry: with two held, the third chart takes published[2]. A pass that skipped a
        // chart without ending the run would shift the names of those after it.
        entries.push_back(chart_index_entry(published[entries.size()], image, place, chart_max_zoom(place)));
        bsb_close(&image);
    }
    bsb_platform::binary_stream(stdout);  // the index is the same bytes on every host
    print(chart_index_geojson(entries));
    return 0;
}

// Settles the form first, then surveys one chart. --geojson takes one or more files and goes to
// print_index; the other forms take exactly one.
int inform(int argc, char **argv) {
    CommandLine line;
    if (const auto status = parse_command_line(argc, argv, {"chartinfo", kUsage, kAbout}, kOptions, line)) {
        return *status;
    }
    bool json = false;
    bool geojson = false;
    for (const GivenOption &o : line.options) {
        // Flags only ever turn on, so giving one twice is the same as once. Giving both --json and
        // --geojson fails the first test below and is caught by the second as a usage failure.
        json = json || o.name == "--json";
        geojson = geojson || o.name == "--geojson";
    }
    if (geojson && !json && !line.files.empty()) {
        return print_index(line.files);
    }
    if (line.files.size() != 1 || geojson) {
        return usage_failure(kUsage);
    }
    // A chart set names several panels while a report covers one chart, so the set is refused
    // before anything is opened, with its panels listed for the user to choose from.
    if (is_chart_set_name(line.files[0])) {
        const std::vector<std::string> panels = chart_set_panels(line.files[0]);
        std::string listed;
        for (const std::string &panel : panels) {
            listed += (listed.empty() ? "" : ", ") + panel;
        }
        fail(std::string(line.files[0]) + ": a chart set of " + std::to_string(panels.size()) +
             " panels; chartinfo reads one of them (" + listed + "), or --geojson all\n");
    }
    BSBImage image{};
    if (!open_chart_named(line.files[0], image)) {
        return 1;
    }
    const Report report = survey_chart(line.files[0], image);
    // The report is still read after this, so it must not depend on the open image.
    bsb_close(&image);
    if (!report.off_the_earth.empty()) {  // the library's fit leaves such a point out
        // rfind with position 0 can match only at the start, which makes it a prefix test. Text
        // starting with "REF/" gets the added words "; it is left out"; any other text is printed
        // without them.
        const bool point = report.off_the_earth.rfind("REF/", 0) == 0;
        std::fprintf(stderr, "Warning: %s: %s%s\n",
                     is_standard_stream(line.files[0]) ? "standard input" : line.files[0], report.off_the_earth.c_str(),
                     point ? "; it is left out" : "");
    }
    print(json ? report_json(report) : report_text(report));
    // The report is printed whether or not rows are damaged. Status 2 lets a script tell a
    // readable chart with damaged rows from one that could not be read, which gives 1.
    return report.damaged_count == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    utf8_command_line(argc, argv);
    return run_program([&] { return inform(argc, argv); });
}
