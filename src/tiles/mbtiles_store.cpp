// An MBTiles 1.3 file: SQLite, its metadata and tiles tables, rows counted from the bottom.
// SQLite writes the temporary file made beside OUT, with no journal, in one transaction.
#include "common/aside.h"
#include "common/cli.h"
#include "platform/platform.h"
#include "tiles/store_kinds.h"

#include <sqlite3.h>

#include <cerrno>
#include <utility>

namespace {

// A failed write names OUT with the system's reason, as the other programs' do: SQLite's
// codes made errno values where they are the disk's.
[[noreturn]] void fail_sqlite(const std::string &path, sqlite3 *db) {
    const int code = db != nullptr ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
    int system = 0;  // the failed call's errno, as the file keeps it, else as SQLite saw it last
    if (db != nullptr &&
        (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &system) != SQLITE_OK || system == 0)) {
        system = sqlite3_system_errno(db);
    }
    switch (code) {
        case SQLITE_FULL:
            errno = system != 0 ? system : ENOSPC;
            break;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            errno = system != 0 ? system : EIO;
            break;
        case SQLITE_PERM:
        case SQLITE_READONLY:
            errno = system != 0 ? system : EACCES;
            break;
        case SQLITE_NOMEM:
            errno = ENOMEM;
            break;
        default:
            fail(path + ": " + sqlite3_errmsg(db) + "\n");
    }
    fail_errno(path);
}

class MbtilesStore final : public TileStore {
  public:
    MbtilesStore(std::string path, const TileEncoding &encoding) : path_(std::move(path)), encoding_(encoding) {}
    MbtilesStore(const MbtilesStore &) = delete;
    MbtilesStore &operator=(const MbtilesStore &) = delete;
    // An unfinished OUT's temporary goes with the store (aside_): OUT stays as it was.
    ~MbtilesStore() override {
        if (insert_ != nullptr) {
            sqlite3_finalize(insert_);
        }
        if (db_ != nullptr) {
            sqlite3_close(db_);
        }
    }

    void open();
    void add(int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) override;
    void finish(const PyramidSummary &summary, const TileMetadata &meta) override;

  private:
    [[noreturn]] void sqlite_failed() const { fail_sqlite(path_, db_); }
    void exec(const char *sql) const {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite_failed();
        }
    }
    void put_metadata(const std::vector<std::pair<std::string, std::string>> &fields);

    std::string path_;  // OUT
    TileEncoding encoding_;
    AsideOutput aside_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};

void MbtilesStore::open() {
    const bsb_platform::PathKind kind = bsb_platform::path_kind(path_.c_str());
    if (kind == bsb_platform::PathKind::kEmptyDirectory || kind == bsb_platform::PathKind::kDirectory) {
        errno = EISDIR;  // told now, not when the tiles are made
        fail_errno(path_);
    }
    // SQLite opens the empty file made beside OUT, with OUT's mode or a new file's.
    File(create_aside_file(path_.c_str(), path_, aside_)).reset();
    if (sqlite3_open_v2(aside_.temporary.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite_failed();
    }
    exec(
        // no journal from the first write on: a stop leaves no file beside the temporary
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA application_id = 0x4d504258;"
        "CREATE TABLE metadata (name TEXT, value TEXT);"
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
        "BEGIN");
    if (sqlite3_prepare_v2(db_, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert_, nullptr) != SQLITE_OK) {
        sqlite_failed();
    }
}

void MbtilesStore::add(int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) {
    const int64_t row = (int64_t{1} << zoom) - 1 - y;  // MBTiles counts rows from the bottom
    sqlite3_reset(insert_);
    sqlite3_bind_int(insert_, 1, zoom);
    sqlite3_bind_int64(insert_, 2, x);
    sqlite3_bind_int64(insert_, 3, row);
    sqlite3_bind_blob64(insert_, 4, bytes.data(), bytes.size(), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) {
        sqlite_failed();
    }
}

void MbtilesStore::put_metadata(const std::vector<std::pair<std::string, std::string>> &fields) {
    sqlite3_stmt *put = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO metadata VALUES (?, ?)", -1, &put, nullptr) != SQLITE_OK) {
        sqlite_failed();
    }
    for (const auto &[name, value] : fields) {
        sqlite3_reset(put);
        sqlite3_bind_text(put, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(put) != SQLITE_DONE) {
            sqlite3_finalize(put);
            sqlite_failed();
        }
    }
    sqlite3_finalize(put);
}

void MbtilesStore::finish(const PyramidSummary &summary, const TileMetadata &meta) {
    put_metadata(mbtiles_metadata(summary, meta, encoding_));
    exec("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row); COMMIT");
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (sqlite3_close(db_) != SQLITE_OK) {
        sqlite_failed();
    }
    db_ = nullptr;
    commit_aside(aside_, path_);
}

std::unique_ptr<TileStore> open_mbtiles_store(const std::string &path, const TileEncoding &encoding) {
    auto store = std::make_unique<MbtilesStore>(path, encoding);
    store->open();
    return store;
}

}  // namespace

TileStoreKind mbtiles_store_kind() { return {".mbtiles", open_mbtiles_store}; }
