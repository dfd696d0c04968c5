// The kinds of tile store (tiles/store.h), each in its own file, listed in stores.cpp.
#pragma once

#include "tiles/store.h"

#include <memory>
#include <string>

struct TileStoreKind {
    // A file's: OUT's name ends in it, in any case, and the file holds one tile set. Null: a
    // folder, which takes every name no file kind takes and holds every tile set.
    const char *extension;
    // Opens OUT, or fails naming it.
    std::unique_ptr<TileStore> (*open)(const std::string &path, const TileEncoding &encoding);
};

TileStoreKind mbtiles_store_kind();
TileStoreKind pmtiles_store_kind();
TileStoreKind folder_store_kind();
