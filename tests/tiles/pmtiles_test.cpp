// The PMTiles writer's parts against worked values, and whole archives read back by a small
// reader of the tests' own (the format's own reader checks charttiles' archives in
// pmtiles_reader_test.sh).
#include "tiles/pmtiles.h"

#include "common/cli.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using testing_support::TempDir;

// Unpacks one gzip stream of any size: the buffer starts at 64 KiB and doubles when full. The
// stream must end exactly where the input does.
std::vector<uint8_t> gunzip(const std::vector<uint8_t> &gz) {
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead
    // of its own.
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    std::vector<uint8_t> out(1 << 16);
    zs.next_in = const_cast<Bytef *>(gz.data());
    zs.avail_in = static_cast<uInt>(gz.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (zs.total_out == out.size()) {
            out.resize(out.size() * 2);
        }
        // Set anew on each round, because a resize may have moved the buffer; total_out is the
        // count of bytes already written.
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        status = inflate(&zs, Z_NO_FLUSH);
    }
    // A stream cut short leaves the loop too, since inflate then returns an error instead of Z_OK,
    // and is caught here.
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0U) << "bytes after the gzip stream";
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// Takes seven bits from each byte, lowest first, until one has its top bit clear, and leaves `at`
// behind it. AC 02 gives 0x2C + (2 << 7) = 300. Input that ends too early throws from b.at.
uint64_t varint_at(const std::vector<uint8_t> &b, size_t &at) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = b.at(at++);
        v |= uint64_t{byte & 0x7FU} << shift;
        if ((byte & 0x80U) == 0) {
            return v;
        }
    }
}

// Undoes directory_bytes column by column: each loop reads one field for all entries, so the loops
// must run in this order, and `at` carries on from one to the next.
std::vector<PmtilesEntry> read_directory(const std::vector<uint8_t> &b) {
    size_t at = 0;
    std::vector<PmtilesEntry> e(varint_at(b, at));
    uint64_t id = 0;
    for (PmtilesEntry &x : e) {
        // Tile numbers are stored as steps from the entry before, so they are summed up.
        id += varint_at(b, at);
        x.tile_id = id;
    }
    for (PmtilesEntry &x : e) {
        x.run_length = static_cast<uint32_t>(varint_at(b, at));
    }
    for (PmtilesEntry &x : e) {
        x.length = static_cast<uint32_t>(varint_at(b, at));
    }
    for (size_t i = 0; i < e.size(); ++i) {
        const uint64_t v = varint_at(b, at);
        // A 0 means that the data starts where the previous entry's ends; other values are the
        // offset plus 1. The first entry has nothing before it, hence the check on i.
        e[i].offset = v == 0 && i > 0 ? e[i - 1].offset + e[i - 1].length : v - 1;
    }
    EXPECT_EQ(at, b.size()) << "bytes after the directory";
    return e;
}

// Little-endian: the loop runs from the last byte down to the first, shifting each in from below.
// The cast keeps a byte of 0x80 or more from being sign-extended.
uint64_t u64_at(const std::string &f, size_t at) {
    uint64_t v = 0;
    for (size_t i = 8; i-- > 0;) {
        v = (v << 8U) | static_cast<uint8_t>(f[at + i]);
    }
    return v;
}

int32_t i32_at(const std::string &f, size_t at) {
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;) {
        v = (v << 8U) | static_cast<uint8_t>(f[at + i]);
    }
    // The bytes are put together unsigned and converted at the end, which brings negative
    // coordinates back.
    return static_cast<int32_t>(v);
}

// There is no bounds check: offset + length must lie within the file.
std::vector<uint8_t> slice(const std::string &f, uint64_t offset, uint64_t length) {
    return {f.begin() + static_cast<ptrdiff_t>(offset), f.begin() + static_cast<ptrdiff_t>(offset + length)};
}

// Every tile entry of an archive: the root's, and those of the leaves it points to.
std::vector<PmtilesEntry> tile_entries(const std::string &f) {
    std::vector<PmtilesEntry> out;
    // The header holds the root's offset at 8 and its length at 16. An entry with run length 0 is
    // no tile but points to a leaf, whose offset counts from the start of the leaf section, given
    // at 40.
    for (const PmtilesEntry &e : read_directory(gunzip(slice(f, u64_at(f, 8), u64_at(f, 16))))) {
        if (e.run_length > 0) {
            out.push_back(e);
            continue;
        }
        for (const PmtilesEntry &t : read_directory(gunzip(slice(f, u64_at(f, 40) + e.offset, e.length)))) {
            EXPECT_GT(t.run_length, 0U) << "a leaf within a leaf";
            out.push_back(t);
        }
    }
    return out;
}

struct Tile {
    int z;
    int64_t x, y;
    std::vector<uint8_t> bytes;
};

// Adds the tiles in the order given, finishes the archive and returns the file's bytes. The
// summary says zooms 1 to 3 whatever the tiles are. Failures from adding or finishing pass through
// to the test.
std::string archive(const TempDir &dir, const std::string &name, const std::vector<Tile> &tiles,
                    const std::string &json = "{}") {
    const std::string path = dir.file(name);
    PmtilesWriterPtr w = open_pmtiles(path);
    for (const Tile &t : tiles) {
        add_pmtiles_tile(*w, t.z, t.x, t.y, t.bytes);
    }
    PmtilesSummary s;
    s.min_zoom = 1;
    s.max_zoom = 3;
    s.metadata_json = json;
    finish_pmtiles(*w, s);
    // The writer is destroyed before the file is read back, so nothing it still holds open or
    // unwritten can be missed.
    w.reset();
    return testing_support::read_file(path);
}

// The tile numbers along each zoom's curve, lower zooms first, worked by hand from the curve:
// zoom 1 runs (0,0) (0,1) (1,1) (1,0); zoom 2 begins at 5 in the top-left quadrant and ends
// in the top-right one.
TEST(Pmtiles, TileNumbersFollowTheHilbertCurve) {
    // A zoom starts after all tiles of the lower ones: zoom 2 at 1 + 4 = 5, zoom 3 at 1 + 4 + 16 =
    // 21, whose 64 tiles end at 84. Zoom 24 starts at (4^24 - 1) / 3, far beyond 32 bits.
    const struct {
        int z;
        uint64_t x, y, id;
    } cases[] = {{0, 0, 0, 0},
                 {1, 0, 0, 1},
                 {1, 0, 1, 2},
                 {1, 1, 1, 3},
                 {1, 1, 0, 4},
                 {2, 0, 0, 5},
                 {2, 1, 0, 6},
                 {2, 1, 1, 7},
                 {2, 0, 1, 8},
                 {2, 0, 2, 9},
                 {2, 3, 3, 15},
                 {2, 3, 0, 20},
                 {3, 0, 0, 21},
                 {3, 7, 0, 84},
                 {3, 5, 3, 73},
                 {12, 3423, 1763, 19078479},
                 {24, 0, 0, 93824992236885ULL}};
    for (const auto &c : cases) {
        EXPECT_EQ(pmtiles_tile_id(c.z, c.x, c.y), c.id) << c.z << "/" << c.x << "/" << c.y;
    }
}

// Each zoom's numbers are its own block, every tile once, and each step along the curve goes
// to a tile beside the last one.
TEST(Pmtiles, EachZoomsCurveVisitsEveryTileOnceStepByStep) {
    for (int z = 0; z <= 5; ++z) {
        const uint64_t side = uint64_t{1} << z;
        // The count of all tiles at lower zooms, 1 + 4 + 16 and so on: for zoom 3 it is (64 - 1) /
        // 3 = 21, for zoom 0 it is 0.
        const uint64_t first = ((uint64_t{1} << (2 * z)) - 1) / 3;
        std::map<uint64_t, std::pair<uint64_t, uint64_t>> by_id;
        for (uint64_t x = 0; x < side; ++x) {
            for (uint64_t y = 0; y < side; ++y) {
                by_id[pmtiles_tile_id(z, x, y)] = {x, y};
            }
        }
        // Two tiles with the same number would share one map entry and make the map too small.
        // Together with the lowest and highest number checked next, this proves that the block has
        // no gaps.
        ASSERT_EQ(by_id.size(), side * side) << "zoom " << z;
        EXPECT_EQ(by_id.begin()->first, first);
        EXPECT_EQ(by_id.rbegin()->first, first + side * side - 1);
        // The map is sorted by number, so neighbours in it are neighbours on the curve. Zoom 0 has
        // one tile and no step to check.
        for (auto it = std::next(by_id.begin()); it != by_id.end(); ++it) {
            const auto [x0, y0] = std::prev(it)->second;
            const auto [x1, y1] = it->second;
            // The coordinates are unsigned, so the smaller is taken from the larger. A sum of 1
            // means one step along one axis, never a diagonal.
            EXPECT_EQ((x0 > x1 ? x0 - x1 : x1 - x0) + (y0 > y1 ? y0 - y1 : y1 - y0), 1U) << "zoom " << z;
        }
    }
}

TEST(Pmtiles, VarintsAreLeb128) {
    // 127 is the largest value that fits one byte and 128 the first to need two. UINT64_MAX takes
    // ten: nine bytes carry 63 bits and the last holds the one left.
    const struct {
        uint64_t value;
        const char *bytes;
    } cases[] = {{0, "00"},
                 {1, "01"},
                 {127, "7F"},
                 {128, "80 01"},
                 {300, "AC 02"},
                 {16384, "80 80 01"},
                 {UINT32_MAX, "FF FF FF FF 0F"},
                 {UINT64_MAX, "FF FF FF FF FF FF FF FF FF 01"}};
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        append_varint(out, c.value);
        EXPECT_EQ(out, testing_support::bytes_of(c.bytes)) << c.value;
    }
}

// Count, tile-number steps, run lengths, lengths, then offsets: 0 where an entry follows the
// one before it, else offset + 1.
TEST(Pmtiles, DirectoryIsColumnsOfVarints) {
    // The fields are tile number, offset, length and run length. The steps are 0, 1, 4 and 295 (A7
    // 02). The second entry starts at 10, where the first ends, and is written as 0. The fourth
    // starts at 210, but the entry before it ends at 10, so it is written as 211 (D3 01).
    const std::vector<PmtilesEntry> entries = {{0, 0, 10, 1}, {1, 10, 200, 2}, {5, 0, 10, 1}, {300, 210, 7, 1}};
    EXPECT_EQ(directory_bytes(entries), testing_support::bytes_of("04"
                                                                  " 00 01 04 A7 02"
                                                                  " 01 02 01 01"
                                                                  " 0A C8 01 0A 07"
                                                                  " 01 00 01 D3 01"));
    EXPECT_EQ(read_directory(directory_bytes(entries)), entries);
}

TEST(Pmtiles, GzipHasNoTimeNorHost) {
    const std::vector<uint8_t> text(5000, 'a');
    const std::vector<uint8_t> gz = gzip_bytes(text);
    // A gzip stream has at least a ten-byte header and an eight-byte trailer; the check also keeps
    // the slice below within bounds.
    ASSERT_GE(gz.size(), 18U);
    // magic, deflate, no flags, time 0, maximum compression, unknown system
    EXPECT_EQ(std::vector<uint8_t>(gz.begin(), gz.begin() + 10),
              testing_support::bytes_of("1F 8B 08 00 00 00 00 00 02 FF"));
    EXPECT_EQ(gunzip(gz), text);
    // Empty input must still give a complete gzip stream, not zero bytes.
    EXPECT_EQ(gunzip(gzip_bytes({})), std::vector<uint8_t>{});
}

TEST(Pmtiles, HeaderFieldsInTheirPlaces) {
    PmtilesHeader h;
    h.root_offset = 127;
    h.root_length = 0x1234;
    h.metadata_offset = 0x1234 + 127;
    h.metadata_length = 99;
    // Eight different bytes, so a wrong byte order or a field cut to 32 bits would show.
    h.leaves_offset = 0x0102030405060708ULL;
    h.leaves_length = 5;
    h.data_offset = 6;
    h.data_length = 7;
    h.addressed_tiles = 8;
    h.tile_entries = 9;
    h.tile_contents = 10;
    h.min_zoom = 4;
    h.max_zoom = 17;
    h.west = -122.5;
    h.south = 37.25;
    h.east = 179.9999999;
    h.north = -33.86785;
    h.center_zoom = 4;
    h.center_lon = -64.12345678;
    h.center_lat = 18.5;
    const auto b = header_bytes(h);
    const std::string f(b.begin(), b.end());
    EXPECT_EQ(f.substr(0, 8), std::string("PMTiles\x03", 8));
    // Eleven numbers of eight bytes each, from 8 up to 96, where the single-byte fields begin.
    const uint64_t fields[] = {127, 0x1234, 0x1234 + 127, 99, 0x0102030405060708ULL, 5, 6, 7, 8, 9, 10};
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(u64_at(f, 8 + 8 * i), fields[i]) << "field at " << 8 + 8 * i;
    }
    EXPECT_EQ(f.substr(96, 6), testing_support::hex("01 02 01 02 04 11"));  // clustered, gzip, none, PNG, zooms
    // Coordinates are degrees times 10^7 in 32 bits. -64.12345678 gives -641234567.8 and must be
    // stored as -641234568, so it is rounded, not cut off.
    EXPECT_EQ(i32_at(f, 102), -1225000000);
    EXPECT_EQ(i32_at(f, 106), 372500000);
    EXPECT_EQ(i32_at(f, 110), 1799999999);
    EXPECT_EQ(i32_at(f, 114), -338678500);
    EXPECT_EQ(f[118], 4);
    EXPECT_EQ(i32_at(f, 119), -641234568);
    EXPECT_EQ(i32_at(f, 123), 185000000);
}

// Entries whose root would not fit the first 16 KiB go to leaves; the root points to them
// in order and every entry is found again.
TEST(Pmtiles, ManyEntriesGoToLeavesAndTheRootFitsTheFirstBytes) {
    // Ten entries fit the root and must leave the leaves empty; 300000 do not and must be split.
    for (const size_t count : {size_t{10}, size_t{300000}}) {
        // The fixed seed gives the same entries on each run. Tile numbers grow by 1 to 3, so they
        // rise strictly but leave gaps, and lengths run from 100 to 5099.
        std::mt19937_64 random(7);
        std::vector<PmtilesEntry> entries;
        uint64_t id = 0;
        uint64_t offset = 0;
        for (size_t i = 0; i < count; ++i) {
            id += 1 + random() % 3;
            const auto length = static_cast<uint32_t>(100 + random() % 5000);
            entries.push_back({id, offset, length, 1});
            offset += length;
        }
        const PmtilesDirectories d = pmtiles_directories(entries);
        // The limit of 16384 bytes covers the header and the compressed root together.
        EXPECT_LE(kPmtilesHeaderSize + d.root.size(), 16384U) << count;
        EXPECT_EQ(d.leaves.empty(), count == 10) << count;
        std::vector<PmtilesEntry> found;
        uint64_t leaf_end = 0;
        for (const PmtilesEntry &e : read_directory(gunzip(d.root))) {
            if (count == 10) {
                found.push_back(e);
                continue;
            }
            ASSERT_EQ(e.run_length, 0U);
            EXPECT_EQ(e.offset, leaf_end) << "leaves in the root's order";
            // Each leaf has to start where the last one ended, and the check after the loop wants
            // the final end to be the section's size, so there is neither a gap nor a byte left
            // over. With ten entries both are 0.
            leaf_end = e.offset + e.length;
            const auto leaf = read_directory(gunzip({d.leaves.begin() + static_cast<ptrdiff_t>(e.offset),
                                                     d.leaves.begin() + static_cast<ptrdiff_t>(leaf_end)}));
            // The root names a leaf by its first tile number, which lets a reader find the right
            // leaf by searching the root alone.
            EXPECT_EQ(leaf.front().tile_id, e.tile_id);
            found.insert(found.end(), leaf.begin(), leaf.end());
        }
        EXPECT_EQ(leaf_end, d.leaves.size());
        // Compared inside EXPECT_TRUE, so a failure prints the count and not two lists of 300000
        // entries.
        EXPECT_TRUE(found == entries) << count;
    }
}

// Both length and filling come from n, so 1 to 5 give five different tiles of 11 to 15 bytes, and
// none equals the 20-byte sea.
std::vector<uint8_t> tile_bytes(int n) {
    return std::vector<uint8_t>(static_cast<size_t>(10 + n % 7), static_cast<uint8_t>(n));
}

// The whole archive: the same bytes in whatever order the tiles come; each distinct tile
// stored once, in tile-number order of its first tile; runs of one tile one entry; the
// sections one after another.
TEST(Pmtiles, ArchiveIsTheSameForAnyOrderAndStoresEachTileOnce) {
    std::vector<Tile> tiles;
    const std::vector<uint8_t> sea(20, 0x5E);
    for (int64_t x = 0; x < 8; ++x) {
        for (int64_t y = 0; y < 8; ++y) {
            // a sea with an island at zoom 3; zooms 1 and 2 each their own
            tiles.push_back({3, x, y, x == 5 && y == 3 ? tile_bytes(1) : sea});
        }
    }
    for (int64_t x = 0; x < 2; ++x) {
        for (int64_t y = 0; y < 2; ++y) {
            tiles.push_back({1, x, y, tile_bytes(static_cast<int>(2 + 2 * x + y))});
        }
    }
    tiles.push_back({2, 3, 0, tile_bytes(2)});  // the same as zoom 1's (0, 0)
    TempDir dir;
    const std::string json = "{\"name\": \"sea\"}";
    const std::string sorted = archive(dir, "a.pmtiles", tiles, json);
    std::mt19937 random(3);
    // The first archive is written from the list as built, zoom 3 first, and the second from a
    // shuffled one; equal files show that the order of adding leaves no trace.
    std::shuffle(tiles.begin(), tiles.end(), random);
    EXPECT_EQ(archive(dir, "b.pmtiles", tiles, json), sorted);

    const std::string &f = sorted;
    // The header gives offset and length pairs from 8 on for root, metadata, leaves and tile data.
    // Each section must begin where the one before ends, and the last must end with the file.
    EXPECT_EQ(u64_at(f, 8), kPmtilesHeaderSize);
    EXPECT_EQ(u64_at(f, 24), u64_at(f, 8) + u64_at(f, 16));
    EXPECT_EQ(u64_at(f, 40), u64_at(f, 24) + u64_at(f, 32));
    // Eight entries fit the root, so there are no leaves.
    EXPECT_EQ(u64_at(f, 48), 0U);
    EXPECT_EQ(u64_at(f, 56), u64_at(f, 40) + u64_at(f, 48));
    EXPECT_EQ(u64_at(f, 56) + u64_at(f, 64), f.size());
    const auto metadata = gunzip(slice(f, u64_at(f, 24), u64_at(f, 32)));
    EXPECT_EQ(std::string(metadata.begin(), metadata.end()), json);
    // 64 tiles at zoom 3, four at zoom 1 and one at zoom 2. The zoom 2 tile repeats a zoom 1 tile,
    // so it counts here but adds nothing to the contents or the data size.
    EXPECT_EQ(u64_at(f, 72), 69U);  // addressed
    EXPECT_EQ(u64_at(f, 88), 6U);   // the sea, the island, zoom 1's four
    EXPECT_EQ(u64_at(f, 64), 20U + 11 + 12 + 13 + 14 + 15);

    const std::vector<PmtilesEntry> entries = tile_entries(f);
    EXPECT_EQ(u64_at(f, 80), entries.size());
    // zoom 1 (4), zoom 2's one, zoom 3: sea, island, sea
    ASSERT_EQ(entries.size(), 8U);
    const uint64_t island = pmtiles_tile_id(3, 5, 3);
    // The island is number 73, so the first run of sea covers 21 to 72, 52 tiles. The second
    // covers 74 to 84, 11 tiles, and points back to the same stored bytes.
    EXPECT_TRUE(entries[5] == (PmtilesEntry{21, entries[5].offset, 20, static_cast<uint32_t>(island - 21)}));
    EXPECT_EQ(entries[6].tile_id, island);
    EXPECT_EQ(entries[6].run_length, 1U);
    EXPECT_EQ(entries[7].offset, entries[5].offset);
    EXPECT_EQ(entries[7].run_length, 84 - island);
    EXPECT_EQ(entries[4].tile_id, pmtiles_tile_id(2, 3, 0));
    EXPECT_EQ(entries[4].offset, entries[0].offset) << "zoom 2's tile is zoom 1's first";
    uint64_t data_end = 0;
    for (const PmtilesEntry &e : entries) {
        // An entry may point back to a tile already stored or start right at the end of the data
        // so far, but not beyond it, which would leave a gap.
        EXPECT_LE(e.offset, data_end) << "clustered: each new tile follows the ones before";
        data_end = std::max(data_end, e.offset + e.length);
    }
    EXPECT_EQ(data_end, u64_at(f, 64));
    // Zoom 1 is numbered along the curve, so number 3 is tile (1,1), made from 2 + 2 + 1 = 5, and
    // number 4 is (1,0), made from 4.
    const std::map<uint64_t, std::vector<uint8_t>> want = {
        {1, tile_bytes(2)}, {2, tile_bytes(3)}, {3, tile_bytes(5)}, {4, tile_bytes(4)}, {island, tile_bytes(1)}};
    for (const auto &[wanted_id, bytes] : want) {
        const uint64_t id = wanted_id;  // clang 14 captures no structured binding
        const auto e =
            std::find_if(entries.begin(), entries.end(), [&](const PmtilesEntry &x) { return x.tile_id == id; });
        ASSERT_NE(e, entries.end()) << id;
        EXPECT_EQ(slice(f, u64_at(f, 56) + e->offset, e->length), bytes) << id;
    }
}

TEST(Pmtiles, TileGivenTwiceIsRefused) {
    TempDir dir;
    // The two tiles share a place but differ in their bytes. The helper both adds and finishes, so
    // the Failure may come from either step.
    EXPECT_THROW(archive(dir, "twice.pmtiles", {{2, 1, 1, tile_bytes(1)}, {2, 1, 1, tile_bytes(2)}}), Failure);
}

}  // namespace
