// What a portfolio says of itself beside its tiles: each chart's entry in the chart index,
// the default name, a centre that lies on a chart, and the tiles' metadata made of them.
#pragma once

#include "bsb.h"
#include "common/geo.h"
#include "tiles/chart_index.h"
#include "tiles/output.h"
#include "tiles/pyramid.h"
#include "warp/place.h"

#include <cstddef>
#include <string>
#include <vector>

// A chart header's 8-bit text taken as Latin-1 (as chartinfo takes it), as UTF-8: the index's
// and the tiles' metadata's.
std::string utf8_of_latin1(const std::string &text);

// A chart's entry: its file as published (published_file_names), its border (PLY/, else its
// image outline), its header's NU=, NA=, SC=, ED=, GD=, PR= and palettes, and the highest
// zoom at which it is drawn.
ChartIndexEntry chart_index_entry(const std::string &file, BSBImage &image, const ChartPlace &place, int max_zoom);

// The charts' files as the index and the metadata give them, which others read: each its
// file's name, or where charts share a name, its path below their deepest common folder
// ("a/12205_1.KAP"), with '/' between folders. Never where the maker keeps the charts.
std::vector<std::string> published_file_names(const std::vector<std::string> &paths);

// The name of what was named (charts, or a chart set as one by its own NA= and NU=): of one,
// its NA= (else its NU=, else its file's name). More: their NU= numbers (else their files'
// names) in order, as many as fit 80 characters, then "and N more".
std::string portfolio_name(const std::vector<ChartIndexEntry> &charts);

// A point within a chart's coverage: the middle of its widest stretch inside the border
// along its middle parallel, else its image's centre.
LatLon point_on_chart(const ChartPlace &place);

// A file the command line named, for the portfolio's name: a chart, or a chart set of
// `charts` panels that stands as one when its CHT/ line names it.
struct NamedFile {
    size_t charts = 1;
    bool titled = false;
    ChartIndexEntry title;  // a titled set's NA=, NU= and file
};

// The charts named, each chart set (.BSB) in its panels' place; `named` gets each file.
std::vector<std::string> expand_chart_sets(const std::vector<std::string> &files, std::vector<NamedFile> &named);

// What the tiles say of the charts: the name (`name`, else portfolio_name of what was named),
// each chart's NU= and NA= as the description, the chart index, the attribution, the
// palettes' tags, and the centre on the chart of the least scale.
TileMetadata portfolio_metadata(std::vector<TileChart> &charts, const std::vector<NamedFile> &named,
                                const std::string &name, const std::string &attribution,
                                const std::vector<std::string> &palettes);
