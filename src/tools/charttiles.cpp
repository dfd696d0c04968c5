// charttiles: web-map tiles of one chart or a portfolio, as one MBTiles or PMTiles file or a
// folder of tiles with a viewer page.
#include "common/cli.h"
#include "common/options.h"
#include "common/progress.h"
#include "common/workers.h"
#include "platform/platform.h"
#include "tiles/grid.h"
#include "tiles/portfolio.h"
#include "tiles/pyramid.h"
#include "tiles/store.h"

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage = "Usage:\n\tcharttiles [options] chart.kap [chart.kap ...] OUT\n";
// Starts with the full list of options, laid out to continue the short form in kUsage.
constexpr const char *kAbout =
    "\tcharttiles [--zoom MIN-MAX|Z] [--palette TAG[,TAG...]] [--name TEXT] [--attribution TEXT]\n"
    "\t           [--format png|webp|jpeg] [--quality Q] [--tile-size 256|512]\n"
    "\t           [--threads N] [--quiet] [--plan] chart.kap [chart.kap ...] OUT\n"
    "\nMakes web-map tiles (256 x 256 PNG by default, numbered as OpenStreetMap's) of one chart or many:\n"
    "an MBTiles file when OUT ends in .mbtiles, a PMTiles archive (version 3, each distinct\n"
    "tile stored once) when it ends in .pmtiles, else a folder of {z}/{x}/{y}.png with\n"
    "metadata.json, charts.geojson (the chart index) and index.html, a viewer that opens\n"
    "without a network. A chart set's .BSB stands for its panels. Each chart is drawn up to\n"
    "its own zoom (where no chart pixel is lost), each pixel from the chart of the largest\n"
    "scale drawn there that covers it within its border (a tie to the chart named later);\n"
    "below, the tiles below reduced, composited with the charts whose top zoom it is. Pixels\n"
    "outside every chart are transparent, and tiles wholly transparent are not written.\n"
    "--zoom MIN-MAX or Z: the zooms, 0 to 24, every chart drawn at each (default: each chart\n"
    "up to its own, down to where the charts fit one tile).\n"
    "--palette TAG[,TAG...]: the charts' palette: RGB (default), DAY, DSK, NGT, NGR, GRY, PRC,\n"
    "PRG; a list makes a tile set each: TAG/{z}/{x}/{y}.png in a folder, OUT-TAG.mbtiles (or\n"
    ".pmtiles) beside such an OUT for each after the first.\n"
    "--name TEXT, --attribution TEXT: the tiles' metadata (the name defaults to the chart's\n"
    "NA=, or a portfolio's chart numbers).\n"
    "--format png|webp|jpeg: the tiles' encoding (default png; webp is lossless; jpeg, for\n"
    "pictures more than charts, has no transparency: the charts' edges are laid over white).\n"
    "--quality Q: JPEG's quality, 1 to 100 (default 85).\n"
    "--tile-size 256|512: pixels a tile's edge (default 256); a 512 tile of zoom z holds the\n"
    "pixels of the four 256 tiles of zoom z + 1 under it, for high-density screens.\n"
    "--threads N: the workers (default: BSB_THREADS, else the machine's cores, at most 16);\n"
    "the tiles are the same for every N.\n"
    "--quiet: no plan and no progress line (shown only when standard error is a terminal).\n"
    "--plan: print the tiles at each zoom and their total, and write nothing (OUT optional).\n"
    "OUT is made under a temporary name beside it and put in place when whole: a failure or\n"
    "Ctrl-C leaves OUT as it was. A folder must be new or empty.\n"
    "Exit status: 0 when the tiles are written, 1 on a failure.\n";
// Repeats the option lines that open kAbout, so a change to the options has to be made in both.
// Shown when the number of files is wrong and options were given.
constexpr const char *kOptionsUsage =
    "Usage:\n\tcharttiles [--zoom MIN-MAX|Z] [--palette TAG[,TAG...]] [--name TEXT] [--attribution TEXT]\n"
    "\t           [--format png|webp|jpeg] [--quality Q] [--tile-size 256|512]\n"
    "\t           [--threads N] [--quiet] [--plan] chart.kap [chart.kap ...] OUT\n";

// The second member says whether a value follows. Besides its entry here an option needs handling
// in take_options, either in a branch there or in take_encoding_option; a name that neither knows
// is passed over in silence.
constexpr KnownOption kOptions[] = {
    {"--zoom", true},   {"--palette", true}, {"--name", true},   {"--attribution", true}, {"--threads", true},
    {"--quiet", false}, {"--plan", false},   {"--format", true}, {"--quality", true},     {"--tile-size", true}};

// Starts out as the request of a command line without options. read_request fills in the options
// and files, and make_tiles fills named when it expands the chart sets.
struct Request {
    std::vector<std::string> charts;
    std::vector<NamedFile> named;  // of `charts` as named, a set's panels in its place
    std::string out;
    // -1 cannot come out of --zoom, whose parser accepts digits only, so it can stand for "not
    // given" until settle_zooms picks the range.
    int min_zoom = -1;  // -1: by the charts
    int max_zoom = -1;
    std::vector<std::string> palettes = {"RGB"};
    std::string name;
    std::string attribution;
    int threads = 0;
    bool quiet = false;
    TileEncoding encoding;
    bool plan_only = false;  // --plan
};

// Takes one or two digits and nothing else, so signs and spaces fail and atoi never sees a number
// above 99. "07" is read as 7. A value such as "30" is stored before the range test fails, so the
// caller must not use zoom after a false return.
bool zoom_number(const std::string &text, int &zoom) {
    // The cast is needed because isdigit is undefined for a negative char, which a byte outside
    // ASCII can be.
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    zoom = std::atoi(text.c_str());
    return zoom <= kMaxZoom;
}

// --zoom MIN-MAX or Z.
bool zoom_option(const std::string &value, Request &r) {
    // Without a dash the one number sets both ends: "5" gives 5 to 5. "3-12" is split at the first
    // dash, and "12-3" fails the final comparison. "-5" and "3-" leave an empty half, which
    // zoom_number refuses.
    const size_t dash = value.find('-');
    const bool ok = dash == std::string::npos
                        ? zoom_number(value, r.min_zoom) && zoom_number(value, r.max_zoom)
                        : zoom_number(value.substr(0, dash), r.min_zoom) &&
                              zoom_number(value.substr(dash + 1), r.max_zoom) && r.min_zoom <= r.max_zoom;
    if (!ok) {
        std::fprintf(stderr, "charttiles: --zoom takes MIN-MAX or Z, zooms from 0 to 24, not \"%s\"\n", value.c_str());
    }
    return ok;
}

// --palette TAG[,TAG...]: one tile set each, none named twice.
bool palette_option(const std::string &value, Request &r) {
    // Drops the default RGB, and also the tags of an earlier --palette, so the last one given
    // wins.
    r.palettes.clear();
    // The <= lets an empty piece at the very end be seen. For "DAY,DSK", of length 7, at goes 0,
    // 4, 8 and the loop stops with two tags. For "DAY,", of length 4, at reaches 4, the tag is
    // empty and the value is refused; an empty value is refused in the same way.
    for (size_t at = 0; at <= value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        // Raised to upper case before the search for duplicates, so "day,DAY" counts as one tag
        // named twice.
        const std::string tag = upper_case(value.substr(at, comma - at));
        if (tag.empty() || std::find(r.palettes.begin(), r.palettes.end(), tag) != r.palettes.end()) {
            std::fprintf(stderr, "charttiles: --palette takes a tag or tags, each once, as DAY,DSK,NGT, not \"%s\"\n",
                         value.c_str());
            return false;
        }
        r.palettes.push_back(tag);
        at = comma + 1;
    }
    return true;
}

// Applies the options in the order given, so a repeated --name or --attribution keeps its last
// value. The first refusal stops the loop and leaves the request half filled, which is harmless
// because read_request then ends the run.
bool take_options(const CommandLine &line, Request &r) {
    for (const GivenOption &o : line.options) {
        // Offered each option first, whatever its name. No refusal means either that it was taken
        // or that it is some other option, so the tests below run in both cases.
        if (const auto refusal = take_encoding_option(o.name, o.value, r.encoding)) {
            std::fprintf(stderr, "charttiles: %s\n", refusal->c_str());
            return false;
        }
        if (o.name == "--zoom" && !zoom_option(o.value, r)) {
            return false;
        }
        if (o.name == "--threads" && !thread_option("charttiles", o.value.c_str(), r.threads)) {
            return false;
        }
        if (o.name == "--palette" && !palette_option(o.value, r)) {
            return false;
        }
        if (o.name == "--name") {
            r.name = o.value;
        } else if (o.name == "--attribution") {
            r.attribution = o.value;
        } else if (o.name == "--quiet") {
            r.quiet = true;
        } else if (o.name == "--plan") {
            r.plan_only = true;
        }
    }
    return true;
}

void warn(const std::string &line) { std::fputs(line.c_str(), stderr); }

// The plan is what --plan was asked for, so it goes to standard output; in an ordinary run
// make_tiles sends it to standard error instead.
void print_plan(const std::string &plan) {
    Output out;
    out.fp = stdout;
    out.label = "standard output";
    write_output(out, plan.data(), plan.size());
    finish_output(out);
}

// The request from the command line; a status to end with when it is none.
std::optional<int> read_request(int argc, char **argv, Request &r) {
    CommandLine line;
    if (const auto status = parse_command_line(argc, argv, {"charttiles", kUsage, kAbout}, kOptions, line)) {
        return *status;
    }
    if (!take_options(line, r)) {
        return 1;
    }
    // --plan may be given OUT or not: the last file is OUT unless it is a chart's file
    const bool out_given = !r.plan_only || (!line.files.empty() && may_name_tile_output(line.files.back()));
    // An output needs at least one chart before it, hence two files; a plan without one needs only
    // a chart.
    if (line.files.size() < (out_given ? 2U : 1U)) {
        return usage_failure(line.options.empty() ? kUsage : kOptionsUsage);
    }
    // Leaves off the last file only when it is the output: "a.kap b.kap out.mbtiles" gives two
    // charts, while --plan with "a.kap b.kap" keeps both.
    r.charts.assign(line.files.begin(), line.files.end() - (out_given ? 1 : 0));
    r.out = out_given ? line.files.back() : "";
    // Compares the output with the charts as named on the command line, before any chart is opened
    // or store created.
    for (const std::string &chart : r.charts) {
        if (same_file(chart.c_str(), r.out.c_str())) {
            fail(r.out + ": is one of the charts; not overwriting it\n");
        }
    }
    return std::nullopt;
}

// Each palette's tiles into its store, the charts drawn in that palette's colours.
PyramidSummary make_tile_sets(const Request &r, std::vector<TileChart> &charts, std::pair<int, int> zooms,
                              TileStores &stores) {
    // Overwritten on each pass, so the summary returned is that of the last palette.
    PyramidSummary summary;
    for (size_t p = 0; p < r.palettes.size(); ++p) {
        // Points each chart at its colours for this palette. palette_colours is indexed in step
        // with r.palettes, so the charts must have been opened with that same list. As the charts
        // are shared and changed here, the palettes have to be drawn one after another.
        for (TileChart &c : charts) {
            c.colours = c.palette_colours[p];
        }
        const TileOut out = palette_tile_out(stores, p);
        // The palette is named in the progress line only when there are several, to tell the
        // passes apart.
        Progress progress = start_progress(!r.quiet, r.palettes.size() > 1 ? r.palettes[p] + " tiles" : "tiles");
        summary = make_pyramid(
            charts, zooms.first, zooms.second, thread_count(r.threads), out,
            [&](int64_t done, int64_t total) { show_progress(progress, done, total); }, warn, r.encoding);
        end_progress(progress);
    }
    return summary;
}

// Opens the charts, settles the zooms and plans before any store is opened, so a failure in those
// steps comes before there is output to deal with.
int make_tiles(int argc, char **argv) {
    Request r;
    if (const auto status = read_request(argc, argv, r)) {
        return *status;
    }
    // expand_chart_sets does two jobs: it returns the files to open and fills r.named, which
    // portfolio_metadata needs further down.
    std::vector<TileChart> charts = open_tile_charts(expand_chart_sets(r.charts, r.named), r.palettes, warn);
    // Takes the zooms as given, -1 where they were not; the plan and the drawing both use the
    // settled pair, so they cover the same range.
    const std::pair<int, int> zooms = settle_zooms(charts, r.min_zoom, r.max_zoom, r.encoding);
    const std::string plan = plan_text(charts, zooms.first, zooms.second, r.palettes.size());
    // Returns before open_tile_stores is reached, which is how --plan writes no tiles even when an
    // output was named.
    if (r.plan_only) {
        close_tile_charts(charts);
        print_plan(plan);
        return 0;
    }
    // Shown only to someone watching a terminal, so logs and pipes do not collect it.
    if (!r.quiet && bsb_platform::is_terminal(stderr)) {
        std::fputs(plan.c_str(), stderr);
    }
    const TileMetadata meta = portfolio_metadata(charts, r.named, r.name, r.attribution, r.palettes);
    TileStores stores = open_tile_stores(r.out, r.palettes, r.encoding);
    const PyramidSummary summary = make_tile_sets(r, charts, zooms, stores);
    // Reached only when each palette's set has been made, so the stores are not finished around a
    // partly drawn pyramid.
    finish_tile_stores(stores, summary, meta);
    close_tile_charts(charts);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
#ifdef __GLIBC__
    // Rasters and tiles come and go on many threads: large blocks always from the system and
    // back to it when freed, not kept in each thread's heap (glibc raises the threshold on
    // the first large free, then keeps freed charts' memory per thread).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // 32 << 20 is 32 MiB: free memory at the top of the heap is kept up to that size. Both
    // settings are made before any chart is opened or worker started, so they hold for the large
    // allocations to come.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);  // the tiles' buffers reused, not returned each time
#endif
    utf8_command_line(argc, argv);
    return run_program([&] { return make_tiles(argc, argv); });
}
