/*
 * Builds a tiled, palette-coloured, deflate-compressed TIFF with its reduced levels from rows
 * handed in one at a time, top to bottom. start_tiff sizes the levels and their buffers, and
 * write_tiff_row then passes each row to take_row, which stores it and, from each pair of rows,
 * feeds one reduced row to the next level by recursion. A filled tile row goes to a background
 * thread while the next one fills, so a level's buffers are handed over by a swap and a join.
 * Compressed tiles stay in memory until the last row, because the IFDs with the tile offsets come
 * first in the file. The last row starts write_file, which lays everything out and writes it in
 * order, without seeking.
 */
#include "image/tiff_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {

constexpr int kDeflateLevel = 6;  // a chart's flat colours gain little from more, and lose time
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kDouble = 12;
constexpr uint64_t kMaxOffset = 0xFFFFFFFFULL;  // classic TIFF's offsets are 32-bit

// Low byte first whatever the machine's own order, to match the "II" mark in the header: 0x0102
// becomes 02 01.
void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8U));
}

void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
        b.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Overwrites four bytes already in place, low byte first as in put32; used to fill in tile offsets
// after an IFD has been serialized.
void set32(uint8_t *at, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

TiffTag tiff_longs(uint16_t tag, std::span<const uint32_t> values) {
    TiffTag t{tag, kLong, static_cast<uint32_t>(values.size()), {}};
    for (const uint32_t v : values) {
        put32(t.bytes, v);
    }
    return t;
}

TiffTag tiff_short(uint16_t tag, uint16_t value) { return tiff_shorts(tag, std::span<const uint16_t>(&value, 1)); }

TiffTag tiff_long(uint16_t tag, uint32_t value) { return tiff_longs(tag, std::span<const uint32_t>(&value, 1)); }

struct CompressorFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// A null from libdeflate becomes an exception, so the workers report it the same way as any other
// failed allocation.
Compressor new_compressor() {
    Compressor c(libdeflate_alloc_compressor(kDeflateLevel));
    if (!c) {
        throw std::bad_alloc();
    }
    return c;
}

// Tile `t` of a tile row, deflated.
std::vector<uint8_t> compress_tile(libdeflate_compressor *c, const std::vector<uint8_t> &strip, int32_t across,
                                   int32_t t, std::vector<uint8_t> &tile, std::vector<uint8_t> &scratch) {
    // Tile t starts t x side bytes into each row of the strip, and the rows lie stride bytes
    // apart. With 3 tiles across, row 2 of tile 1 is read from 2 x 3 x side + side. The copy
    // gathers the tile into one contiguous block, one byte to a pixel.
    const auto side = static_cast<size_t>(kTiffTileSize);
    const size_t stride = static_cast<size_t>(across) * side;
    for (size_t r = 0; r < side; ++r) {
        std::memcpy(tile.data() + r * side, strip.data() + r * stride + static_cast<size_t>(t) * side, side);
    }
    std::vector<uint8_t> &out = scratch;
    // The buffer is grown to libdeflate's worst case first, so the compression cannot run out of
    // room, then cut to the bytes produced. One worker uses the same scratch for all its tiles.
    out.resize(libdeflate_zlib_compress_bound(c, tile.size()));
    out.resize(libdeflate_zlib_compress(c, tile.data(), tile.size(), out.data(), out.size()));
    return {out.begin(), out.end()};  // held to the end: only its own bytes
}

// The tiles of a tile row compressed on up to `threads` threads into tiles[first] on.
void compress_strip(const std::vector<uint8_t> &strip, int32_t across, std::vector<std::vector<uint8_t>> &tiles,
                    size_t first, int threads) {
    // Workers draw tile numbers from this counter, so each tile is taken once and a slow one does
    // not hold up the others. They write to different elements of `tiles`, which is already at
    // full size, so the results need no lock.
    std::atomic<int32_t> next{0};
    std::exception_ptr thrown;
    std::mutex failed;
    auto work = [&] {
        try {
            // Each worker has its own compressor, since a libdeflate compressor must not be used
            // by two threads at once.
            const Compressor c = new_compressor();
            std::vector<uint8_t> tile(static_cast<size_t>(kTiffTileSize) * kTiffTileSize);
            std::vector<uint8_t> scratch;
            for (int32_t t = next++; t < across; t = next++) {
                tiles[first + static_cast<size_t>(t)] = compress_tile(c.get(), strip, across, t, tile, scratch);
            }
        } catch (...) {
            // Several workers may fail together; the lock keeps the assignment whole, and the last
            // one to fail is the one reported. The others carry on with the remaining tiles.
            const std::lock_guard lock(failed);
            thrown = std::current_exception();
        }
    };
    // The calling thread works too, hence the minus one, and there are never more workers than
    // tiles: 8 threads for 3 tiles across give 2 helpers and the caller.
    const int helpers = std::min(threads, across) - 1;
    std::vector<std::thread> pool;
    for (int i = 0; i < helpers; ++i) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread &t : pool) {
        t.join();
    }
    // Read only after the joins, when no worker can still be writing it.
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

// Waits for the level's tile row being compressed, and raises what went wrong there.
void finish_compressing(TiffLevel &level) {
    // The join must come before `failure` or the tiles are read, as the thread writes both.
    if (level.compressor.joinable()) {
        level.compressor.join();
    }
    if (level.failure) {
        // The exchange clears the failure, so it is raised once and not again by a later call.
        std::rethrow_exception(std::exchange(level.failure, nullptr));
    }
}

// Hands the filled tile row to a thread of its own, to be compressed while the next fills;
// on one thread, compresses it there and then.
void start_compressing(TiffLevel &level, int threads) {
    // The level has one spare buffer and one thread, so the previous tile row must be done before
    // the swap gives its buffer back for filling.
    finish_compressing(level);
    std::swap(level.strip, level.compressing);
    // `rows` already counts the row just stored, hence the minus one: after exactly one tile size
    // of rows this gives tile row 0, and one row more gives tile row 1. It also holds for a last
    // tile row that is only partly filled.
    const size_t first =
        static_cast<size_t>((level.rows - 1) / kTiffTileSize) * static_cast<size_t>(level.tiles_across);
    if (threads <= 1) {
        compress_strip(level.compressing, level.tiles_across, level.tiles, first, 1);
    } else {
        // The thread keeps a reference to the level, so the levels must stay where they are in
        // memory while it runs. An exception leaving a thread would end the program, so it is
        // stored for finish_compressing to raise on the caller's thread.
        level.compressor = std::jthread([&level, first, threads] {
            try {
                compress_strip(level.compressing, level.tiles_across, level.tiles, first, threads);
            } catch (...) {
                level.failure = std::current_exception();
            }
        });
    }
    // The buffer swapped in may still hold an earlier tile row, whose pixels would otherwise show
    // below the image's last row.
    std::fill(level.strip.begin(), level.strip.end(), uint8_t{0});  // the padding past the edges
}

// One level's IFD as entries, its tile offsets still 0.
std::vector<TiffTag> level_entries(const TiffWriter &tiff, size_t index) {
    // The level's tiles must all be compressed by now, since their sizes become the byte counts.
    const TiffLevel &level = tiff.levels[index];
    std::vector<TiffTag> e;
    e.push_back(tiff_long(254, index == 0 ? 0U : 1U));  // NewSubfileType: 1, a reduced image
    e.push_back(tiff_long(256, static_cast<uint32_t>(level.width)));
    e.push_back(tiff_long(257, static_cast<uint32_t>(level.height)));
    e.push_back(tiff_short(258, 8));  // BitsPerSample
    e.push_back(tiff_short(259, 8));  // Compression: deflate, zlib format
    e.push_back(tiff_short(262, 3));  // PhotometricInterpretation: palette
    e.push_back(tiff_short(277, 1));  // SamplesPerPixel
    e.push_back(tiff_short(284, 1));  // PlanarConfiguration: chunky
    std::vector<uint16_t> map(768, 0);
    // A palette of fewer than 256 colours leaves the remaining entries black. Colour 1's green,
    // palette[4], goes to map[257]; the factor 257 spreads 8 bits over 16, so 255 becomes 65535
    // and 128 becomes 32896.
    for (size_t i = 0; i < 256 && 3 * i + 2 < tiff.palette.size(); ++i) {
        for (size_t k = 0; k < 3; ++k) {
            map[k * 256 + i] = static_cast<uint16_t>(tiff.palette[3 * i + k] * 257U);
        }
    }
    e.push_back(tiff_shorts(320, map));  // ColorMap: all reds, all greens, all blues
    e.push_back(tiff_short(322, static_cast<uint16_t>(kTiffTileSize)));
    e.push_back(tiff_short(323, static_cast<uint16_t>(kTiffTileSize)));
    // As many zeros as there are tiles, so the entry already has its final size and the layout can
    // be measured before the offsets are known.
    const std::vector<uint32_t> zeros(level.tiles.size(), 0);
    e.push_back(tiff_longs(324, zeros));  // TileOffsets, filled in once the layout is known
    std::vector<uint32_t> counts;
    for (const std::vector<uint8_t> &t : level.tiles) {
        counts.push_back(static_cast<uint32_t>(t.size()));
    }
    e.push_back(tiff_longs(325, counts));
    e.push_back(tiff_short(339, 1));  // SampleFormat: unsigned
    // The caller's image tags go on the full-size level alone, the others on every level.
    if (index == 0) {
        e.insert(e.end(), tiff.tags.image.begin(), tiff.tags.image.end());
    }
    e.insert(e.end(), tiff.tags.every.begin(), tiff.tags.every.end());
    // TIFF wants an IFD's entries in ascending tag order, and the caller's tags may fall anywhere
    // among these. Entries with equal tags keep the order they were added in.
    std::stable_sort(e.begin(), e.end(), [](const TiffTag &a, const TiffTag &b) { return a.tag < b.tag; });
    return e;
}

// An IFD placed at `at`: its entries, the next IFD's offset, then the values too large for an
// entry, each at an even offset. Where the tile offsets' values lie is kept in `tile_offsets`.
std::vector<uint8_t> serialize_ifd(const std::vector<TiffTag> &entries, uint32_t at, uint32_t next,
                                   size_t &tile_offsets) {
    std::vector<uint8_t> ifd;
    put16(ifd, static_cast<uint16_t>(entries.size()));
    std::vector<uint8_t> values;
    // Two bytes of entry count, 12 for each entry and 4 for the next IFD's offset: 14 entries put
    // the values at 174. This is always even, and the values are padded to even, so IFDs laid end
    // to end from offset 8 all start at even offsets.
    const size_t values_at = 2 + 12 * entries.size() + 4;
    for (const TiffTag &t : entries) {
        put16(ifd, t.tag);
        put16(ifd, t.type);
        put32(ifd, t.count);
        if (t.tag == 324) {
            // Counted from the start of this IFD, not of the file, since the caller patches the
            // returned bytes. A single tile's offset takes 4 bytes and sits in the entry itself;
            // with more tiles they lie among the values.
            tile_offsets = t.bytes.size() <= 4 ? ifd.size() : values_at + values.size();
        }
        if (t.bytes.size() <= 4) {
            std::vector<uint8_t> inline_value = t.bytes;
            // Short values are padded at the end, so they stay left-justified in the 4-byte field
            // as TIFF asks.
            inline_value.resize(4, 0);
            ifd.insert(ifd.end(), inline_value.begin(), inline_value.end());
        } else {
            put32(ifd, static_cast<uint32_t>(at + values_at + values.size()));
            values.insert(values.end(), t.bytes.begin(), t.bytes.end());
            if (values.size() % 2 != 0) {
                values.push_back(0);
            }
        }
    }
    put32(ifd, next);
    ifd.insert(ifd.end(), values.begin(), values.end());
    return ifd;
}

// Lays out the header, the IFDs from the full size down, then the tile data, and writes them in
// that order. Runs once, after every level has received its last row.
void write_file(TiffWriter &tiff) {
    for (TiffLevel &level : tiff.levels) {
        finish_compressing(level);
    }
    const size_t levels = tiff.levels.size();
    std::vector<std::vector<TiffTag>> entries;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < levels; ++i) {
        entries.push_back(level_entries(tiff, i));
        size_t dummy = 0;
        // Measured with offsets of 0: an IFD's length depends on its entries, not on where it lies
        // or what it points to.
        sizes.push_back(serialize_ifd(entries.back(), 0, 0, dummy).size());
    }
    std::vector<uint32_t> ifd_at(levels);
    // The header takes 8 bytes. The running position is kept in 64 bits, so a total past the
    // 32-bit limit is still seen by the check below, which stands before the first write.
    uint64_t at = 8;
    for (size_t i = 0; i < levels; ++i) {
        ifd_at[i] = static_cast<uint32_t>(at);
        at += sizes[i];
    }
    // tile data: the smallest level first
    std::vector<std::vector<uint32_t>> offsets(levels);
    for (size_t i = levels; i-- > 0;) {
        for (const std::vector<uint8_t> &t : tiff.levels[i].tiles) {
            offsets[i].push_back(static_cast<uint32_t>(at));
            at += t.size();
        }
    }
    if (at > kMaxOffset) {
        fail(tiff.out->label + ": the image is too large for a TIFF of 32-bit offsets (" + std::to_string(at) +
             " bytes)\n");
    }
    std::vector<uint8_t> head = {'I', 'I', 42, 0};
    put32(head, 8);
    for (size_t i = 0; i < levels; ++i) {
        size_t tile_offsets = 0;
        // Each IFD points to the next smaller level's, and the last one holds 0 to end the chain.
        std::vector<uint8_t> ifd =
            serialize_ifd(entries[i], ifd_at[i], i + 1 < levels ? ifd_at[i + 1] : 0U, tile_offsets);
        for (size_t t = 0; t < offsets[i].size(); ++t) {
            set32(ifd.data() + tile_offsets + 4 * t, offsets[i][t]);
        }
        head.insert(head.end(), ifd.begin(), ifd.end());
    }
    write_output(*tiff.out, head.data(), head.size());
    // Must go through levels and tiles in the same order as the loop that gave out the offsets, or
    // the offsets would point at other tiles. Each tile's memory is released once it is written.
    for (size_t i = levels; i-- > 0;) {
        for (std::vector<uint8_t> &t : tiff.levels[i].tiles) {
            write_output(*tiff.out, t.data(), t.size());
            t = {};
        }
    }
}

// Declared ahead because take_row and reduce_into_next call each other, one level deeper each
// time.
void take_row(TiffWriter &tiff, size_t index, const uint8_t *row);

// The overview row of two rows of level `index` (the same row twice at an odd bottom edge).
void reduce_into_next(TiffWriter &tiff, size_t index, const uint8_t *top, const uint8_t *bottom) {
    const TiffLevel &level = tiff.levels[index];
    const auto width = static_cast<size_t>(level.width);
    const auto half = static_cast<size_t>(tiff.levels[index + 1].width);
    std::vector<uint8_t> &out = tiff.levels[index].reduced;
    for (size_t x = 0; x < half; ++x) {
        const size_t l = 2 * x;
        // An odd width has no right neighbour for its last column, which is then paired with
        // itself: at width 5, the third reduced pixel takes column 4 twice.
        const size_t r = std::min(l + 1, width - 1);
        out[x] = reduce_quad(top[l], top[r], bottom[l], bottom[r]);
    }
    // The next level copies what it needs before returning, so `reduced` can be overwritten by the
    // next pair of rows.
    take_row(tiff, index + 1, out.data());
}

// Stores one row of a level and passes reduced rows down. A level of 5 rows pairs 0 with 1 and 2
// with 3, then row 4 with itself, giving the next level the 3 rows its height, (5 + 1) / 2,
// expects. So the last row of the full image is also the last of every level.
void take_row(TiffWriter &tiff, size_t index, const uint8_t *row) {
    TiffLevel &level = tiff.levels[index];
    const auto width = static_cast<size_t>(level.width);
    const size_t stride = static_cast<size_t>(level.tiles_across) * kTiffTileSize;
    const auto in_strip = static_cast<size_t>(level.rows % kTiffTileSize);
    std::memcpy(level.strip.data() + in_strip * stride, row, width);
    ++level.rows;
    const bool last = level.rows == level.height;
    if (index + 1 < tiff.levels.size()) {
        if (level.has_pending) {
            level.has_pending = false;
            reduce_into_next(tiff, index, level.pending.data(), row);
        } else if (last) {
            reduce_into_next(tiff, index, row, row);
        } else {
            // Copied, because the caller's row buffer may be reused before the second row of the
            // pair arrives.
            std::memcpy(level.pending.data(), row, width);
            level.has_pending = true;
        }
    }
    // The last row sends off a tile row even when it is only partly filled; when it fills one
    // exactly, both conditions hold and it is still sent once.
    if (last || level.rows % kTiffTileSize == 0) {
        start_compressing(level, tiff.threads);
    }
}

}  // namespace

TiffTag tiff_shorts(uint16_t tag, std::span<const uint16_t> values) {
    TiffTag t{tag, kShort, static_cast<uint32_t>(values.size()), {}};
    for (const uint16_t v : values) {
        put16(t.bytes, v);
    }
    return t;
}

// The bits are taken through an integer and written low word first, so the file's byte order does
// not depend on the machine's.
TiffTag tiff_doubles(uint16_t tag, std::span<const double> values) {
    TiffTag t{tag, kDouble, static_cast<uint32_t>(values.size()), {}};
    for (const double v : values) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        put32(t.bytes, static_cast<uint32_t>(bits));
        put32(t.bytes, static_cast<uint32_t>(bits >> 32U));
    }
    return t;
}

// The count includes the closing NUL, as TIFF requires: "ab" has a count of 3.
TiffTag tiff_ascii(uint16_t tag, const std::string &text) {
    TiffTag t{tag, kAscii, static_cast<uint32_t>(text.size() + 1), {}};
    t.bytes.assign(text.begin(), text.end());
    t.bytes.push_back(0);
    return t;
}

// Full size first, each next one halved and rounded up so that an odd last row or column is kept:
// 1001 becomes 501. Stops at the first level that fits in one tile; an image that already fits has
// a single level. A side that reaches 1 stays 1.
std::vector<std::pair<int32_t, int32_t>> tiff_level_sizes(int32_t width, int32_t height) {
    std::vector<std::pair<int32_t, int32_t>> sizes = {{width, height}};
    while (std::max(width, height) > kTiffTileSize) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        sizes.emplace_back(width, height);
    }
    return sizes;
}

// The commonest of four palette indices, a tie going to the one met first. Indices cannot be
// averaged, as the mean could name an unrelated colour. For example 3, 7, 7, 9 gives 7; 1, 2, 2, 1
// gives 1; four different ones give the first.
uint8_t reduce_quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if (a == b || a == c || a == d) {
        return a;  // two or more of a: no other can have more, and a comes first
    }
    if (b == c || b == d) {
        return b;  // a is alone: b's two or three win
    }
    return c == d ? c : a;  // c's pair, or four alike in number: the top-left
}

// The writer keeps a pointer to `out`, which must outlive it. Buffers for all levels are taken
// here, before any row arrives.
TiffWriter start_tiff(Output &out, int32_t width, int32_t height, const std::vector<uint8_t> &palette,
                      TiffExtraTags tags, int threads) {
    if (width <= 0 || height <= 0) {
        fail(out.label + ": a TIFF cannot hold an image of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels\n");
    }
    TiffWriter tiff;
    tiff.out = &out;
    tiff.palette = palette;
    tiff.tags = std::move(tags);
    tiff.threads = std::max(threads, 1);
    for (const auto &[w, h] : tiff_level_sizes(width, height)) {
        TiffLevel level;
        level.width = w;
        level.height = h;
        // Rounded up, so a partly covered tile at the right edge counts as a whole one; the same
        // goes for `down`.
        level.tiles_across = (w + kTiffTileSize - 1) / kTiffTileSize;
        const int32_t down = (h + kTiffTileSize - 1) / kTiffTileSize;
        const size_t strip = static_cast<size_t>(level.tiles_across) * kTiffTileSize * kTiffTileSize;
        allocate(level.strip, strip, out.label, "TIFF tile row");
        allocate(level.compressing, strip, out.label, "TIFF tile row");
        // Sized once for the whole level, so the compressing threads can fill elements while
        // nothing moves them.
        level.tiles.resize(static_cast<size_t>(level.tiles_across) * static_cast<size_t>(down));
        allocate(level.pending, static_cast<size_t>(w), out.label, "TIFF row");
        if (!tiff.levels.empty()) {
            // A level's `reduced` holds a row of the level below it, so it is sized when that next
            // level is made; the smallest level has none.
            allocate(tiff.levels.back().reduced, static_cast<size_t>(w), out.label, "TIFF row");
        }
        tiff.levels.push_back(std::move(level));
    }
    return tiff;
}

// Takes exactly `height` rows in order, one index per pixel. The call with the last row also
// writes the file, and failures in background compression may surface here, from a later row than
// the one that caused them.
void write_tiff_row(TiffWriter &tiff, const uint8_t *indices) {
    take_row(tiff, 0, indices);
    if (tiff.levels[0].rows == tiff.levels[0].height) {
        write_file(tiff);
    }
}
