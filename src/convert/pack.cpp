#include "convert/pack.h"

#include "common/workers.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

enum class Fault { kNone, kUnreadable, kAboveMaximum, kBroken, kLookup };

// The first failure in a block, at pixel `at` counted from the block's first.
struct BlockFailure {
    Fault kind = Fault::kNone;
    int64_t at = 0;
};

// A slot's bytes, left as they are when taken: each is written before it is read, and
// clearing them would cost the thread that takes the slots a page fault a page, every pass.
class Bytes {
  public:
    void resize(size_t size) {
        data_ = std::make_unique_for_overwrite<uint8_t[]>(size);
        size_ = size;
    }
    [[nodiscard]] uint8_t *data() { return data_.get(); }
    [[nodiscard]] const uint8_t *data() const { return data_.get(); }
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

  private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

struct PackSlot {
    Bytes rgb;                         // the block's pixels as read
    Bytes stored;                      // staged rows as decoded, before they are made RGB
    Bytes local;                       // the block's pixels as indices (of its own colours, or the image's)
    int64_t good = 0;                  // pixels read whole and good
    int64_t first = 0;                 // the block's first pixel, in raster order
    bool kept = false;                 // its pixels (or indices) kept in the spool
    std::vector<uint8_t> indices;      // one row of palette indices
    Bytes records;                     // the block's row records, back to back
    std::vector<int32_t> record_size;  // per row
    Palette colours;                   // the block's colours, first pass
    BlockColours counts;               // the block's colours with their counts
    NearestCache cache;                // the mapper's
    std::vector<uint8_t> seen;         // palette indices in order of first appearance
    uint64_t changed = 0;              // pixels the mapping changed in the block
    BlockFailure failure;
};

// Where a pass takes its blocks from.
enum class BlockSource {
    kPlaces,   // the image, at their places on the workers
    kInOrder,  // the image's reader, one block after another
    kStaged,   // the same, decoded in order and made RGB on the workers
    kRgb,      // the spool of RGB, at their places
    kIndices,  // the spool of indices, at their places
};

struct PackJobs {
    ImageSource *image = nullptr;
    const PackSpool *spool = nullptr;
    StagedRows *staged = nullptr;
    BlockSource source = BlockSource::kInOrder;
    int32_t width = 0;
    int32_t height = 0;
    int threads = 1;
    int64_t rows_per_job = 1;
    bool expand = true;    // staged rows are made RGB for the pass
    FILE *keep = nullptr;  // the spool the pass writes the blocks' RGB to, if any
    size_t stored_row_bytes = 0;
    std::vector<PackSlot> slots;  // none: the image is read a chunk at a time
    [[nodiscard]] bool positioned() const {
        return source == BlockSource::kPlaces || source == BlockSource::kRgb || source == BlockSource::kIndices;
    }
    [[nodiscard]] int64_t jobs() const { return (height + rows_per_job - 1) / rows_per_job; }
    [[nodiscard]] int64_t rows_of(int64_t job) const { return std::min(rows_per_job, height - job * rows_per_job); }
};

namespace {

constexpr size_t kSlotBytes = size_t{256} * 1024;  // image bytes per job: about this much
// A PNG's blocks are decoded one after another by whichever worker takes the next: larger
// ones keep the decoder's state in one core's cache for longer (at 256 KiB, 15 threads took
// twice the time of 4) and the workers take fewer turns (at 4 MiB a chart-like PNG's first
// pass took a sixth less time than at 1 MiB, its last half). So too the blocks of any picture
// decoded in order, and of a spool of indices.
constexpr size_t kLargeSlotBytes = size_t{4} << 20;
constexpr int64_t kMaxParallelWidth = 1 << 19;  // wider images are read a chunk at a time
constexpr int64_t kChunkPixels = 16384;         // pixels a chunk of such a row holds
// The slots of all workers together hold about this much at most, whatever the number of
// threads: memory stays bounded, and workers beyond what the slots keep busy would wait.
constexpr size_t kSlotsBudget = size_t{24} << 20;
// The same for blocks of the rows a reader reads best together (a TIFF's strips).
constexpr size_t kBandsBudget = size_t{128} << 20;
// What a slot may hold besides its pixels: a block's colour counts (a table of 2^17 keys
// and counts, and the order of their first use) when colours are chosen.
constexpr size_t kCountsBytes = (size_t{1} << 17) * 8 + (size_t{1} << 16) * 4;
// A spool of indices is kept while its blocks' renumberings take at most this much: a
// picture of millions of rows and a few pixels each is decoded again instead.
constexpr size_t kMaxRenumbering = size_t{16} << 20;

BlockSource block_source(ImageSource &image, const PackSpool &spool) {
    switch (spool.holds) {
        case PackSpool::Holds::kRgb:
            return BlockSource::kRgb;
        case PackSpool::Holds::kIndices:
            return BlockSource::kIndices;
        case PackSpool::Holds::kNothing:
            break;
    }
    return image_has_positions(image)          ? BlockSource::kPlaces
           : image.reader->staged() != nullptr ? BlockSource::kStaged
                                               : BlockSource::kInOrder;
}

// Slots for the workers; without the memory for them the image is read a chunk at a time.
PackJobs take_slots(ImageSource &image, const PackSpool &spool, int threads, bool counts) {
    PackJobs jobs;
    jobs.image = &image;
    jobs.spool = &spool;
    jobs.width = image.width;
    jobs.height = image.height;
    jobs.threads = threads;
    jobs.source = block_source(image, spool);
    jobs.staged = jobs.source == BlockSource::kStaged ? image.reader->staged() : nullptr;
    if (jobs.width > kMaxParallelWidth) {
        return jobs;
    }
    const auto width = static_cast<size_t>(jobs.width);
    jobs.stored_row_bytes = jobs.staged != nullptr ? jobs.staged->row_bytes() : 0;
    // the block's indices, for a picture read in order (to spool them) or from the spool of
    // indices, and the staged rows as decoded
    const bool local = !jobs.positioned() || jobs.source == BlockSource::kIndices;
    const size_t extra = local ? width + jobs.stored_row_bytes : 0;
    // blocks read in order (decoded, staged) or kept as indices are larger: fewer turns
    // between the workers (a JPEG's colours chosen in three quarters of the time)
    const bool large = !jobs.positioned() || jobs.source == BlockSource::kIndices;
    const bool rgb = jobs.source != BlockSource::kIndices;       // indices are read as they are
    const size_t row_bytes = (rgb ? width * 4 : width) + extra;  // RGB, records, indices
    jobs.rows_per_job =
        std::clamp<int64_t>(static_cast<int64_t>((large ? kLargeSlotBytes : kSlotBytes) / (row_bytes + 16)), 1, 64);
    // a reader's rows read best together (a TIFF's strips, each decoded whole) make the blocks,
    // and the slots may take more for them
    const int64_t together = jobs.source == BlockSource::kPlaces ? image.reader->rows_together() : 1;
    if (together > 1) {
        jobs.rows_per_job = together;
    }
    const auto rows = static_cast<size_t>(jobs.rows_per_job);
    const size_t slot_bytes = row_bytes * rows + width + 8 * rows + (counts ? kCountsBytes : 0);
    const size_t budget = together > 1
                              ? std::clamp(slot_bytes * (static_cast<size_t>(threads) + 2), kSlotsBudget, kBandsBudget)
                              : kSlotsBudget;
    const size_t slots = std::clamp<size_t>(budget / slot_bytes, 3, static_cast<size_t>(jobs.threads) + 2);
    jobs.threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs.threads), slots - 2));
    try {
        jobs.slots.resize(slots);
        for (PackSlot &slot : jobs.slots) {
            slot.rgb.resize(rgb ? width * 3 * rows : 0);
            slot.indices.resize(width);
            slot.records.resize((width + 8) * rows);
            slot.record_size.resize(rows);
            slot.stored.resize(jobs.stored_row_bytes * rows);
            slot.local.resize(local ? width * rows : 0);
        }
    } catch (const std::bad_alloc &) {
        jobs.slots.clear();  // the chunks need far less
    }
    return jobs;
}

Fault fault_of(PixelFailure failure) {
    switch (failure) {
        case PixelFailure::kNone:
            return Fault::kNone;
        case PixelFailure::kUnreadable:
            return Fault::kUnreadable;
        case PixelFailure::kAboveMaximum:
            return Fault::kAboveMaximum;
        case PixelFailure::kBroken:
            return Fault::kBroken;
    }
    return Fault::kUnreadable;
}

// Reads a block of rows: at its place when the image or the spool has places, else as the
// next in the image. Notes the first pixel that is missing or has a sample above the maximum.
void read_block(PackJobs &jobs, int64_t job, PackSlot &slot) {
    const int64_t want = jobs.rows_of(job) * jobs.width;
    const auto count = static_cast<size_t>(want);
    slot.failure = {};
    slot.first = job * jobs.rows_per_job * jobs.width;
    PixelFailure failure = PixelFailure::kNone;
    switch (jobs.source) {
        case BlockSource::kIndices:
            slot.good = static_cast<int64_t>(
                bsb_platform::read_at(jobs.spool->file.get(), slot.first, slot.local.data(), count));
            break;
        case BlockSource::kRgb:
            slot.good = static_cast<int64_t>(
                bsb_platform::read_at(jobs.spool->file.get(), slot.first * 3, slot.rgb.data(), count * 3) / 3);
            break;
        case BlockSource::kStaged:  // the rows as decoded; the workers make them RGB
            slot.good = jobs.staged->read_rows(slot.stored.data(), jobs.rows_of(job), failure) * jobs.width;
            break;
        case BlockSource::kPlaces:
            slot.good =
                static_cast<int64_t>(read_image_pixels_at(*jobs.image, slot.first, slot.rgb.data(), count, failure));
            break;
        case BlockSource::kInOrder:
            slot.good = static_cast<int64_t>(read_image_pixels(*jobs.image, slot.rgb.data(), count, failure));
            break;
    }
    if (failure == PixelFailure::kNone && slot.good < want) {
        failure = PixelFailure::kUnreadable;
    }
    if (failure != PixelFailure::kNone) {
        slot.failure = {fault_of(failure), slot.good};
    }
}

// A block's RGB into the spool the pass writes, at its place.
void keep_block(const PackJobs &jobs, PackSlot &slot) {
    const auto bytes = static_cast<size_t>(slot.good) * 3;
    slot.kept =
        jobs.keep != nullptr && bsb_platform::write_at(jobs.keep, slot.first * 3, slot.rgb.data(), bytes) == bytes;
}

// The blocks on the workers: read by each worker at its place, or in order by whichever
// worker takes the block.
// Staged rows are made RGB on the worker before `make` sees them.
template <class Read, class Make, class Write>
bool run_blocks(PackJobs &jobs, Read read, Make make, Write write) {
    const auto slots = static_cast<int>(jobs.slots.size());
    if (jobs.positioned()) {
        return run_in_order(jobs.jobs(), jobs.threads, slots, make, write);
    }
    auto expand_then_make = [&](int64_t job, int s) {
        PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        if (jobs.staged != nullptr && jobs.expand) {
            const auto width = static_cast<size_t>(jobs.width);
            for (int64_t r = 0; r * jobs.width < slot.good; ++r) {
                jobs.staged->to_rgb(slot.stored.data() + static_cast<size_t>(r) * jobs.stored_row_bytes,
                                    slot.rgb.data() + static_cast<size_t>(r) * width * 3);
            }
        }
        make(job, s);
    };
    return run_in_order(jobs.jobs(), jobs.threads, slots, read, expand_then_make, write);
}

[[noreturn]] void report(const ImageSource &image, Fault kind, int64_t x, int64_t y) {
    if (kind == Fault::kLookup) {
        fail("Error in lookup of colormap index\n");
    }
    const PixelFailure failure = kind == Fault::kAboveMaximum ? PixelFailure::kAboveMaximum
                                 : kind == Fault::kBroken     ? PixelFailure::kBroken
                                                              : PixelFailure::kUnreadable;
    fail(pixel_failure_message(image, failure, x, y));
}

[[noreturn]] void report_block(const PackJobs &jobs, int64_t job, const BlockFailure &failure) {
    report(*jobs.image, failure.kind, failure.at % jobs.width, job * jobs.rows_per_job + failure.at / jobs.width);
}

// --- images too wide for the slots, a chunk of a row at a time ----------------------------

void write_rows_by_chunks(ImageSource &image, RowPass &pass, const PixelMapper &map, const BSBImage &chart_image,
                          ChartOutput &chart) {
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkPixels) * 3);
    std::vector<uint8_t> &row = pass.row;
    std::vector<uint8_t> &record = pass.record;
    NearestCache cache;
    for (int64_t j = 0; j < image.height; ++j) {
        begin_row(chart, j);
        for (int64_t i = 0; i < image.width; i += kChunkPixels) {
            const auto want = static_cast<size_t>(std::min<int64_t>(kChunkPixels, image.width - i));
            PixelFailure failure = PixelFailure::kNone;
            const size_t good = read_image_pixels(image, chunk.data(), want, failure);
            if (map(chunk.data(), good, row.data() + i, cache) < good) {
                fail("Error in lookup of colormap index\n");
            }
            if (failure != PixelFailure::kNone) {
                fail(pixel_failure_message(image, failure, i + static_cast<int64_t>(good), j));
            }
        }
        const int32_t len = bsb_compress_row(&chart_image, static_cast<int32_t>(j), row.data(), record.data());
        emit(chart, record.data(), static_cast<size_t>(len));
    }
}

// What a pass over the whole image does: `look(slot)` on the workers for each block's pixels
// read whole (slot.rgb, slot.good), `take(slot)` in block order; a false from `take` ends the
// pass there.
struct ScanOptions {
    bool counts = false;     // the slots count colours
    bool rgb = true;         // staged rows are made RGB for `look`
    bool rewind = false;     // the image is read again from its first pixel
    bool spool_rgb = false;  // a picture read in order is kept in `spool` as RGB
};

// The pass over an image too wide for the slots: `look` and `take` a chunk of a row at a time.
template <class Look, class Take>
void scan_by_chunks(ImageSource &image, Look &look, Take &take) {
    PackSlot slot;
    slot.rgb.resize(static_cast<size_t>(kChunkPixels) * 3);
    for (int64_t j = 0; j < image.height; ++j) {
        for (int64_t i = 0; i < image.width; i += kChunkPixels) {
            const auto want = static_cast<size_t>(std::min<int64_t>(kChunkPixels, image.width - i));
            PixelFailure failure = PixelFailure::kNone;
            slot.good = static_cast<int64_t>(read_image_pixels(image, slot.rgb.data(), want, failure));
            look(slot);
            if (!take(slot)) {
                return;
            }
            if (failure != PixelFailure::kNone) {
                fail(pixel_failure_message(image, failure, i + slot.good, j));
            }
        }
    }
}

// A pass over the whole image, as `options` says. A pixel that cannot be read ends it with a
// Failure once the blocks before it are taken. An image too wide for the slots is looked at a
// chunk of a row at a time.
template <class Look, class Take>
void scan_image(ImageSource &image, PackSpool &spool, const ScanOptions &options, int threads, Look look, Take take) {
    PackJobs jobs = take_slots(image, spool, threads, options.counts);
    jobs.expand = options.rgb;
    if (options.rewind && (jobs.slots.empty() || !jobs.positioned())) {
        rewind_image(image);
    }
    if (jobs.slots.empty()) {
        scan_by_chunks(image, look, take);
        return;
    }
    File kept(options.spool_rgb && !jobs.positioned() ? bsb_platform::temporary_file() : nullptr);
    jobs.keep = kept.get();
    bool whole = jobs.keep != nullptr;  // every block so far kept
    int64_t failed_job = -1;
    BlockFailure failure;
    auto read = [&](int64_t job, int s) { read_block(jobs, job, jobs.slots[static_cast<size_t>(s)]); };
    auto make = [&](int64_t job, int s) {
        PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        if (jobs.positioned()) {
            read_block(jobs, job, slot);
        }
        if (jobs.keep != nullptr) {
            keep_block(jobs, slot);
        }
        look(slot);
    };
    auto merge = [&](int64_t job, int s) {
        PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        whole = whole && slot.kept;
        if (!take(slot)) {
            whole = false;
            return false;
        }
        if (slot.failure.kind != Fault::kNone) {
            failed_job = job;
            failure = slot.failure;
            return false;
        }
        return true;
    };
    run_blocks(jobs, read, make, merge);
    if (failed_job >= 0) {
        report_block(jobs, failed_job, failure);
    }
    if (whole) {
        spool.file = std::move(kept);
        spool.holds = PackSpool::Holds::kRgb;
    }
}

// A block's own colours, and its pixels as their indices written to `file` at their place.
void look_rgb_block(PackSlot &slot, FILE *file) {
    slot.colours = Palette{};
    const auto good = static_cast<size_t>(slot.good);
    slot.kept = collect_pixels(slot.colours, slot.rgb.data(), good) && file != nullptr && slot.local.size() >= good;
    if (slot.kept) {
        map_pixels(slot.colours, slot.rgb.data(), good, slot.local.data());
        slot.kept = bsb_platform::write_at(file, slot.first, slot.local.data(), good) == good;
    }
}

// The same from a palette picture's staged rows, which need not become RGB: each of its
// indices stands for one colour of `index_colours`.
void look_staged_block(PackSlot &slot, const StagedRows &staged, const uint8_t *index_colours, size_t width,
                       FILE *file) {
    slot.colours = Palette{};
    const auto good = static_cast<size_t>(slot.good);
    const size_t stored_bytes = slot.stored.size() / (slot.local.size() / width);
    bool seen[256] = {};
    uint8_t local_of[256] = {};
    for (size_t row = 0; row * width < good; ++row) {
        uint8_t *local = slot.local.data() + row * width;
        staged.to_indices(slot.stored.data() + row * stored_bytes, local);
        for (size_t x = 0; x < width; ++x) {
            const uint8_t p = local[x];
            if (!seen[p]) {
                seen[p] = true;
                const uint32_t key = pixel_key(index_colours + 3 * size_t{p});
                collect_color(slot.colours, key);
                local_of[p] = static_cast<uint8_t>(lookup_pixel(slot.colours, key));
            }
            local[x] = local_of[p];
        }
    }
    slot.kept = file != nullptr && bsb_platform::write_at(file, slot.first, slot.local.data(), good) == good;
}

// The image's colours as the blocks' are merged, and each block's renumbering into them for
// the spool of indices.
struct PaletteMerge {
    Palette palette;
    bool whole = false;  // every block so far kept (the writer's alone)
    std::vector<size_t> renumber_at;
    std::vector<uint8_t> renumber;
    int64_t block_rows = 0;
};

// A block's new colours all come after those of the blocks before it: merged in block
// order, they stand in the image's order of first appearance. False once the image has more
// colours than a palette holds.
bool merge_colours(PaletteMerge &merge, const PackSlot &slot, int32_t width) {
    Palette &palette = merge.palette;
    if (merge.whole && merge.renumber_at.empty() && slot.good > 0) {
        merge.block_rows = std::max<int64_t>(1, static_cast<int64_t>(slot.local.size()) / width);
    }
    merge.renumber_at.push_back(merge.renumber.size());
    for (int i = 0; i < std::min(slot.colours.num_colors, Palette::kCapacity); ++i) {
        collect_color(palette, slot.colours.color_map[i]);
        merge.renumber.push_back(static_cast<uint8_t>(lookup_pixel(palette, slot.colours.color_map[i])));
    }
    if (slot.colours.num_colors > Palette::kCapacity) {
        palette.num_colors = Palette::kCapacity + 1;  // a block of 257 colours fills any table
    }
    merge.whole = merge.whole && slot.kept && merge.renumber.size() <= kMaxRenumbering;
    return palette.num_colors <= Palette::kCapacity;
}

}  // namespace

Palette collect_palette(ImageSource &image, PackSpool &spool, int threads) {
    // The pixels of a picture read in order are kept as palette indices (a byte each), so
    // that the last pass need not decode it again: each block's pixels as the indices of its
    // own colours, written at their places by the workers, and the block's renumbering into
    // the image's colours.
    const BlockSource source = block_source(image, spool);
    const bool in_order = source == BlockSource::kInOrder || source == BlockSource::kStaged;
    File indices(in_order ? bsb_platform::temporary_file() : nullptr);
    FILE *const file = indices.get();
    PaletteMerge merge;
    merge.whole = file != nullptr;
    const StagedRows *staged = source == BlockSource::kStaged ? image.reader->staged() : nullptr;
    const uint8_t *index_colours = staged != nullptr ? staged->palette() : nullptr;
    const auto width = static_cast<size_t>(image.width);
    auto look = [&, file](PackSlot &slot) {
        if (index_colours == nullptr || slot.stored.empty()) {
            look_rgb_block(slot, file);
            return;
        }
        look_staged_block(slot, *staged, index_colours, width, file);
    };
    auto take = [&](const PackSlot &slot) { return merge_colours(merge, slot, image.width); };
    ScanOptions options;
    options.rgb = index_colours == nullptr;
    scan_image(image, spool, options, threads, look, take);
    if (merge.whole) {
        spool.file = std::move(indices);
        spool.holds = PackSpool::Holds::kIndices;
        spool.block_rows = merge.block_rows;
        spool.renumber_at = std::move(merge.renumber_at);
        spool.renumber = std::move(merge.renumber);
    }
    return merge.palette;
}

Histogram collect_histogram(ImageSource &image, PackSpool &spool, int threads) {
    Histogram histogram;
    auto look = [](PackSlot &slot) { count_block(slot.counts, slot.rgb.data(), static_cast<size_t>(slot.good)); };
    auto take = [&](const PackSlot &slot) {
        merge_block(histogram, slot.counts);
        return true;
    };
    ScanOptions options;
    options.counts = true;
    options.spool_rgb = true;
    scan_image(image, spool, options, threads, look, take);
    return histogram;
}

MappedColours map_image(ImageSource &image, PackSpool &spool, const PixelMapper &map, int threads) {
    MappedColours mapped;
    bool seen[256] = {};
    auto look = [&](PackSlot &slot) {
        const auto good = static_cast<size_t>(slot.good);
        slot.indices.resize(std::max(slot.indices.size(), good));
        const uint64_t before = slot.cache.changed;
        map(slot.rgb.data(), good, slot.indices.data(), slot.cache);
        slot.changed = slot.cache.changed - before;
        bool in_block[256] = {};
        slot.seen.clear();
        for (size_t i = 0; i < good; ++i) {
            const uint8_t v = slot.indices[i];
            if (!in_block[v]) {
                in_block[v] = true;
                slot.seen.push_back(v);
            }
        }
    };
    auto take = [&](const PackSlot &slot) {
        for (const uint8_t v : slot.seen) {
            if (!seen[v]) {
                seen[v] = true;
                mapped.order.push_back(v);
            }
        }
        mapped.changed += slot.changed;
        return true;
    };
    ScanOptions options;
    options.rewind = true;
    options.spool_rgb = true;
    scan_image(image, spool, options, threads, look, take);
    return mapped;
}

PixelMapper exact_mapper(const Palette &palette) {
    return [&palette](const uint8_t *rgb, size_t count, uint8_t *out, NearestCache & /*cache*/) {
        return map_pixels(palette, rgb, count, out);
    };
}

NearestTable nearest_table(const Histogram &histogram, const NearestColours &colours, int threads) {
    NearestTable table;
    table.histogram = &histogram;
    table.index.assign(histogram.keys.size(), 0);
    constexpr size_t kChunk = 16384;
    const auto jobs = static_cast<int64_t>((histogram.keys.size() + kChunk - 1) / kChunk);
    auto make = [&](int64_t job, int /*slot*/) {
        const size_t begin = static_cast<size_t>(job) * kChunk;
        for (size_t i = begin; i < std::min(histogram.keys.size(), begin + kChunk); ++i) {
            if (histogram.counts[i] != 0) {
                table.index[i] = static_cast<uint8_t>(nearest_index(colours, histogram.keys[i]));
            }
        }
    };
    run_in_order(jobs, threads, threads + 2, make, [](int64_t, int) { return true; });
    return table;
}

PixelMapper table_mapper(const NearestTable &table, const NearestColours &colours) {
    return [&table, &colours](const uint8_t *rgb, size_t count, uint8_t *out, NearestCache &cache) {
        for (size_t i = 0; i < count;) {
            const uint32_t key = pixel_key(rgb + 3 * i);
            size_t run = 1;
            while (i + run < count && std::memcmp(rgb + 3 * i, rgb + 3 * (i + run), 3) == 0) {
                ++run;
            }
            const int64_t slot = histogram_slot(*table.histogram, key);
            const uint8_t index = slot >= 0 ? table.index[static_cast<size_t>(slot)]
                                            : static_cast<uint8_t>(cached_nearest(colours, cache, key));
            std::memset(out + i, colours.output[index], run);
            i += run;
        }
        return count;
    };
}

PixelMapper nearest_mapper(const NearestColours &colours) {
    return [&colours](const uint8_t *rgb, size_t count, uint8_t *out, NearestCache &cache) {
        return map_nearest(colours, cache, rgb, count, out);
    };
}

RowPass take_row_pass(ImageSource &image, const PackSpool &spool, int threads) {
    RowPass pass;
    pass.jobs = std::make_shared<PackJobs>(take_slots(image, spool, threads, false));
    if (!pass.jobs->slots.empty()) {
        return pass;
    }
    const auto width = static_cast<size_t>(image.width);
    allocate(pass.row, width, image.path, "image row");
    allocate(pass.record, width + 8, image.path, "encoded row");
    return pass;
}

namespace {

// Row `r` of block `job` as palette indices in slot.indices, its first `count` pixels set: a
// spool's indices renumbered, or the block's RGB mapped (a colour without an index is the
// slot's failure).
void index_row(const PackJobs &jobs, const PackSpool &spool, const PixelMapper &map, int64_t job, int64_t r,
               PackSlot &slot) {
    const int64_t first = r * jobs.width;
    const auto count = static_cast<size_t>(std::clamp<int64_t>(slot.good - first, 0, jobs.width));
    uint8_t *indices = slot.indices.data();
    if (jobs.source == BlockSource::kIndices) {  // the first pass numbered them by their block's colours
        const uint8_t *renumber =
            spool.renumber.data() +
            spool.renumber_at[static_cast<size_t>((job * jobs.rows_per_job + r) / spool.block_rows)];
        const uint8_t *local = slot.local.data() + first;
        for (size_t x = 0; x < count; ++x) {
            indices[x] = renumber[local[x]];
        }
    } else if (const size_t mapped = map(slot.rgb.data() + first * 3, count, indices, slot.cache); mapped < count) {
        slot.failure = {Fault::kLookup, first + static_cast<int64_t>(mapped)};
    }
}

// A block's rows as chart row records, back to back in slot.records, up to the row of its
// failure.
void encode_block(const PackJobs &jobs, const PackSpool &spool, const PixelMapper &map, const BSBImage &chart_image,
                  int64_t job, PackSlot &slot) {
    size_t at = 0;
    for (int64_t r = 0; r < jobs.rows_of(job); ++r) {
        const int64_t first = r * jobs.width;
        index_row(jobs, spool, map, job, r, slot);
        if (slot.failure.kind != Fault::kNone && slot.failure.at < first + jobs.width) {
            break;  // this row is not written
        }
        const int32_t size = bsb_compress_row(&chart_image, static_cast<int32_t>(job * jobs.rows_per_job + r),
                                              slot.indices.data(), slot.records.data() + at);
        slot.record_size[static_cast<size_t>(r)] = size;
        at += static_cast<size_t>(size);
    }
}

// A block's records written to the chart in row order; false at the row of its failure.
bool emit_block(const PackJobs &jobs, int64_t job, const PackSlot &slot, ChartOutput &chart) {
    size_t at = 0;
    for (int64_t r = 0; r < jobs.rows_of(job); ++r) {
        begin_row(chart, job * jobs.rows_per_job + r);
        if (slot.failure.kind != Fault::kNone && slot.failure.at < (r + 1) * jobs.width) {
            return false;
        }
        const auto size = static_cast<size_t>(slot.record_size[static_cast<size_t>(r)]);
        emit(chart, slot.records.data() + at, size);
        at += size;
    }
    return true;
}

}  // namespace

void write_rows(ImageSource &image, const PackSpool &spool, RowPass &pass, const PixelMapper &map,
                const BSBImage &chart_image, ChartOutput &chart) {
    PackJobs &jobs = *pass.jobs;
    if (jobs.slots.empty() || !jobs.positioned()) {
        rewind_image(image);
    }
    if (jobs.slots.empty()) {
        write_rows_by_chunks(image, pass, map, chart_image, chart);
        return;
    }
    auto read = [&](int64_t job, int s) { read_block(jobs, job, jobs.slots[static_cast<size_t>(s)]); };
    auto make = [&](int64_t job, int s) {
        PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        if (jobs.positioned()) {
            read_block(jobs, job, slot);
        }
        encode_block(jobs, spool, map, chart_image, job, slot);
    };
    int64_t failed_job = -1;
    BlockFailure failure;
    auto write = [&](int64_t job, int s) {
        const PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        if (!emit_block(jobs, job, slot, chart)) {
            failed_job = job;
            failure = slot.failure;
            return false;
        }
        return true;
    };
    if (!run_blocks(jobs, read, make, write)) {
        report_block(jobs, failed_job, failure);
    }
}
