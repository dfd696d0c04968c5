#include "image/palette.h"

#include <bit>
#include <cstring>

namespace {

constexpr int depth_for_colors[8] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr int32_t endian_test = 0x11223344;

}  // namespace

void fix_endian(uint32_t *pixel) {
    unsigned char first = 0;
    std::memcpy(&first, &endian_test, 1);
    if (first == 0x11) {
        unsigned char b[4];
        std::memcpy(b, pixel, 4);
        const unsigned char swapped[4] = {b[3], b[2], b[1], b[0]};
        std::memcpy(pixel, swapped, 4);
    }
}

namespace {

size_t slot_of(uint32_t key) { return static_cast<size_t>((key * 0x9E3779B1U) >> 22); }  // top 10 bits

}  // namespace

int lookup_pixel(const Palette &palette, uint32_t key) {
    for (size_t slot = slot_of(key);; slot = (slot + 1) % Palette::kSlots) {
        const int entry = palette.slots[slot];
        if (entry == 0) {
            return -1;
        }
        if (palette.color_map[entry - 1] == key) {
            return entry - 1;
        }
    }
}

void collect_color(Palette &palette, uint32_t key) {
    if (lookup_pixel(palette, key) >= 0) {
        return;
    }
    if (palette.num_colors < Palette::kCapacity) {
        palette.color_map[palette.num_colors] = key;
        size_t slot = slot_of(key);
        while (palette.slots[slot] != 0) {
            slot = (slot + 1) % Palette::kSlots;
        }
        palette.slots[slot] = static_cast<uint16_t>(palette.num_colors + 1);
    }
    ++palette.num_colors;
}

uint32_t pixel_key(const uint8_t *rgb) {
    uint32_t pixel = 0;
    std::memcpy(&pixel, rgb, 3);
    fix_endian(&pixel);
    return pixel;
}

namespace {

// Position in memory of the first byte in which two different 8-byte words differ.
size_t first_differing_byte(uint64_t a, uint64_t b) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<size_t>(std::countr_zero(a ^ b)) / 8;
    } else {
        return static_cast<size_t>(std::countl_zero(a ^ b)) / 8;
    }
}

// Pixels in the run of one colour that starts at rgb[0], at most `count`. A run of k pixels
// is where each byte equals the byte three places on, so the scan compares 8 bytes at once.
size_t run_length(const uint8_t *rgb, size_t count) {
    const size_t last = count * 3 - 3;  // compare byte j with byte j + 3 for j below this
    size_t j = 0;
    for (; j + 8 <= last; j += 8) {
        uint64_t here = 0;
        uint64_t next = 0;
        std::memcpy(&here, rgb + j, 8);
        std::memcpy(&next, rgb + j + 3, 8);
        if (here != next) {
            return (j + first_differing_byte(here, next)) / 3 + 1;
        }
    }
    while (j < last && rgb[j] == rgb[j + 3]) {
        ++j;
    }
    return j / 3 + 1;
}

}  // namespace

// Neighbouring pixels mostly share a colour: each pass looks a colour up once per run.
bool collect_pixels(Palette &palette, const uint8_t *rgb, size_t count) {
    for (size_t i = 0; i < count;) {
        collect_color(palette, pixel_key(rgb + 3 * i));
        if (palette.num_colors > Palette::kCapacity) {
            return false;
        }
        i += run_length(rgb + 3 * i, count - i);
    }
    return true;
}

size_t map_pixels(const Palette &palette, const uint8_t *rgb, size_t count, uint8_t *out) {
    for (size_t i = 0; i < count;) {
        const int index = lookup_pixel(palette, pixel_key(rgb + 3 * i));
        if (index < 0) {
            return i;
        }
        const size_t n = run_length(rgb + 3 * i, count - i);
        std::memset(out + i, index, n);
        i += n;
    }
    return count;
}

int depth_for_count(int count) {
    int depth = 0;
    while (depth < 8 && depth_for_colors[depth] <= count) {
        ++depth;
    }
    return depth;
}
