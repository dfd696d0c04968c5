// The image's colours: keys, order of first appearance, the full table, the depth rule, and
// the hashed lookup against a plain linear search; a block's colour counts.
#include "image/palette.h"
#include "image/histogram.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace testing_support;

namespace {

// Checks that a Palette numbers colours by first appearance, that its lookups agree with a linear
// search, and that a block's colour counts stay right when its table grows or is used again.
// Colours are compared as 24-bit keys with red in the lowest byte, which key builds by hand. Each
// palette is filled first, by collect_color or collect_pixels, and then queried through
// lookup_pixel or map_pixels. The random trials build the same table in a plain vector and compare
// the two stage by stage.
uint32_t key(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

TEST(Palette, KeyFromPixelBytes) {
    // Only three bytes are copied in, so the fourth must already be 0. A little-endian machine
    // then holds 0x332211 and a big-endian one 0x11223300; fix_endian must bring both to the same
    // key.
    uint32_t pixel = 0;
    const unsigned char rgb[3] = {0x11, 0x22, 0x33};
    std::memcpy(&pixel, rgb, 3);
    fix_endian(&pixel);
    EXPECT_EQ(pixel, key(0x11, 0x22, 0x33));
}

TEST(Palette, OrderOfFirstAppearance) {
    Palette p;
    const uint32_t blue = key(0, 0, 255);
    const uint32_t red = key(255, 0, 0);
    const uint32_t green = key(0, 255, 0);
    const uint32_t black = key(0, 0, 0);
    EXPECT_EQ(lookup_pixel(p, black), -1) << "empty palette";
    // Black comes last because its key is 0, the value unused entries hold. Blue occurs twice, so
    // five keys make four colours.
    for (const uint32_t k : {blue, red, blue, green, black}) {
        collect_color(p, k);
        if (k == green) {
            EXPECT_EQ(lookup_pixel(p, black), -1) << "unused entries hold 0 but are no colour";
        }
    }
    EXPECT_EQ(p.num_colors, 4);
    EXPECT_EQ(lookup_pixel(p, blue), 0);
    EXPECT_EQ(lookup_pixel(p, red), 1);
    EXPECT_EQ(lookup_pixel(p, green), 2);
    EXPECT_EQ(lookup_pixel(p, black), 3);
    collect_color(p, red);
    EXPECT_EQ(p.num_colors, 4);
}

TEST(Palette, FullTableCounts257) {
    Palette p;
    for (int i = 0; i < 256; ++i) {
        collect_color(p, key(i, 1, 2));
    }
    EXPECT_EQ(p.num_colors, 256);
    // The 257th distinct colour raises the count to 257 as a mark of overflow but gets no entry,
    // so its lookup fails while the first 256 keep their numbers.
    collect_color(p, key(3, 3, 3));
    EXPECT_EQ(p.num_colors, 257);
    EXPECT_EQ(lookup_pixel(p, key(3, 3, 3)), -1);
    EXPECT_EQ(lookup_pixel(p, key(255, 1, 2)), 255);
}

TEST(Palette, DepthForCount) {
    // The depth is the number of bits in the count itself, not in the highest index: 3 needs 2
    // bits, 4 needs 3. It stops at 8, even for the overflow count 257.
    const std::pair<int, int> table[] = {{0, 0},  {1, 1},  {2, 2},  {3, 2},  {4, 3},   {7, 3},   {8, 4},  {15, 4},
                                         {16, 5}, {63, 6}, {64, 7}, {65, 7}, {127, 7}, {128, 8}, {257, 8}};
    for (auto [count, depth] : table) {
        EXPECT_EQ(depth_for_count(count), depth) << count;
    }
}

int plain_lookup(const std::vector<uint32_t> &colours, uint32_t key) {
    for (size_t i = 0; i < colours.size(); ++i) {
        if (colours[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(Reference, PaletteMatchesLinearSearch) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        // The range reaches past 256, so trials can end with either a complete or an overflowing
        // palette.
        const int distinct = std::uniform_int_distribution<int>(1, 300)(rng);
        std::vector<uint32_t> pool(static_cast<size_t>(distinct));
        for (auto &k : pool) {
            k = rng() & 0xFFFFFFU;
        }
        Palette palette;
        std::vector<uint32_t> plain;
        std::vector<uint8_t> rgb;
        for (int n = 0; n < 4000; ++n) {
            const uint32_t key = pool[static_cast<size_t>(rng()) % pool.size()];
            // About a quarter of the picks become runs of 0 to 39 equal pixels; a run of 0 adds
            // nothing.
            for (auto repeat = rng() % 4 == 0 ? rng() % 40 : 1; repeat > 0; --repeat) {
                for (int b = 0; b < 3; ++b) {
                    rgb.push_back(static_cast<uint8_t>(key >> (8 * b)));
                }
            }
        }
        const bool complete = collect_pixels(palette, rgb.data(), rgb.size() / 3);
        size_t i = 0;
        // Stops once the reference holds 257 colours, to match the palette's overflow count. Going
        // on could give up to 300 and make the counts differ.
        for (; i < rgb.size() / 3 && plain.size() <= 256; ++i) {
            const uint32_t key = pixel_key(&rgb[3 * i]);
            if (plain_lookup(plain, key) < 0) {
                plain.push_back(key);
            }
        }
        ASSERT_EQ(complete, plain.size() <= 256);
        ASSERT_EQ(palette.num_colors, static_cast<int>(plain.size()));
        for (size_t c = 0; c < std::min<size_t>(plain.size(), 256); ++c) {
            ASSERT_EQ(palette.color_map[c], plain[c]);
        }
        // After an overflow the reference knows a colour the palette did not store, so lookups can
        // be compared only for complete palettes.
        if (!complete) {
            continue;
        }
        for (const uint32_t key : pool) {
            ASSERT_EQ(lookup_pixel(palette, key), plain_lookup(plain, key));
        }
        std::vector<uint8_t> mapped(rgb.size() / 3);
        ASSERT_EQ(map_pixels(palette, rgb.data(), mapped.size(), mapped.data()), mapped.size());
        for (size_t p = 0; p < mapped.size(); ++p) {
            ASSERT_EQ(mapped[p], plain_lookup(plain, pixel_key(&rgb[3 * p])));
        }
        ASSERT_EQ(lookup_pixel(palette, 0x1000000U), -1) << "no key has bits above 23";
    }
}

// A block of far more colours than its table first holds (a TIFF's band of a photograph):
// the table grows, and the counts and their order of first appearance are as if it had not.
TEST(Histogram, BlockOfManyColoursCountedInOrder) {
    constexpr size_t kColours = 300000;
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < kColours * 2; ++i) {  // every colour twice, the second time in the second half
        // The multiplier is odd, so multiplying by it modulo 2^24 maps different i to different
        // keys; all 300000 colours are distinct.
        const uint32_t k = static_cast<uint32_t>((i % kColours) * 2654435761U) & 0xFFFFFFU;
        rgb.insert(rgb.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16)});
    }
    BlockColours block;
    count_block(block, rgb.data(), kColours * 2);
    ASSERT_EQ(block.order.size(), kColours);
    for (size_t i = 0; i < kColours; i += 997) {
        // The order list holds table slots, not keys; key and count are both reached through the
        // slot.
        const uint32_t slot = block.order[i];
        EXPECT_EQ(block.keys[slot], static_cast<uint32_t>(i * 2654435761U) & 0xFFFFFFU) << i;
        EXPECT_EQ(block.counts[slot], 2U) << i;
    }
    // The first four pixels are four different colours. A count left over from the previous block
    // would make the first one 3 instead of 1.
    count_block(block, rgb.data(), 4);  // the table kept for the next block, cleared
    EXPECT_EQ(block.order.size(), 4U);
    EXPECT_EQ(block.counts[block.order[0]], 1U);
}

}  // namespace
