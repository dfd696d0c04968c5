/*
 * Stores map tiles in one of three kinds of output, chosen by OUT's name: an SQLite MBTiles file,
 * a PMTiles archive or a folder with a viewer page. open_tile_store prepares the store, store_tile
 * takes each tile, and finish_tile_store adds the metadata and puts the result in place; a folder
 * of several tile sets needs a set_tile_set call before each set's tiles. MBTiles files and
 * folders grow in the aside output until commit_aside, while PMTiles calls are passed on to their
 * own writer. The text helpers build the metadata and the page's settings from the same summary,
 * so the outputs agree.
 */
#include "tiles/output.h"

#include "common/cli.h"
#include "platform/outputs.h"
#include "platform/platform.h"
#include "tiles/grid.h"
#include "tiles/pmtiles.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

// The viewer's files, carried in the program (made at build time from web/ and Leaflet).
extern const unsigned char kViewerPage[];
extern const size_t kViewerPage_size;
extern const unsigned char kLandJs[];
extern const size_t kLandJs_size;
extern const unsigned char kLeafletJs[];
extern const size_t kLeafletJs_size;
extern const unsigned char kLeafletCss[];
extern const size_t kLeafletCss_size;

// OUT is made aside (platform/outputs.h): a temporary file or folder beside it, renamed over
// it by finish_tile_store; closing an unfinished store removes it.
struct TileStore {
    std::string path;  // OUT
    bool mbtiles = false;
    AsideOutput aside;
    // MBTiles
    sqlite3 *db = nullptr;
    // Prepared once by open_mbtiles and run again for each tile; it must be finalized before the
    // database can be closed.
    sqlite3_stmt *insert = nullptr;
    // a folder
    std::set<std::string> folders;  // made already
    // Put in front of the zoom folder by store_tile, so it ends in a slash when it is set.
    std::string tile_set;           // a folder's TAG/, or empty
    // PMTiles
    PmtilesWriterPtr pmtiles;
    TileEncoding encoding;  // the tiles' format and size
};

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes from 0x80 up are where char is signed.
std::string lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// A failed write names OUT with the system's reason, as the other programs' do: SQLite's
// codes made errno values where they are the disk's.
[[noreturn]] void fail_sqlite(const TileStore &s) {
    // The mask cuts an extended result code to its primary one, which the switch tests. Without a
    // handle SQLite could not even allocate one, so that counts as out of memory and never reaches
    // the default case, which reads s.db.
    const int code = s.db != nullptr ? sqlite3_errcode(s.db) & 0xFF : SQLITE_NOMEM;
    int system = 0;  // the failed call's errno, as the file keeps it, else as SQLite saw it last
    if (s.db != nullptr &&
        (sqlite3_file_control(s.db, "main", SQLITE_FCNTL_LAST_ERRNO, &system) != SQLITE_OK || system == 0)) {
        system = sqlite3_system_errno(s.db);
    }
    switch (code) {
        case SQLITE_FULL:
            // With no errno to be had from either source, the nearest value for SQLite's code
            // stands in, here and in the cases below, so that fail_errno has a reason to print.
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
            fail(s.path + ": " + sqlite3_errmsg(s.db) + "\n");
    }
    fail_errno(s.path);
}

void exec(TileStore &s, const char *sql) {
    // sqlite3_exec runs the statements in the string one after another and stops at the first that
    // fails.
    if (sqlite3_exec(s.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail_sqlite(s);
    }
}

// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        // Compared as unsigned, since a UTF-8 byte held in a signed char is negative and would
        // pass for a control byte below.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else if (c == '<') {
            out += "\\u003c";  // the page's script cannot be ended by a name
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// JSON text carried in the page's script: no "</script>" can end it early.
std::string page_json(const std::string &json) {
    // In valid JSON a '<' stands only inside a string, where the escape means the same character,
    // and a raw line break stands only between tokens, where it can be dropped. The text is JSON
    // already, so it must not go through json_text, which would quote it whole.
    std::string out;
    for (const char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else if (c != '\n') {
            out += c;
        }
    }
    return out;
}

std::string html_text(const std::string &text) {
    // Each input character is looked at once, so the '&' of an entity added here is not escaped
    // again.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// A tile size other than 256 named as the JSON's "tilesize" (MapLibre's sources read it).
std::string tile_size_json(const TileEncoding &encoding) {
    // The text brings its own leading comma, so it can follow any field: 512 gives ', "tilesize":
    // 512', and 256 adds nothing.
    return encoding.size == kTileSize ? "" : ", \"tilesize\": " + std::to_string(encoding.size);
}

std::string bounds_text(const PyramidSummary &s) {
    // West, south, east, north without brackets: the JSON callers add them, and the MBTiles
    // metadata takes the bare text.
    return number(s.box.west) + "," + number(s.box.south) + "," + number(s.box.east) + "," + number(s.box.north);
}

std::string center_text(const PyramidSummary &s, const TileMetadata &meta) {
    // Longitude, latitude and then a zoom; the lowest zoom is given, so a reader that follows it
    // opens on the widest view.
    return number(meta.center.lon) + "," + number(meta.center.lat) + "," + std::to_string(s.min_zoom);
}

// The tile sets' tags as a JSON array.
std::string palettes_json(const TileMetadata &meta) {
    std::string json = "[";
    for (const std::string &tag : meta.palettes) {
        // A size above 1 means that a tag already follows the opening bracket, so a comma is due.
        json += (json.size() > 1 ? ", " : "") + json_text(tag);
    }
    return json + "]";
}

// The page's settings: what web/index.html reads.
std::string page_settings(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    // The result is put into the page as it stands, so every free text in it passes through
    // json_text or page_json. An empty chart index becomes a bare null, which keeps the object
    // well formed.
    return "{\"name\": " + json_text(meta.name) + ", \"bounds\": [" + bounds_text(summary) +
           "], \"minzoom\": " + std::to_string(summary.min_zoom) +
           ", \"maxzoom\": " + std::to_string(summary.max_zoom) + ", \"attribution\": " + json_text(meta.attribution) +
           ", \"extension\": \"" + tile_format_extension(encoding.format) + "\"" + tile_size_json(encoding) +
           ", \"palettes\": " + palettes_json(meta) +
           ", \"charts\": " + (meta.charts.empty() ? std::string("null") : page_json(meta.charts)) + "}";
}

// A file of a folder of tiles: written directly, the folder being a temporary itself.
void write_file(const TileStore &s, const std::string &name, const void *data, size_t size) {
    const bsb_platform::WriteInProgress writing;
    Output out = open_output((s.aside.temporary + "/" + name).c_str(), OutputWay::kDirect, s.path);
    write_output(out, data, size);
    finish_output(out);
}

void open_mbtiles(TileStore &s) {
    const bsb_platform::PathKind kind = bsb_platform::path_kind(s.path.c_str());
    if (kind == bsb_platform::PathKind::kEmptyDirectory || kind == bsb_platform::PathKind::kDirectory) {
        // No call has failed here, so errno is set by hand for fail_errno to report.
        errno = EISDIR;  // told now, not when the tiles are made
        fail_errno(s.path);
    }
    // SQLite opens the empty file made beside OUT, with OUT's mode or a new file's.
    File(create_aside_file(s.path.c_str(), s.path, s.aside)).reset();
    // Opened without SQLITE_OPEN_CREATE, so the file must be there already; an empty file is a
    // valid empty database. A failed open can still leave a handle in s.db, which carries the
    // error for fail_sqlite and is closed by TileStoreClose.
    if (sqlite3_open_v2(s.aside.temporary.c_str(), &s.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail_sqlite(s);
    }
    exec(s,
         // no journal from the first write on: a stop leaves no file beside the temporary
         "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA application_id = 0x4d504258;"
         "CREATE TABLE metadata (name TEXT, value TEXT);"
         "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
         "BEGIN");
    if (sqlite3_prepare_v2(s.db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &s.insert, nullptr) != SQLITE_OK) {
        fail_sqlite(s);
    }
}

// A new or empty folder: the tiles go into a temporary folder beside it.
void open_folder(TileStore &s) {
    // The calls to fail do not return, so the last two cases need no break.
    switch (bsb_platform::path_kind(s.path.c_str())) {
        case bsb_platform::PathKind::kMissing:
        case bsb_platform::PathKind::kEmptyDirectory:
            make_aside_folder(s.path, s.aside);
            break;
        case bsb_platform::PathKind::kDirectory:
            fail(s.path + ": the folder is not empty; the tiles go into a new or empty one\n");
        case bsb_platform::PathKind::kOther:
            fail(s.path + ": is not a folder; the tiles go into a new or empty one, or an .mbtiles file\n");
    }
}

void make_folder(TileStore &s, const std::string &folder) {
    // The insert succeeds only for a name not seen before, so each folder is made once however
    // many tiles go into it. A parent has to be asked for before its children, as store_tile does
    // with zoom and then column.
    if (s.folders.insert(folder).second) {
        const bsb_platform::WriteInProgress writing;
        if (!bsb_platform::make_directory((s.aside.temporary + "/" + folder).c_str())) {
            fail_errno(s.path);
        }
    }
}

}  // namespace

void TileStoreClose::operator()(TileStore *store) const {
    // The statement goes first: sqlite3_close refuses a connection that still has one and would
    // leave it open. finish_tile_store sets both pointers to null once it has released them, so
    // nothing is released twice here.
    if (store->insert != nullptr) {
        sqlite3_finalize(store->insert);
    }
    if (store->db != nullptr) {
        sqlite3_close(store->db);
    }
    // An unfinished OUT's temporary goes with the store: OUT stays as it was.
    delete store;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

bool is_mbtiles_name(const std::string &path) {
    const std::string name = lower(path);
    // The length test guards the subtraction: for a name of five characters, size() - 8 would wrap
    // round and compare would throw. Case does not matter, so "Chart.MBTiles" matches.
    return name.size() >= 8 && name.compare(name.size() - 8, 8, ".mbtiles") == 0;
}

bool is_pmtiles_name(const std::string &path) {
    const std::string name = lower(path);
    return name.size() >= 8 && name.compare(name.size() - 8, 8, ".pmtiles") == 0;
}

TileStorePtr open_tile_store(const std::string &path, const TileEncoding &encoding) {
    // Owned before anything is opened, so an exception on the way out still runs TileStoreClose on
    // whatever was set up by then.
    TileStorePtr store(new TileStore);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    store->path = path;
    store->encoding = encoding;
    // The name alone decides the kind of output; one with neither ending is taken as a folder.
    store->mbtiles = is_mbtiles_name(path);
    if (store->mbtiles) {
        open_mbtiles(*store);
    } else if (is_pmtiles_name(path)) {
        store->pmtiles = open_pmtiles(path);
    } else {
        open_folder(*store);
    }
    return store;
}

void store_tile(TileStore &s, int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &png) {
    // Asked before each tile, so a stop takes effect between tiles and not within one; the
    // exception leaves the store unfinished.
    if (bsb_platform::stop_requested()) {
        throw Stopped{};
    }
    if (s.pmtiles != nullptr) {
        add_pmtiles_tile(*s.pmtiles, zoom, x, y, png);
        return;
    }
    if (s.mbtiles) {
        // At zoom 3 there are 8 rows, so y = 2 from the top becomes row 8 - 1 - 2 = 5.
        const int64_t row = (int64_t{1} << zoom) - 1 - y;  // MBTiles counts rows from the bottom
        // A statement that has been stepped must be reset before it takes new values; the first
        // time round this does nothing.
        sqlite3_reset(s.insert);
        sqlite3_bind_int(s.insert, 1, zoom);
        sqlite3_bind_int64(s.insert, 2, x);
        sqlite3_bind_int64(s.insert, 3, row);
        // SQLITE_STATIC makes SQLite read the caller's bytes without copying them. That holds
        // because the step below runs before this call returns, and the next tile binds anew
        // before its own step.
        sqlite3_bind_blob64(s.insert, 4, png.data(), png.size(), SQLITE_STATIC);
        // The table has no key yet, so a tile given twice is accepted here and fails only when
        // finish_tile_store builds the unique index.
        if (sqlite3_step(s.insert) != SQLITE_DONE) {
            fail_sqlite(s);
        }
        return;
    }
    // With the tile set "RGB/", zoom 5, x 9 and y 12 the tile lands in RGB/5/9/12 plus the
    // format's extension; y is kept as counted from the top, unlike the MBTiles row.
    const std::string zoom_folder = s.tile_set + std::to_string(zoom);
    const std::string column_folder = zoom_folder + "/" + std::to_string(x);
    make_folder(s, zoom_folder);
    make_folder(s, column_folder);
    write_file(s, column_folder + "/" + std::to_string(y) + "." + tile_format_extension(s.encoding.format), png.data(),
               png.size());
}

void set_tile_set(TileStore &s, const std::string &tag) {
    // MBTiles and PMTiles stores ignore the tag. In a folder it holds for all later tiles until
    // the next call, and the tag's folder is made first because the zoom folders go inside it.
    if (!s.mbtiles && s.pmtiles == nullptr) {
        make_folder(s, tag);
        s.tile_set = tag + "/";
    }
}

namespace {

// Where a folder's first tile set lies.
std::string tile_path(const TileMetadata &meta, const std::string &extension) {
    // This fits the tiles on disk only if the caller uses set_tile_set exactly when there is more
    // than one palette; a single set lies directly in the folder.
    return (meta.palettes.size() > 1 ? meta.palettes[0] + "/" : std::string()) + "{z}/{x}/{y}." + extension;
}

}  // namespace

std::string tile_json(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    const std::string extension = tile_format_extension(encoding.format);
    std::string json = "{\"tilejson\": \"3.0.0\", \"name\": " + json_text(meta.name) +
                       ", \"description\": " + json_text(meta.description) + ", \"version\": \"1.0.0\"" +
                       ", \"scheme\": \"xyz\", \"tiles\": [\"" + tile_path(meta, extension) + "\"], \"format\": \"" +
                       extension + "\"" + tile_size_json(encoding) +
                       ", \"type\": \"overlay\", \"minzoom\": " + std::to_string(summary.min_zoom) +
                       ", \"maxzoom\": " + std::to_string(summary.max_zoom) + ", \"bounds\": [" + bounds_text(summary) +
                       "], \"center\": [" + center_text(summary, meta) + "]";
    // Left out when empty, here and in the other metadata, so that a reader does not find a blank
    // attribution.
    if (!meta.attribution.empty()) {
        json += ", \"attribution\": " + json_text(meta.attribution);
    }
    return json + "}\n";
}

std::string viewer_page(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    // Built with its length, since the embedded bytes are not taken to end in a zero.
    std::string page(reinterpret_cast<const char *>(kViewerPage), kViewerPage_size);
    const std::string settings = page_settings(summary, meta, encoding);
    // Each text is escaped for the place it goes to: the title as HTML, the settings as JSON
    // inside a script.
    for (const auto &[mark, text] : {std::pair<std::string, std::string>{"@TITLE@", html_text(meta.name)},
                                     std::pair<std::string, std::string>{"@SETTINGS@", settings}}) {
        const size_t at = page.find(mark);
        // Only the first occurrence of a mark is replaced, and a page without the mark is left as
        // it is.
        if (at != std::string::npos) {
            page.replace(at, mark.size(), text);
        }
    }
    return page;
}

// The PMTiles archive's metadata: the fields of the MBTiles metadata, typed as TileJSON's.
std::string pmtiles_metadata(const PyramidSummary &summary, const TileMetadata &meta, const TileEncoding &encoding) {
    // The chart index is added at the end as a JSON object rather than a quoted string; without
    // one the field is left out, as an empty value would break the JSON.
    std::string json = "{\"name\": " + json_text(meta.name) + ", \"description\": " + json_text(meta.description);
    if (!meta.attribution.empty()) {
        json += ", \"attribution\": " + json_text(meta.attribution);
    }
    return json + ", \"version\": \"1\", \"type\": \"overlay\", \"format\": \"" +
           tile_format_extension(encoding.format) + "\"" + tile_size_json(encoding) +
           ", \"minzoom\": " + std::to_string(summary.min_zoom) + ", \"maxzoom\": " + std::to_string(summary.max_zoom) +
           ", \"bounds\": [" + bounds_text(summary) + "], \"center\": [" + center_text(summary, meta) + "]" +
           (meta.charts.empty() ? std::string() : ", \"charts\": " + meta.charts) + "}\n";
}

void finish_tile_store(TileStore &s, const PyramidSummary &summary, const TileMetadata &meta) {
    // A PMTiles store has no database or aside output of its own to finish, so it returns before
    // both of those paths.
    if (s.pmtiles != nullptr) {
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
        p.metadata_json = pmtiles_metadata(summary, meta, s.encoding);
        p.tile_type = pmtiles_tile_type(s.encoding.format);
        finish_pmtiles(*s.pmtiles, p);
        return;
    }
    if (!s.mbtiles) {
        const std::string json = tile_json(summary, meta, s.encoding);
        write_file(s, "metadata.json", json.data(), json.size());
        const std::string page = viewer_page(summary, meta, s.encoding);
        write_file(s, "index.html", page.data(), page.size());
        write_file(s, "land.js", kLandJs, kLandJs_size);
        write_file(s, "charts.geojson", meta.charts.data(), meta.charts.size());
        write_file(s, "leaflet.js", kLeafletJs, kLeafletJs_size);
        write_file(s, "leaflet.css", kLeafletCss, kLeafletCss_size);
        // Comes after the last file, because this puts the temporary folder in OUT's place; a
        // failure earlier leaves OUT untouched.
        commit_aside(s.aside, s.path);
        return;
    }
    sqlite3_stmt *put = nullptr;
    if (sqlite3_prepare_v2(s.db, "INSERT INTO metadata VALUES (?, ?)", -1, &put, nullptr) != SQLITE_OK) {
        fail_sqlite(s);
    }
    std::vector<std::pair<std::string, std::string>> fields = {{"name", meta.name},
                                                               {"format", tile_format_extension(s.encoding.format)},
                                                               {"bounds", bounds_text(summary)},
                                                               {"center", center_text(summary, meta)},
                                                               {"minzoom", std::to_string(summary.min_zoom)},
                                                               {"maxzoom", std::to_string(summary.max_zoom)},
                                                               {"type", "overlay"},
                                                               {"version", "1"},
                                                               {"description", meta.description},
                                                               {"charts", meta.charts}};
    if (!meta.attribution.empty()) {
        fields.emplace_back("attribution", meta.attribution);
    }
    for (const auto &[name, value] : fields) {
        sqlite3_reset(put);
        // SQLITE_TRANSIENT has SQLite copy the text while binding, and -1 makes it read up to the
        // terminating zero.
        sqlite3_bind_text(put, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(put) != SQLITE_DONE) {
            // This statement is known only to this function, so it is finalized before failing;
            // TileStoreClose could not close the database with it still open.
            sqlite3_finalize(put);
            fail_sqlite(s);
        }
    }
    sqlite3_finalize(put);
    // Building the index once after all the inserts is cheaper than updating it for each tile, and
    // UNIQUE makes a repeated tile an error. COMMIT ends the transaction begun in open_mbtiles.
    exec(s, "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row); COMMIT");
    // Finalized so that the close below can succeed, and set to null so that TileStoreClose does
    // not finalize it again.
    sqlite3_finalize(s.insert);
    s.insert = nullptr;
    // The close is checked before OUT is replaced. On failure s.db is still set, so fail_sqlite
    // can read the reason from it.
    if (sqlite3_close(s.db) != SQLITE_OK) {
        fail_sqlite(s);
    }
    s.db = nullptr;
    // Last of all, once SQLite has let go of the file, the finished temporary takes OUT's place.
    commit_aside(s.aside, s.path);
}
