// An image's colours: collected in order of first appearance, looked up as palette indices,
// and the chart depth their number needs.
#pragma once

#include <cstddef>
#include <cstdint>

// Distinct colours of an image in order of first appearance. A colour key holds red in
// bits 0-7, green in 8-15 and blue in 16-23 on every host.
struct Palette {
    static constexpr int kCapacity = 256;
    static constexpr int kSlots = 1024;  // hash slots, four per colour: probes stay short
    uint32_t color_map[kCapacity] = {};
    int num_colors = 0;  // 257 once a colour found the table full
    // Open-addressing hash over color_map: palette index + 1, 0 for an empty slot. It finds
    // the same index as a scan of color_map from its start, since entries are distinct.
    uint16_t slots[kSlots] = {};
};

// Turns the pixel bytes red, green, blue, 0 as read into the integer's memory into the
// colour key, whatever the host's byte order.
void fix_endian(uint32_t *pixel);

// Adds a colour the palette does not hold yet; a new colour that finds the table full
// makes the count 257.
void collect_color(Palette &palette, uint32_t key);

// The palette index of a key, or -1.
int lookup_pixel(const Palette &palette, uint32_t key);

// The colour key of a pixel's three bytes red, green, blue.
uint32_t pixel_key(const uint8_t *rgb);

// Collects the colours of `count` pixels (3 bytes each) in order. Returns false as soon as
// the count passes 256, leaving the rest unread.
bool collect_pixels(Palette &palette, const uint8_t *rgb, size_t count);

// Stores the palette index of each of `count` pixels in `out`. Returns how many pixels
// were mapped: fewer than `count` when a colour is not in the palette.
size_t map_pixels(const Palette &palette, const uint8_t *rgb, size_t count, uint8_t *out);

// Bits needed to write every entry number from 1 to `count`: 0 for 0, 8 for 128 and up.
int depth_for_count(int count);
