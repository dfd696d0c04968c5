/*
 * Maps pixels to the nearest entry of a small palette, with two layers of memory in front of the
 * search. map_nearest takes a run of equal pixels at a time and asks cached_nearest, which looks
 * in the worker's own direct-mapped cache, then in the byte table shared by the copies of a
 * NearestColours, and searches when neither knows the colour. nearest_colours prepares what the
 * searches and the table rely on, so it comes first, and the keys must not change once the table
 * has begun to fill.
 */
#include "image/nearest.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

constexpr size_t kCacheSlots = size_t{1} << 14;
// A pixel key has 24 bits, so no pixel can match an empty slot.
constexpr uint32_t kEmpty = 0xFFFFFFFFU;

// The distance is at most 3 * 255 * 255 = 195075, far below the start value, so the first entry is
// always taken; the strict comparison then leaves a tie with the lowest index.
int nearest_rgb(const NearestColours &colours, uint32_t key) {
    int best = 0;
    int best_distance = 1 << 30;
    for (size_t i = 0; i < colours.keys.size(); ++i) {
        const uint32_t other = colours.keys[i];
        int distance = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((key >> shift) & 0xFFU) - static_cast<int>((other >> shift) & 0xFFU);
            distance += d * d;
        }
        if (distance < best_distance) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    }
    return best;
}

// Outward from the colours of nearest lightness: none further away in L alone can be nearer.
}  // namespace

// Starts where lab.l would be inserted among the sorted lightnesses and steps to whichever side is
// closer in L. With L of 20, 50 and 80 and a target of 55, 50 comes first; if its squared distance
// is 30, the next gap of 25 gives 625 and the walk ends. Returns -1 when there are no colours.
int nearest_index_lab(const NearestColours &colours, const Lab &lab) {
    const std::vector<uint32_t> &order = colours.by_lightness;
    const auto n = static_cast<ptrdiff_t>(order.size());
    ptrdiff_t up = std::lower_bound(order.begin(), order.end(), lab.l,
                                    [&](uint32_t i, double l) { return colours.lab[i].l < l; }) -
                   order.begin();
    ptrdiff_t down = up - 1;
    int best = -1;
    double best_distance = 0.0;
    auto consider = [&](uint32_t i) {
        const double distance = delta_e2(colours.lab[i], lab);
        // Entries come in order of lightness, not of index, so a tie needs the indices compared.
        if (best < 0 || distance < best_distance || (distance == best_distance && static_cast<int>(i) < best)) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    };
    while (up < n || down >= 0) {
        const double up_gap = up < n ? colours.lab[order[static_cast<size_t>(up)]].l - lab.l : 1e300;
        const double down_gap = down >= 0 ? lab.l - colours.lab[order[static_cast<size_t>(down)]].l : 1e300;
        const bool go_up = up_gap <= down_gap;
        const double gap = go_up ? up_gap : down_gap;
        // Counts on delta_e2 being no less than the squared L difference; an equal gap goes on, as
        // it may hold a tie with a lower index.
        if (best >= 0 && gap * gap > best_distance) {
            break;
        }
        consider(order[static_cast<size_t>(go_up ? up++ : down--)]);
    }
    return best;
}

void KnownNearest::Free::operator()(uint8_t *p) const {
    std::free(p);  // NOLINT(cppcoreguidelines-no-malloc): calloc's zero pages are taken only when touched
}

NearestColours nearest_colours(const std::vector<uint32_t> &keys, NearestColours::Metric metric) {
    NearestColours c;
    c.known = std::make_shared<KnownNearest>();
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): see KnownNearest::Free
    c.known->index.reset(static_cast<uint8_t *>(std::calloc(size_t{1} << 24, 1)));
    c.metric = metric;
    c.keys = keys;
    for (const uint32_t key : keys) {
        c.lab.push_back(lab_of_key(key));
    }
    c.by_lightness.resize(keys.size());
    std::iota(c.by_lightness.begin(), c.by_lightness.end(), 0U);
    std::stable_sort(c.by_lightness.begin(), c.by_lightness.end(),
                     [&](uint32_t x, uint32_t y) { return c.lab[x].l < c.lab[y].l; });
    for (size_t i = 0; i < 256; ++i) {
        c.output[i] = static_cast<uint8_t>(i);
    }
    return c;
}

int nearest_index(const NearestColours &colours, uint32_t key) {
    if (colours.keys.empty()) {
        return 0;
    }
    return colours.metric == NearestColours::Metric::kRgb ? nearest_rgb(colours, key)
                                                          : nearest_index_lab(colours, lab_of_key(key));
}

namespace {

int known_nearest(const NearestColours &colours, uint32_t key) {
    // Index + 1 must fit a byte: with 255 colours the last index, 254, is stored as 255, while a
    // 256th would wrap to 0, the mark for not known.
    if (!colours.known || !colours.known->index || key >= (uint32_t{1} << 24) || colours.keys.size() > 255) {
        return nearest_index(colours, key);
    }
    std::atomic_ref<uint8_t> known(colours.known->index[key]);
    const uint8_t index = known.load(std::memory_order_relaxed);
    if (index != 0) {
        return index - 1;
    }
    const int nearest = nearest_index(colours, key);
    known.store(static_cast<uint8_t>(nearest + 1), std::memory_order_relaxed);
    return nearest;
}

}  // namespace

int cached_nearest(const NearestColours &colours, NearestCache &cache, uint32_t key) {
    if (cache.keys.empty()) {
        cache.keys.assign(kCacheSlots, kEmpty);
        cache.indices.assign(kCacheSlots, 0);
    }
    // The product wraps at 32 bits and the shift leaves its top 14, one of 16384 slots; a colour
    // that falls on a taken slot replaces the one there.
    const size_t slot = ((key * 0x9E3779B1U) >> 18) & (kCacheSlots - 1);
    if (cache.keys[slot] != key) {
        cache.keys[slot] = key;
        cache.indices[slot] = static_cast<uint8_t>(known_nearest(colours, key));
    }
    return cache.indices[slot];
}

size_t map_nearest(const NearestColours &colours, NearestCache &cache, const uint8_t *rgb, size_t count, uint8_t *out) {
    if (colours.keys.empty()) {
        std::memset(out, 0, count);
        return count;
    }
    for (size_t i = 0; i < count;) {
        const uint8_t *p = rgb + 3 * i;
        const uint32_t key =
            static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
        size_t run = 1;
        while (i + run < count && std::memcmp(p, rgb + 3 * (i + run), 3) == 0) {
            ++run;
        }
        const auto index = static_cast<size_t>(cached_nearest(colours, cache, key));
        // Judged by the palette's own colour, whatever output writes for the index.
        if (colours.keys[index] != key) {
            cache.changed += run;
        }
        std::memset(out + i, colours.output[index], run);
        i += run;
    }
    return count;
}
