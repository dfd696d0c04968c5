// The tile pyramid of one chart or a portfolio: which tiles the charts cover, which chart
// each pixel comes from (the largest scale that covers it within its border; ties to the
// chart named later), the maximum zoom sampled from the charts, each lower zoom from the
// 2 x 2 pixels below it. Tiles wholly transparent are not made.
#pragma once

#include "bsb.h"
#include "image/chart_colours.h"
#include "tiles/tile_encode.h"
#include "warp/place.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TileChart {
    std::string path;
    BSBImage image{};  // open for the run
    ChartPlace place;
    Colours colours;                       // of the palette being tiled
    std::vector<Colours> palette_colours;  // of each palette asked for, in order
    int top_zoom = 0;                      // drawn at this zoom and below it only
    // Where each row's record lies, once the index has failed a row: from the index where it
    // holds, else from a scan as chartfix makes; -1 for a row found nowhere. Empty: the index.
    std::vector<int64_t> row_offsets;
};

// Opens every chart and checks its georeference and palettes before anything is written: a
// Failure names the first that cannot be used. A chart whose index table is broken has its
// rows found by scanning (one warning with the count); one of which no row is found is
// refused. `warn` takes each chart's datum warning.
// `colours` is set to the first palette's.
std::vector<TileChart> open_tile_charts(const std::vector<std::string> &paths, const std::vector<std::string> &palettes,
                                        const std::function<void(const std::string &)> &warn);

void close_tile_charts(std::vector<TileChart> &charts);

// The least zoom whose pixels at a chart's centre are no larger on the ground than its own.
int chart_max_zoom(const ChartPlace &place);

// The largest zoom at which the charts' whole box fits in one tile.
int coverage_min_zoom(const std::vector<TileChart> &charts);

// The tiles at each zoom from `min_zoom` to `max_zoom` that meet a chart drawn there (by
// its top_zoom): what make_pyramid looks at.
std::vector<int64_t> plan_tiles(const std::vector<TileChart> &charts, int min_zoom, int max_zoom);

// The zooms, settled: with `max_zoom` 0 or more (--zoom), MIN_ZOOM to MAX_ZOOM for every
// chart; else each chart up to its own top zoom (one less for 512 tiles, which hold the
// pixels of the zoom above), from where the charts fit one tile. Sets each chart's top_zoom.
std::pair<int, int> settle_zooms(std::vector<TileChart> &charts, int min_zoom, int max_zoom,
                                 const TileEncoding &encoding);

// The tiles plan_tiles finds, zoom by zoom, and their total over `palettes` tile sets.
std::string plan_text(const std::vector<TileChart> &charts, int min_zoom, int max_zoom, size_t palettes);

struct PyramidSummary {
    int min_zoom = 0;
    int max_zoom = 0;
    int64_t tiles = 0;  // written
    GeoBox box;         // every written pixel within
};

// A tile's bytes (PNG, WebP or JPEG), as made: zoom, column, row (from the top).
using TileOut = std::function<void(int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &png)>;
// How many of the maximum zoom's tiles are done, of how many.
using TileProgress = std::function<void(int64_t done, int64_t total)>;

// Each chart is drawn at the zooms from `min_zoom` to its top_zoom (at most `max_zoom`): a
// pixel at a chart's top zoom comes from the chart of the largest scale whose top zoom it
// is; below it from the 2 x 2 pixels below, composited with the charts whose top zoom that
// is: those of a larger scale than every chart drawn deeper there over it, the others under.
// `threads`: the workers, as the program settled them (1 or fewer: all on the calling thread).
// `encoding`: the tiles' format and size (512: each tile's pixels those of the zoom above).
PyramidSummary make_pyramid(std::vector<TileChart> &charts, int min_zoom, int max_zoom, int threads, const TileOut &out,
                            const TileProgress &progress, const std::function<void(const std::string &)> &warn,
                            const TileEncoding &encoding = {});
