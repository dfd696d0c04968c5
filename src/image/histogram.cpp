/*
 * Counts how many pixels have each colour, first per block and then for the whole picture.
 * count_block fills a table of its own and touches no histogram, and merge_block then adds that
 * table to the shared one. The histogram begins as an exact hash table and turns for good into
 * sums over coarse cells when one colour too many arrives. histogram_colours reads the result out
 * of either form.
 */
#include "image/histogram.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFFU;  // no colour key has bits above 23
constexpr size_t kCells = size_t{1} << 18;

// The mask works as a remainder only because table sizes are powers of two.
size_t hash_of(uint32_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B1U) >> 8) & mask; }

// Joins the top six bits of each channel. Red 200, green 100, blue 40 give 50 + 25 * 64 + 10 *
// 4096 = 42610, shared with reds 200-203, greens 100-103 and blues 40-43.
size_t cell_of(uint32_t key) { return ((key >> 2) & 0x3FU) | ((key >> 10) & 0x3FU) << 6 | ((key >> 18) & 0x3FU) << 12; }

uint32_t key_at(const uint8_t *rgb) {
    return static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[2]) << 16;
}

void add_to_cells(Histogram &h, uint32_t key, uint64_t count) {
    uint64_t *cell = &h.sums[cell_of(key) * 4];
    // Must come before the count is added, since a zero count is what marks an unused cell.
    h.distinct += cell[0] == 0 ? 1 : 0;
    cell[0] += count;
    cell[1] += (key & 0xFFU) * count;
    cell[2] += ((key >> 8) & 0xFFU) * count;
    cell[3] += ((key >> 16) & 0xFFU) * count;
}

// Too many colours to count exactly: the counts so far go into cells, and so does the rest.
void switch_to_cells(Histogram &h) {
    std::vector<uint32_t> keys = std::move(h.keys);
    std::vector<uint64_t> counts = std::move(h.counts);
    h.keys = {};
    h.counts = {};
    h.exact = false;
    // From here on it counts cells in use, so it starts again as the old colours are added.
    h.distinct = 0;
    h.sums.assign(kCells * 4, 0);
    for (size_t slot = 0; slot < keys.size(); ++slot) {
        if (keys[slot] != kEmpty) {
            add_to_cells(h, keys[slot], counts[slot]);
        }
    }
}

void add_exact(Histogram &h, uint32_t key, uint64_t count) {
    if (h.keys.empty()) {
        // Twice as many slots as colours allowed, so a probe is sure to meet an empty slot and
        // end. This table never grows, so a colour keeps its slot until the switch to cells.
        h.keys.assign(Histogram::kMaxExactColours * 2, kEmpty);
        h.counts.assign(Histogram::kMaxExactColours * 2, 0);
    }
    const size_t mask = h.keys.size() - 1;
    size_t slot = hash_of(key, mask);
    while (h.keys[slot] != kEmpty && h.keys[slot] != key) {
        slot = (slot + 1) & mask;
    }
    if (h.keys[slot] == kEmpty) {
        // Only a new colour triggers the switch; one already in the full table is still counted
        // exactly.
        if (h.distinct == Histogram::kMaxExactColours) {
            switch_to_cells(h);
            add_to_cells(h, key, count);
            return;
        }
        h.keys[slot] = key;
        ++h.distinct;
    }
    h.counts[slot] += count;
}

}  // namespace

namespace {

// A block's table starts at most this large and doubles when half full: its memory follows
// the block's colours, not its pixels (a block of a TIFF's strip can hold millions).
constexpr size_t kFirstBlockTable = size_t{1} << 17;

// The slot of `key` in the table: its own, or the empty one where it goes.
size_t block_slot(const BlockColours &block, uint32_t key) {
    const size_t mask = block.keys.size() - 1;
    size_t slot = hash_of(key, mask);
    while (block.keys[slot] != kEmpty && block.keys[slot] != key) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

// The table twice as large, its colours in the same order of first appearance.
void grow_block(BlockColours &block) {
    BlockColours grown;
    grown.keys.assign(block.keys.size() * 2, kEmpty);
    grown.counts.assign(block.keys.size() * 2, 0);
    grown.order.reserve(block.order.size() * 2);
    for (const uint32_t old : block.order) {
        const size_t slot = block_slot(grown, block.keys[old]);
        grown.keys[slot] = block.keys[old];
        grown.counts[slot] = block.counts[old];
        grown.order.push_back(static_cast<uint32_t>(slot));
    }
    block = std::move(grown);
}

}  // namespace

void count_block(BlockColours &block, const uint8_t *rgb, size_t pixels) {
    size_t size = 1024;
    // 10000 pixels ask for 20000 slots and get 32768, the next power of two.
    while (size < pixels * 2 && size < kFirstBlockTable) {
        size *= 2;
    }
    if (block.keys.size() < size) {
        block.keys.assign(size, kEmpty);
        block.counts.assign(size, 0);
    } else {
        // Clearing only the slots in use keeps a small block cheap after a large one has grown the
        // table.
        for (const uint32_t slot : block.order) {  // the last block's, cleared
            block.keys[slot] = kEmpty;
            block.counts[slot] = 0;
        }
    }
    block.order.clear();
    for (size_t i = 0; i < pixels;) {
        const uint32_t key = key_at(rgb + 3 * i);
        size_t run = 1;  // neighbouring pixels mostly share a colour
        while (i + run < pixels && std::memcmp(rgb + 3 * i, rgb + 3 * (i + run), 3) == 0) {
            ++run;
        }
        size_t slot = block_slot(block, key);
        if (block.keys[slot] == kEmpty) {
            // Keeps the table at most half full: in 1024 slots the 513th colour makes it grow to
            // 2048.
            if ((block.order.size() + 1) * 2 > block.keys.size()) {
                grow_block(block);
                // Growing moves the colours to other slots, so the one found before no longer
                // holds.
                slot = block_slot(block, key);
            }
            block.keys[slot] = key;
            block.order.push_back(static_cast<uint32_t>(slot));
        }
        block.counts[slot] += static_cast<uint32_t>(run);
        i += run;
    }
}

void merge_block(Histogram &histogram, const BlockColours &block) {
    for (const uint32_t slot : block.order) {
        const uint32_t key = block.keys[slot];
        const uint64_t count = block.counts[slot];
        // Tested for each colour, because add_exact may switch the histogram to cells in the
        // middle of a block.
        if (histogram.exact) {
            add_exact(histogram, key, count);
        } else {
            add_to_cells(histogram, key, count);
        }
    }
}

int64_t histogram_slot(const Histogram &histogram, uint32_t key) {
    // Before the first merge the table has no slots, so there would be nothing to probe.
    if (!histogram.exact || histogram.keys.empty()) {
        return -1;
    }
    const size_t mask = histogram.keys.size() - 1;
    for (size_t slot = hash_of(key, mask);; slot = (slot + 1) & mask) {
        if (histogram.keys[slot] == key) {
            return static_cast<int64_t>(slot);
        }
        if (histogram.keys[slot] == kEmpty) {
            return -1;
        }
    }
}

std::vector<ColourCount> histogram_colours(const Histogram &histogram) {
    std::vector<ColourCount> colours;
    colours.reserve(histogram.distinct);
    if (histogram.exact) {
        for (size_t slot = 0; slot < histogram.keys.size(); ++slot) {
            const uint32_t key = histogram.keys[slot];
            if (key != kEmpty) {
                colours.push_back({key,
                                   histogram.counts[slot],
                                   {static_cast<double>(key & 0xFFU), static_cast<double>((key >> 8) & 0xFFU),
                                    static_cast<double>((key >> 16) & 0xFFU)}});
            }
        }
        // Colours that collide take slots in order of arrival, so table order varies with the
        // order of the blocks; sorting removes that.
        std::sort(colours.begin(), colours.end(),
                  [](const ColourCount &x, const ColourCount &y) { return x.key < y.key; });
        return colours;
    }
    for (size_t cell = 0; cell < kCells; ++cell) {
        const uint64_t *sums = &histogram.sums[cell * 4];
        if (sums[0] == 0) {
            continue;
        }
        ColourCount c;
        c.count = sums[0];
        uint32_t rounded[3];
        for (int k = 0; k < 3; ++k) {
            c.mean[k] = static_cast<double>(sums[k + 1]) / static_cast<double>(sums[0]);
            // Rounds the mean in whole numbers, halves up: a sum of 5 over 2 pixels gives (10 + 2)
            // / 4 = 3. A mean of 8-bit values stays within 255, so the channels cannot run into
            // each other in the key.
            rounded[k] = static_cast<uint32_t>((sums[k + 1] * 2 + sums[0]) / (sums[0] * 2));
        }
        c.key = rounded[0] | rounded[1] << 8 | rounded[2] << 16;
        colours.push_back(c);
    }
    return colours;
}
