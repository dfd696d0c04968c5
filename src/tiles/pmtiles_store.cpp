// A PMTiles archive (tiles/pmtiles.h): its header's zooms, box and centre, and the metadata
// JSON, from the pyramid's summary.
#include "tiles/pmtiles.h"
#include "tiles/store_kinds.h"

namespace {

// Adapts the PMTiles writer to the store interface: tiles pass straight through, and the archive
// is made in finish.
class PmtilesStore final : public TileStore {
  public:
    PmtilesStore(PmtilesWriterPtr writer, const TileEncoding &encoding)
        : writer_(std::move(writer)), encoding_(encoding) {}

    void add(int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) override {
        add_pmtiles_tile(*writer_, zoom, x, y, bytes);
    }

    // Call once, after the last add: the writer closes with the archive. The centre's zoom is the
    // least zoom, the same as center_text puts in the metadata, so header and JSON agree.
    void finish(const PyramidSummary &summary, const TileMetadata &meta) override {
        PmtilesSummary p;
        p.min_zoom = summary.min_zoom;
        p.max_zoom = summary.max_zoom;
        p.west = summary.box.west;
        p.south = summary.box.south;
        p.east = summary.box.east;
        p.north = summary.box.north;
        p.center_zoom = summary.min_zoom;
        p.center_lon = meta.center.lon;
        p.center_lat = meta.center.lat;
        p.metadata_json = pmtiles_metadata(summary, meta, encoding_);
        p.tile_type = pmtiles_tile_type(encoding_.format);
        finish_pmtiles(*writer_, p);
    }

  private:
    // Owned here: destroying the store before finish closes the writer and leaves the output file
    // as it was.
    PmtilesWriterPtr writer_;
    TileEncoding encoding_;
};

// The encoding is kept from opening on, as finish needs it for the metadata and the tile type.
std::unique_ptr<TileStore> open_pmtiles_store(const std::string &path, const TileEncoding &encoding) {
    return std::make_unique<PmtilesStore>(open_pmtiles(path), encoding);
}

}  // namespace

TileStoreKind pmtiles_store_kind() { return {".pmtiles", open_pmtiles_store}; }
