// A folder of {z}/{x}/{y}.png (.webp, .jpg), or TAG/{z}/{x}/{y}.png a tile set, with a
// TileJSON metadata.json, the chart index and index.html, a viewer that opens from the folder
// with no network. The tiles go into a temporary folder beside OUT, renamed over it when
// finished; OUT must be new or an empty folder.
#include "common/aside.h"
#include "common/cli.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "tiles/store_kinds.h"

#include <set>
#include <utility>

// The viewer's files, carried in the program (made at build time from web/ and Leaflet).
extern const unsigned char kLandJs[];
extern const size_t kLandJs_size;
extern const unsigned char kLeafletJs[];
extern const size_t kLeafletJs_size;
extern const unsigned char kLeafletCss[];
extern const size_t kLeafletCss_size;

namespace {

class FolderStore final : public TileStore {
  public:
    FolderStore(std::string path, const TileEncoding &encoding) : path_(std::move(path)), encoding_(encoding) {}

    void open();
    void start_tile_set(const std::string &tag) override {
        make_folder(tag);
        tile_set_ = tag + "/";
    }
    void add(int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) override;
    void finish(const PyramidSummary &summary, const TileMetadata &meta) override;

  private:
    void make_folder(const std::string &folder);
    void write_file(const std::string &name, const void *data, size_t size) const;

    std::string path_;  // OUT
    TileEncoding encoding_;
    AsideOutput aside_;
    std::set<std::string> folders_;  // made already
    std::string tile_set_;           // TAG/, or empty
};

// A new or empty folder: the tiles go into a temporary folder beside it.
void FolderStore::open() {
    switch (bsb_platform::path_kind(path_.c_str())) {
        case bsb_platform::PathKind::kMissing:
        case bsb_platform::PathKind::kEmptyDirectory:
            make_aside_folder(path_, aside_);
            break;
        case bsb_platform::PathKind::kDirectory:
            fail(path_ + ": the folder is not empty; the tiles go into a new or empty one\n");
        case bsb_platform::PathKind::kOther:
            fail(path_ + ": is not a folder; the tiles go into a new or empty one, or an .mbtiles file\n");
    }
}

void FolderStore::make_folder(const std::string &folder) {
    if (folders_.insert(folder).second) {
        const bsb_platform::WriteInProgress writing;
        if (!bsb_platform::make_directory((aside_.temporary + "/" + folder).c_str())) {
            fail_errno(path_);
        }
    }
}

// A file of the folder: written directly, the folder being a temporary itself.
void FolderStore::write_file(const std::string &name, const void *data, size_t size) const {
    const bsb_platform::WriteInProgress writing;
    Output out = open_output((aside_.temporary + "/" + name).c_str(), OutputWay::kDirect, path_);
    write_output(out, data, size);
    finish_output(out);
}

void FolderStore::add(int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) {
    const std::string zoom_folder = tile_set_ + std::to_string(zoom);
    const std::string column_folder = zoom_folder + "/" + std::to_string(x);
    make_folder(zoom_folder);
    make_folder(column_folder);
    write_file(column_folder + "/" + std::to_string(y) + "." + tile_format_extension(encoding_.format), bytes.data(),
               bytes.size());
}

void FolderStore::finish(const PyramidSummary &summary, const TileMetadata &meta) {
    const std::string json = tile_json(summary, meta, encoding_);
    write_file("metadata.json", json.data(), json.size());
    const std::string page = viewer_page(summary, meta, encoding_);
    write_file("index.html", page.data(), page.size());
    write_file("land.js", kLandJs, kLandJs_size);
    write_file("charts.geojson", meta.charts.data(), meta.charts.size());
    write_file("leaflet.js", kLeafletJs, kLeafletJs_size);
    write_file("leaflet.css", kLeafletCss, kLeafletCss_size);
    commit_aside(aside_, path_);
}

std::unique_ptr<TileStore> open_folder_store(const std::string &path, const TileEncoding &encoding) {
    auto store = std::make_unique<FolderStore>(path, encoding);
    store->open();
    return store;
}

}  // namespace

TileStoreKind folder_store_kind() { return {nullptr, open_folder_store}; }
