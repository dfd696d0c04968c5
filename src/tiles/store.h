// Where the tiles go: a family of stores behind one interface, one file a kind, the kind
// chosen in stores.cpp by OUT's name: an MBTiles file (mbtiles_store.cpp), a PMTiles archive
// (pmtiles_store.cpp), or a folder of {z}/{x}/{y}.png with its TileJSON and viewer page
// (folder_store.cpp). Each is made aside, under a temporary name beside OUT, and put in place
// when finished; a store closed before then removes its temporary and leaves OUT as it was.
#pragma once

#include "tiles/output.h"
#include "tiles/pyramid.h"
#include "tiles/tile_encode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TileStore {
  public:
    TileStore() = default;
    TileStore(const TileStore &) = delete;
    TileStore &operator=(const TileStore &) = delete;
    virtual ~TileStore() = default;

    // The tiles from now on are tile set TAG's, in a store that holds several (a folder's
    // TAG/{z}/{x}/{y}.png); a store of one tile set ignores it.
    virtual void start_tile_set(const std::string & /*tag*/) {}
    // One tile's bytes: zoom, column, row from the top.
    virtual void add(int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) = 0;
    // Writes the metadata (and a folder's viewer) and puts OUT in place.
    virtual void finish(const PyramidSummary &summary, const TileMetadata &meta) = 0;
};

// The stores of one run: OUT's, and where OUT is a file of one tile set, a file beside it for
// each palette after the first (OUT-TAG.mbtiles beside OUT.mbtiles).
struct TileStores {
    std::vector<std::unique_ptr<TileStore>> stores;
    std::vector<std::string> palettes;
};

// Whether the last path of a command line may be where the tiles go rather than a chart: a
// name a file kind takes, or a new path or a folder.
bool may_name_tile_output(const std::string &path);

// Opens every palette's store before a tile is made: a Failure names the first that cannot
// be. `encoding`: the tiles' format (a folder's file names, the metadata's format, the
// PMTiles tile type) and size (the viewer's).
TileStores open_tile_stores(const std::string &out, const std::vector<std::string> &palettes,
                            const TileEncoding &encoding = {});

// Where palette P's tiles go, its tile set started in a store that holds them all; a stop
// asked for ends the run at the next tile (Stopped).
TileOut palette_tile_out(TileStores &stores, size_t palette);

// Finishes every store, in order.
void finish_tile_stores(TileStores &stores, const PyramidSummary &summary, const TileMetadata &meta);
