// A PMTiles (version 3) archive of the tiles: one file that a web map reads by HTTP range
// requests. A 127-byte header, the root directory (within the first 16 KiB), the metadata
// JSON, the leaf directories and the tile data, in that order. Tiles are numbered along the
// Hilbert curve of each zoom, lower zooms first; a tile whose bytes another has already is
// stored once, and the tile data is laid out in tile-number order (clustered).
//
// The tiles come in any order: their bytes are spooled to a temporary file beside OUT as
// they come, and only the directory entries (24 bytes a tile) are held in memory until the
// archive is written, whole, by finish_pmtiles. The archive's bytes depend only on the set
// of tiles, never on the order they came in.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The tile number of a tile (zoom z, column x, row y from the top): the tiles of zooms 0 to
// z - 1, (4^z - 1) / 3 of them, then the tile's place along zoom z's Hilbert curve.
uint64_t pmtiles_tile_id(int zoom, uint64_t x, uint64_t y);

// One directory entry. `run_length` n > 0: the tile of `tile_id` and the n - 1 after it have
// the bytes at `offset` (in the tile data); 0: the entry points to a leaf directory (at
// `offset` in the leaf directories), whose first tile is `tile_id`.
struct PmtilesEntry {
    uint64_t tile_id = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t run_length = 0;

    bool operator==(const PmtilesEntry &) const = default;
};

// An unsigned LEB128 number: 7 bits a byte, the low ones first, the high bit set on every
// byte but the last.
void append_varint(std::vector<uint8_t> &out, uint64_t value);

// A directory before compression: the entry count, then the tile numbers (each the
// difference from the one before), the run lengths, the lengths and the offsets (0 for one
// that follows the entry before it directly, else offset + 1), all as varints.
std::vector<uint8_t> directory_bytes(const std::vector<PmtilesEntry> &entries);

// gzip of the bytes, the same bytes on every host: a fixed level, no time and an "unknown"
// system in the gzip header.
std::vector<uint8_t> gzip_bytes(const std::vector<uint8_t> &bytes);

// The root directory and the leaf directories, compressed, for tile entries in tile-number
// order. The root alone when it fits beside the header in the first 16 KiB; else the entries
// go to leaves of equal counts (4096, more while the root would not fit), and the root points
// to them.
struct PmtilesDirectories {
    std::vector<uint8_t> root;
    std::vector<uint8_t> leaves;
};
PmtilesDirectories pmtiles_directories(const std::vector<PmtilesEntry> &entries);

constexpr size_t kPmtilesHeaderSize = 127;

struct PmtilesHeader {
    uint64_t root_offset = 0, root_length = 0;
    uint64_t metadata_offset = 0, metadata_length = 0;
    uint64_t leaves_offset = 0, leaves_length = 0;
    uint64_t data_offset = 0, data_length = 0;
    uint64_t addressed_tiles = 0;  // tiles, runs counted tile by tile
    uint64_t tile_entries = 0;     // entries that point to tile data
    uint64_t tile_contents = 0;    // distinct tiles stored
    bool clustered = true;
    uint8_t internal_compression = 2;  // gzip
    uint8_t tile_compression = 1;      // none: PNG is compressed already
    uint8_t tile_type = 2;             // PNG
    int min_zoom = 0, max_zoom = 0;
    double west = 0.0, south = 0.0, east = 0.0, north = 0.0;  // degrees
    int center_zoom = 0;
    double center_lon = 0.0, center_lat = 0.0;
};

// The header's 127 bytes, little-endian; positions in degrees as whole 10^-7 degrees.
std::array<uint8_t, kPmtilesHeaderSize> header_bytes(const PmtilesHeader &header);

// What finish_pmtiles writes besides the tiles: the header's zooms, box and centre, and the
// metadata JSON (as it is).
struct PmtilesSummary {
    int min_zoom = 0, max_zoom = 0;
    double west = 0.0, south = 0.0, east = 0.0, north = 0.0;
    int center_zoom = 0;
    double center_lon = 0.0, center_lat = 0.0;
    std::string metadata_json;
};

struct PmtilesWriter;
struct PmtilesWriterClose {
    void operator()(PmtilesWriter *writer) const;
};
using PmtilesWriterPtr = std::unique_ptr<PmtilesWriter, PmtilesWriterClose>;

// Opens OUT for the archive and the spool for the tiles' bytes, both temporaries beside OUT
// (common/aside.h): the archive is renamed over OUT when whole, the spool removed. A failure
// names OUT; closing the writer before finish_pmtiles, or a stop, leaves OUT as it was.
PmtilesWriterPtr open_pmtiles(const std::string &path);

// Takes one tile: its bytes are spooled unless the same bytes were taken already. A tile
// given twice is a Failure at finish_pmtiles.
void add_pmtiles_tile(PmtilesWriter &writer, int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes);

// Writes the whole archive to OUT and closes it.
void finish_pmtiles(PmtilesWriter &writer, const PmtilesSummary &summary);
