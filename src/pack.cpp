#include "pack.h"

#include <bit>
#include <cstring>
#include <limits>

namespace {

constexpr int depth_for_colors[8] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr int32_t endian_test = 0x11223344;

constexpr int kLineSize = 1024;  // one template line piece and its terminating zero
constexpr int kEndOfText = 0x1A;

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips whitespace and "#" comments that run to the end of their line.
int skip_space(FILE *fp) {
    int c = getc_unlocked(fp);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF) {
                c = getc_unlocked(fp);
            }
        } else if (!is_space(c)) {
            return c;
        }
        c = getc_unlocked(fp);
    }
}

// Reads a decimal number after whitespace and comments; false when none is there or it
// does not fit 32 bits. The byte after the digits is put back.
bool read_number(FILE *fp, int64_t &value) {
    int c = skip_space(fp);
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = getc_unlocked(fp);
    }
    if (c < '0' || c > '9') {
        return false;
    }
    value = 0;
    bool fits = true;
    for (; c >= '0' && c <= '9'; c = getc_unlocked(fp)) {
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int32_t>::max()) {
            fits = false;
            value = std::numeric_limits<int32_t>::max();
        }
    }
    ungetc(c, fp);
    value = negative ? -value : value;
    return fits;
}

// One piece of a template line: up to and including its line feed, at most 1023 bytes.
size_t read_piece(FILE *fp, char *line) {
    size_t n = 0;
    while (n < kLineSize - 1) {
        const int c = getc_unlocked(fp);
        if (c == EOF) {
            break;
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return n;
}

bool begins(const char *line, size_t len, const char *tag) {
    const size_t tag_len = std::strlen(tag);
    return len >= tag_len && std::memcmp(line, tag, tag_len) == 0;
}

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

size_t read_pixels(FILE *ppm, uint8_t *rgb, size_t count) { return std::fread(rgb, 1, count * 3, ppm) / 3; }

int depth_for_count(int count) {
    int depth = 0;
    while (depth < 8 && depth_for_colors[depth] <= count) {
        ++depth;
    }
    return depth;
}

bool read_ppm_header(FILE *ppm, const char *path, PpmHeader &header) {
    const int p = getc_unlocked(ppm);
    const int six = getc_unlocked(ppm);
    const int after = getc_unlocked(ppm);
    ungetc(after, ppm);
    if (p != 'P' || six != '6' || (after >= '0' && after <= '9')) {
        std::fprintf(stderr, "%s: not a binary PPM image (P6)\n", path);
        return false;
    }
    int64_t width = -1;
    int64_t height = -1;
    if (!read_number(ppm, width) || !read_number(ppm, height) || width < 0 || height < 0) {
        std::fprintf(stderr, "%s: PPM width and height must be numbers from 0 to 2147483647\n", path);
        return false;
    }
    int64_t max_sample = 0;
    if (!read_number(ppm, max_sample) || max_sample < 1 || max_sample > 255) {
        std::fprintf(stderr, "%s: PPM maximum sample value must be 1 to 255\n", path);
        return false;
    }
    getc_unlocked(ppm);  // the single whitespace byte that ends the header
    header.width = static_cast<int32_t>(width);
    header.height = static_cast<int32_t>(height);
    header.max_sample = static_cast<int>(max_sample);
    return true;
}

bool read_template(FILE *tmpl, Template &t) {
    char line[kLineSize];
    for (size_t len = read_piece(tmpl, line); len > 0; len = read_piece(tmpl, line)) {
        if (begins(line, len, "RGB/") || begins(line, len, "IFM/")) {
            continue;
        }
        if (static_cast<unsigned char>(line[0]) == kEndOfText) {
            break;
        }
        if (begins(line, len, "BSB/")) {
            t.has_bsb = true;
        }
        t.lines.emplace_back(line, len);
    }
    return t.has_bsb;
}
