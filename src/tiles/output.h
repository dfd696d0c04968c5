// What the tiles say of themselves, in each store's form (tiles/store.h): a folder's TileJSON
// and viewer page, an MBTiles file's metadata rows, a PMTiles archive's metadata JSON.
#pragma once

#include "common/geo.h"
#include "tiles/pyramid.h"
#include "tiles/tile_encode.h"

#include <string>
#include <utility>
#include <vector>

struct TileMetadata {
    std::string name;
    std::string description;            // each chart's NU= and NA=
    std::string attribution;            // empty: none
    std::string charts;                 // the chart index, charts.geojson's text
    std::vector<std::string> palettes;  // the tile sets' tags; one or none: {z}/{x}/{y}.png
    LatLon center;                      // on a chart drawn at the least zoom
};

// The viewer page for a folder of tiles with these bounds and zooms.
std::string viewer_page(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding = {});

// TileJSON 3.0.0 of the tiles.
std::string tile_json(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding = {});

// An MBTiles file's metadata table: name and value, in the order written.
std::vector<std::pair<std::string, std::string>> mbtiles_metadata(const PyramidSummary &summary,
                                                                  const TileMetadata &meta,
                                                                  const TileEncoding &encoding = {});

// A PMTiles archive's metadata: the fields of the MBTiles metadata, typed as TileJSON's.
std::string pmtiles_metadata(const PyramidSummary &summary, const TileMetadata &meta,
                             const TileEncoding &encoding = {});
