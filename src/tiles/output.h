// Where the tiles go: one MBTiles 1.3 file (SQLite: its metadata and tiles tables, rows
// counted from the bottom), one PMTiles archive (tiles/pmtiles.h), or a folder of
// {z}/{x}/{y}.png (.webp, .jpg) with a TileJSON metadata.json and index.html, a viewer that opens from the
// folder with no network.
#pragma once

#include "common/geo.h"
#include "tiles/pyramid.h"
#include "tiles/tile_encode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TileMetadata {
    std::string name;
    std::string description;            // each chart's NU= and NA=
    std::string attribution;            // empty: none
    std::string charts;                 // the chart index, charts.geojson's text
    std::vector<std::string> palettes;  // the tile sets' tags; one or none: {z}/{x}/{y}.png
    LatLon center;                      // on a chart drawn at the least zoom
};

// Whether OUT names an MBTiles file: it ends in .mbtiles, in any case.
bool is_mbtiles_name(const std::string &path);

// Whether OUT names a PMTiles archive: it ends in .pmtiles, in any case.
bool is_pmtiles_name(const std::string &path);

struct TileStore;
struct TileStoreClose {
    void operator()(TileStore *store) const;
};
using TileStorePtr = std::unique_ptr<TileStore, TileStoreClose>;

// Opens OUT for the tiles under a temporary name beside it: an MBTiles file, or a folder
// where OUT is new or an empty folder (a Failure else). Closing the store before it is
// finished removes the temporary; OUT stays as it was.
// `encoding`: the tiles' format (the folder's file names, the metadata's format and the
// PMTiles tile type) and size (the viewer's).
TileStorePtr open_tile_store(const std::string &path, const TileEncoding &encoding = {});

// A folder's tiles from now on go to TAG/{z}/{x}/{y}.png: one tile set a palette.
void set_tile_set(TileStore &store, const std::string &tag);

void store_tile(TileStore &store, int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &png);

// Writes the metadata (and for a folder the viewer) and makes OUT whole: the MBTiles file
// committed, and the file or folder renamed over OUT.
void finish_tile_store(TileStore &store, const PyramidSummary &summary, const TileMetadata &meta);

// The viewer page for a folder of tiles with these bounds and zooms.
std::string viewer_page(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding = {});

// TileJSON 3.0.0 of the tiles.
std::string tile_json(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding = {});
