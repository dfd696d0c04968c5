/*
 * Collects map tiles in any order and writes them as one archive. open_pmtiles starts the writer;
 * add_pmtiles_tile looks the bytes up by hash, appends new ones to the spool, and records an entry
 * that holds a content index in place of an offset. finish_pmtiles, called once after the last
 * tile, sorts the entries, turns the indices into data offsets, merges runs, builds the compressed
 * directories and copies the spool out in the new order. These steps share the state in
 * PmtilesWriter, and the meaning of its entries' offsets changes in lay_out_tiles.
 */
#include "tiles/pmtiles.h"

#include "common/aside.h"
#include "common/cli.h"
#include "platform/outputs.h"
#include "platform/platform.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <unordered_map>

namespace {

// The header takes 127 of these bytes, so a compressed root directory of up to 16257 bytes fits.
constexpr size_t kFirstBytes = 16384;  // header and root directory: what a reader fetches first
constexpr size_t kFirstLeafEntries = 4096;
constexpr int kGzipLevel = 9;
constexpr uint32_t kNoContent = UINT32_MAX;
// Marks a content that has no place in the tile data yet; 0 cannot serve, being the first
// content's real offset.
constexpr uint64_t kNoOffset = UINT64_MAX;

// A distinct tile's bytes in the spool; tiles of one hash are chained.
struct Content {
    uint64_t spool_offset = 0;
    uint32_t length = 0;
    // An index into PmtilesWriter::contents, not a pointer, so it stays valid when that vector
    // grows.
    uint32_t next_same_hash = kNoContent;
};

// 64-bit FNV-1a. Different tiles may share a hash, so a match is a candidate that same_as_spooled
// has to confirm.
uint64_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3ULL;
    }
    return hash;
}

// Shifting gives the low byte first whatever the host's byte order: 0x0102 becomes 02 01 and six
// zeros.
void put_u64(uint8_t *at, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void put_i32(uint8_t *at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

// Rounds to the nearest step: -71.05 becomes -710500000. A longitude of 180 gives 1800000000,
// which fits an int32_t; beyond about 214.7 degrees it would not.
int32_t e7(double degrees) { return static_cast<int32_t>(std::lround(degrees * 1e7)); }

uint8_t zoom_byte(int zoom) { return static_cast<uint8_t>(std::clamp(zoom, 0, 255)); }

// Serves tile entries and leaf pointers alike, column by column. The entries must be in ascending
// tile number, since the differences are unsigned and a step back would wrap to a huge value.
// Numbers 5, 6 and 9 are written as 5, 1, 3.
std::vector<uint8_t> directory_of(std::span<const PmtilesEntry> entries) {
    std::vector<uint8_t> out;
    append_varint(out, entries.size());
    uint64_t last_id = 0;
    for (const PmtilesEntry &e : entries) {
        append_varint(out, e.tile_id - last_id);
        last_id = e.tile_id;
    }
    for (const PmtilesEntry &e : entries) {
        append_varint(out, e.run_length);
    }
    for (const PmtilesEntry &e : entries) {
        append_varint(out, e.length);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // The first entry has none before it, so offset 0 is written there as 1. If that entry has
        // 100 bytes, a next one at offset 100 is written as 0.
        const bool follows = i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length;
        append_varint(out, follows ? 0 : entries[i].offset + 1);
    }
    return out;
}

}  // namespace

struct PmtilesWriter {
    std::string path;  // OUT
    Output out;
    // The distinct tiles' bytes as they came, in a temporary beside OUT (on OUT's disk, not
    // in a temporary folder that may be memory), removed with the writer or by a stop.
    AsideOutput spool_file;
    // Members are destroyed in reverse order, so both spool handles, declared after spool_file,
    // close before it is destroyed.
    File spool_writes;  // written at positions, past its buffer
    File spool;         // the same file, read back
    uint64_t spool_size = 0;
    std::vector<PmtilesEntry> tiles;  // until finish_pmtiles: `offset` is the tile's content
    std::vector<Content> contents;
    std::unordered_map<uint64_t, uint32_t> content_by_hash;  // the last of each hash's chain
    std::vector<uint8_t> spooled;                            // a tile read back to compare
};

namespace {

// Unequal lengths settle the question without a disk read. A short read is a failure, not a
// mismatch.
bool same_as_spooled(PmtilesWriter &w, const Content &c, const std::vector<uint8_t> &bytes) {
    if (c.length != bytes.size()) {
        return false;
    }
    w.spooled.resize(c.length);
    if (bsb_platform::read_at(w.spool.get(), static_cast<int64_t>(c.spool_offset), w.spooled.data(), c.length) !=
        c.length) {
        fail_errno(w.path);
    }
    return std::memcmp(w.spooled.data(), bytes.data(), c.length) == 0;
}

// Gives the index in `contents` of these bytes, walking the chain of their hash and appending them
// to the spool when no content there is equal.
uint32_t content_of(PmtilesWriter &w, const std::vector<uint8_t> &bytes) {
    const uint64_t hash = fnv1a(bytes);
    const auto found = w.content_by_hash.find(hash);
    const uint32_t chain = found != w.content_by_hash.end() ? found->second : kNoContent;
    for (uint32_t c = chain; c != kNoContent; c = w.contents[c].next_same_hash) {
        if (same_as_spooled(w, w.contents[c], bytes)) {
            return c;
        }
    }
    // The bytes go to the spool before the content is recorded, and spool_size grows after a full
    // write, so a recorded content has its bytes on disk.
    if (bsb_platform::write_at(w.spool_writes.get(), static_cast<int64_t>(w.spool_size), bytes.data(), bytes.size()) !=
        bytes.size()) {
        fail_errno(w.path);
    }
    const auto index = static_cast<uint32_t>(w.contents.size());
    // The new content becomes the head of its hash's chain and links to the former head, or to
    // kNoContent when the hash is new.
    w.contents.push_back({w.spool_size, static_cast<uint32_t>(bytes.size()), chain});
    w.spool_size += bytes.size();
    w.content_by_hash[hash] = index;
    return index;
}

// The tiles in tile-number order with their offsets in the tile data, each distinct tile at
// its first tile's place, and the runs of one tile at consecutive numbers made one entry.
// Gives the distinct tiles in the data's order.
std::vector<uint32_t> lay_out_tiles(PmtilesWriter &w, uint64_t &data_length) {
    // Sorting makes equal tile numbers neighbours, which the duplicate check below relies on, and
    // makes the layout independent of the order of arrival.
    std::sort(w.tiles.begin(), w.tiles.end(),
              [](const PmtilesEntry &a, const PmtilesEntry &b) { return a.tile_id < b.tile_id; });
    std::vector<uint64_t> data_offset(w.contents.size(), kNoOffset);
    std::vector<uint32_t> order;
    order.reserve(w.contents.size());
    data_length = 0;
    size_t kept = 0;
    // Compacts the vector in place. `kept` cannot pass i, so an entry is read before its slot is
    // reused, and tiles[i - 1] still has its own tile number for the check.
    for (size_t i = 0; i < w.tiles.size(); ++i) {
        PmtilesEntry t = w.tiles[i];
        if (i > 0 && t.tile_id == w.tiles[i - 1].tile_id) {
            fail(w.path + ": tile number " + std::to_string(t.tile_id) + " was made twice\n");
        }
        const auto content = static_cast<uint32_t>(t.offset);
        // Tiles 10, 11 and 12 with contents A, A and B of 100 and 50 bytes: A gets offset 0 and B
        // gets 100, and the entries become 10 with a run of 2 and 12 with a run of 1.
        if (data_offset[content] == kNoOffset) {
            data_offset[content] = data_length;
            data_length += t.length;
            order.push_back(content);
        }
        t.offset = data_offset[content];
        PmtilesEntry *last = kept > 0 ? &w.tiles[kept - 1] : nullptr;
        // Equal offsets mean equal contents, because add_pmtiles_tile refuses empty tiles. The
        // numbers must also be consecutive: a gap in them starts a new entry.
        if (last != nullptr && last->offset == t.offset && last->tile_id + last->run_length == t.tile_id &&
            last->run_length < UINT32_MAX) {
            ++last->run_length;
        } else {
            w.tiles[kept++] = t;
        }
    }
    w.tiles.resize(kept);
    return order;
}

void write_bytes(Output &out, const std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) {
        write_output(out, bytes.data(), bytes.size());
    }
}

}  // namespace

// Needs x and y below 2^zoom. At zoom 1 the tiles (0,0), (0,1), (1,1) and (1,0) get the numbers 1,
// 2, 3 and 4.
uint64_t pmtiles_tile_id(int zoom, uint64_t x, uint64_t y) {
    uint64_t id = ((uint64_t{1} << (2 * zoom)) - 1) / 3;
    // The Hilbert curve's index of (x, y), a quadrant at a time from the largest: each
    // quadrant's place along the curve, then (x, y) turned into that quadrant's own frame.
    const uint64_t side = uint64_t{1} << zoom;
    for (uint64_t half = side / 2; half > 0; half /= 2) {
        const uint64_t rx = (x & half) != 0 ? 1 : 0;
        const uint64_t ry = (y & half) != 0 ? 1 : 0;
        id += half * half * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                // Flipping over the whole side also changes the bits from `half` up, but later
                // rounds test lower bits alone, and those come out as a flip within the quadrant.
                x = side - 1 - x;
                y = side - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return id;
}

// 300 becomes AC 02; 0 still takes one byte.
void append_varint(std::vector<uint8_t> &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>((value & 0x7FU) | 0x80U));
        value >>= 7U;
    }
    out.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> directory_bytes(const std::vector<PmtilesEntry> &entries) { return directory_of(entries); }

std::vector<uint8_t> gzip_bytes(const std::vector<uint8_t> &bytes) {
    z_stream zs{};
    // Window bits of 15 plus 16 ask zlib for a gzip wrapper instead of its own.
    if (deflateInit2(&zs, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("Cannot allocate memory for the PMTiles directories\n");
    }
    gz_header head{};
    head.os = 255;  // unknown: not the building host's
    deflateSetHeader(&zs, &head);
    // The bound is taken after the header is set, so it covers the header too, and the single
    // deflate call below has room to finish.
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(bytes.size())));
    zs.next_in = const_cast<Bytef *>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast): zlib's API
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    // The stream is released before the status is checked, so that the failure path does not leak
    // it.
    deflateEnd(&zs);
    if (status != Z_STREAM_END) {
        fail("Cannot compress the PMTiles directories\n");
    }
    return out;
}

PmtilesDirectories pmtiles_directories(const std::vector<PmtilesEntry> &entries) {
    PmtilesDirectories d;
    d.root = gzip_bytes(directory_of(entries));
    // Each pass rebuilds the leaves with twice the entries, which halves the pointers in the root.
    // 10000 entries give leaves of 4096, 4096 and 1808 at first.
    for (size_t leaf_entries = kFirstLeafEntries; kPmtilesHeaderSize + d.root.size() > kFirstBytes; leaf_entries *= 2) {
        d.leaves.clear();
        std::vector<PmtilesEntry> pointers;
        for (size_t first = 0; first < entries.size(); first += leaf_entries) {
            const std::span<const PmtilesEntry> leaf(entries.data() + first,
                                                     std::min(leaf_entries, entries.size() - first));
            const std::vector<uint8_t> bytes = gzip_bytes(directory_of(leaf));
            // The leaf's offset is the size of the leaves so far, so it must be taken before the
            // leaf is appended. The run length 0 marks a pointer.
            pointers.push_back({leaf.front().tile_id, d.leaves.size(), static_cast<uint32_t>(bytes.size()), 0});
            d.leaves.insert(d.leaves.end(), bytes.begin(), bytes.end());
        }
        d.root = gzip_bytes(directory_of(pointers));
    }
    return d;
}

std::array<uint8_t, kPmtilesHeaderSize> header_bytes(const PmtilesHeader &h) {
    std::array<uint8_t, kPmtilesHeaderSize> b{};
    std::memcpy(b.data(), "PMTiles", 7);
    b[7] = 3;
    // Eleven 8-byte fields from position 8 end at 96, where the single bytes start; their order
    // here is their order in the file.
    const uint64_t fields[] = {h.root_offset,     h.root_length,   h.metadata_offset, h.metadata_length,
                               h.leaves_offset,   h.leaves_length, h.data_offset,     h.data_length,
                               h.addressed_tiles, h.tile_entries,  h.tile_contents};
    for (size_t i = 0; i < std::size(fields); ++i) {
        put_u64(b.data() + 8 + 8 * i, fields[i]);
    }
    b[96] = h.clustered ? 1 : 0;
    b[97] = h.internal_compression;
    b[98] = h.tile_compression;
    b[99] = h.tile_type;
    b[100] = zoom_byte(h.min_zoom);
    b[101] = zoom_byte(h.max_zoom);
    put_i32(b.data() + 102, e7(h.west));
    put_i32(b.data() + 106, e7(h.south));
    put_i32(b.data() + 110, e7(h.east));
    put_i32(b.data() + 114, e7(h.north));
    b[118] = zoom_byte(h.center_zoom);
    put_i32(b.data() + 119, e7(h.center_lon));
    put_i32(b.data() + 123, e7(h.center_lat));
    return b;
}

void PmtilesWriterClose::operator()(PmtilesWriter *writer) const {
    delete writer;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

PmtilesWriterPtr open_pmtiles(const std::string &path) {
    PmtilesWriterPtr w(new PmtilesWriter);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    w->path = path;
    w->out = open_output(path.c_str());
    w->spool_writes.reset(create_aside_file(path.c_str(), path, w->spool_file));
    // A second handle on the same file, so that reading back does not go through the one that
    // writes.
    w->spool.reset(bsb_platform::open_file(w->spool_file.temporary.c_str(), "rb"));
    if (w->spool == nullptr) {
        fail_errno(path);
    }
    return w;
}

// The size limit comes from the entry's 32-bit length. The entry's offset holds the content index
// until lay_out_tiles replaces it.
void add_pmtiles_tile(PmtilesWriter &w, int zoom, int64_t x, int64_t y, const std::vector<uint8_t> &bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        fail(w.path + ": a tile of " + std::to_string(bytes.size()) + " bytes cannot be stored\n");
    }
    const uint32_t content = content_of(w, bytes);
    w.tiles.push_back({pmtiles_tile_id(zoom, static_cast<uint64_t>(x), static_cast<uint64_t>(y)), content,
                       static_cast<uint32_t>(bytes.size()), 1});
}

void finish_pmtiles(PmtilesWriter &w, const PmtilesSummary &summary) {
    w.content_by_hash = {};
    PmtilesHeader h;
    // Counted before lay_out_tiles merges runs; tile_entries is counted after it.
    h.addressed_tiles = w.tiles.size();
    h.tile_contents = w.contents.size();
    const std::vector<uint32_t> order = lay_out_tiles(w, h.data_length);
    h.tile_entries = w.tiles.size();
    const PmtilesDirectories directories = pmtiles_directories(w.tiles);
    w.tiles = {};
    const std::vector<uint8_t> metadata =
        gzip_bytes(std::vector<uint8_t>(summary.metadata_json.begin(), summary.metadata_json.end()));

    // Each section starts where the one before it ends, so the writes below must keep this same
    // order.
    h.root_offset = kPmtilesHeaderSize;
    h.root_length = directories.root.size();
    h.metadata_offset = h.root_offset + h.root_length;
    h.metadata_length = metadata.size();
    h.leaves_offset = h.metadata_offset + h.metadata_length;
    h.leaves_length = directories.leaves.size();
    h.data_offset = h.leaves_offset + h.leaves_length;
    h.min_zoom = summary.min_zoom;
    h.max_zoom = summary.max_zoom;
    h.west = summary.west;
    h.south = summary.south;
    h.east = summary.east;
    h.north = summary.north;
    h.center_zoom = summary.center_zoom;
    h.center_lon = summary.center_lon;
    h.center_lat = summary.center_lat;

    const std::array<uint8_t, kPmtilesHeaderSize> header = header_bytes(h);
    write_output(w.out, header.data(), header.size());
    write_bytes(w.out, directories.root);
    write_bytes(w.out, metadata);
    write_bytes(w.out, directories.leaves);
    // Copies one tile at a time through a reused buffer, so memory holds a single tile's bytes
    // however large the archive is.
    for (const uint32_t c : order) {
        if (bsb_platform::stop_requested()) {
            throw Stopped{};  // Windows: the spool, open for reading, is removed by unwinding
        }
        const Content &content = w.contents[c];
        w.spooled.resize(content.length);
        if (bsb_platform::read_at(w.spool.get(), static_cast<int64_t>(content.spool_offset), w.spooled.data(),
                                  content.length) != content.length) {
            fail_errno(w.path);
        }
        write_bytes(w.out, w.spooled);
    }
    // Both handles are closed before the spool is discarded, as Windows may refuse to delete an
    // open file. OUT is finished last, once every section is written.
    w.spool.reset();
    w.spool_writes.reset();
    discard_aside(w.spool_file);
    finish_output(w.out);
}
