// The tile stores' family: the kinds, and which one OUT's name asks for.
#include "common/cli.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "tiles/store.h"
#include "tiles/store_kinds.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace {

// kind_of walks this table from the front and hands out references into it, so the entries have to
// last as long as the program.
const TileStoreKind kKinds[] = {
    mbtiles_store_kind(), pmtiles_store_kind(),
    folder_store_kind(),  // last: it takes every other name
};

// Compares the tail byte by byte. The length test comes first because the index path.size() - n +
// i would wrap round for a name shorter than the ending.
bool ends_with_any_case(const std::string &path, const char *end) {
    const size_t n = std::strlen(end);
    if (path.size() < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(end[i]))) {
            return false;
        }
    }
    return true;
}

// Cannot fail: a name no extension matches gets the last entry, whose extension is null. Callers
// test for that null to tell a folder from a file.
const TileStoreKind &kind_of(const std::string &path) {
    for (const TileStoreKind &kind : kKinds) {
        if (kind.extension != nullptr && ends_with_any_case(path, kind.extension)) {
            return kind;
        }
    }
    return kKinds[std::size(kKinds) - 1];
}

// OUT-TAG.ext beside OUT.ext, the extension as OUT spells it.
std::string tile_set_path(const std::string &out, const TileStoreKind &kind, const std::string &tag) {
    // Needs a file kind whose extension `out` is known to end in, or the subtraction wraps. With
    // the extension ".mbtiles", "harbour.MBTiles" and tag DSK: 15 - 8 = 7, giving
    // "harbour-DSK.MBTiles".
    const size_t base = out.size() - std::strlen(kind.extension);
    return out.substr(0, base) + "-" + tag + out.substr(base);
}

}  // namespace

bool may_name_tile_output(const std::string &path) {
    return kind_of(path).extension != nullptr ||
           bsb_platform::path_kind(path.c_str()) != bsb_platform::PathKind::kOther;
}

TileStores open_tile_stores(const std::string &out, const std::vector<std::string> &palettes,
                            const TileEncoding &encoding) {
    const TileStoreKind &kind = kind_of(out);
    TileStores s;
    s.palettes = palettes;
    s.stores.push_back(kind.open(out, encoding));
    if (kind.extension != nullptr) {
        // Starts at 1 because the first palette has OUT itself. The pushes keep stores[p] in step
        // with palettes[p], which palette_tile_out indexes by.
        for (size_t p = 1; p < palettes.size(); ++p) {
            s.stores.push_back(kind.open(tile_set_path(out, kind, palettes[p]), encoding));
        }
    }
    return s;
}

TileOut palette_tile_out(TileStores &s, size_t palette) {
    // The function returned keeps a reference to this store, so `s` must outlive it. With a single
    // store for several palettes, the tile set is switched here and not at each tile: finish one
    // palette's tiles before asking for the next palette's function.
    TileStore &store = *s.stores[s.stores.size() == 1 ? 0 : palette];
    if (s.stores.size() == 1 && s.palettes.size() > 1) {
        store.start_tile_set(s.palettes[palette]);
    }
    return [&store](int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) {
        if (bsb_platform::stop_requested()) {
            throw Stopped{};
        }
        store.add(zoom, x, y, bytes);
    };
}

void finish_tile_stores(TileStores &s, const PyramidSummary &summary, const TileMetadata &meta) {
    for (const std::unique_ptr<TileStore> &store : s.stores) {
        store->finish(summary, meta);
    }
}
