#include "pack.h"

#include "header_scan.h"
#include "platform.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr int depth_for_colors[8] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr int32_t endian_test = 0x11223344;

constexpr int kLineSize = 1024;  // one template line piece and its terminating zero
constexpr int kEndOfText = 0x1A;

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips whitespace and "#" comments that run to the end of their line.
int skip_space(FILE *fp) {
    int c = bsb_platform::read_byte(fp);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF) {
                c = bsb_platform::read_byte(fp);
            }
        } else if (!is_space(c)) {
            return c;
        }
        c = bsb_platform::read_byte(fp);
    }
}

// Reads a decimal number after whitespace and comments; false when none is there or it
// does not fit 32 bits. The byte after the digits is put back.
bool read_number(FILE *fp, int64_t &value) {
    int c = skip_space(fp);
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = bsb_platform::read_byte(fp);
    }
    if (c < '0' || c > '9') {
        return false;
    }
    value = 0;
    bool fits = true;
    for (; c >= '0' && c <= '9'; c = bsb_platform::read_byte(fp)) {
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
        const int c = bsb_platform::read_byte(fp);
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

SampleScale sample_scale(int max_sample) {
    SampleScale scale;
    scale.max_sample = max_sample;
    for (int s = 0; s <= max_sample && s < 256; ++s) {
        scale.table[s] = static_cast<uint8_t>((s * 255 + max_sample / 2) / max_sample);
    }
    return scale;
}

size_t scale_pixels(const SampleScale &scale, uint8_t *rgb, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t *pixel = rgb + 3 * i;
        if (pixel[0] > scale.max_sample || pixel[1] > scale.max_sample || pixel[2] > scale.max_sample) {
            return i;
        }
        for (int k = 0; k < 3; ++k) {
            pixel[k] = scale.table[pixel[k]];
        }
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

bool read_ppm_header(FILE *ppm, const char *path, PpmHeader &header) {
    const int p = bsb_platform::read_byte(ppm);
    const int six = bsb_platform::read_byte(ppm);
    const int after = bsb_platform::read_byte(ppm);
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
    bsb_platform::read_byte(ppm);  // the single whitespace byte that ends the header
    header.width = static_cast<int32_t>(width);
    header.height = static_cast<int32_t>(height);
    header.max_sample = static_cast<int>(max_sample);
    return true;
}

namespace {

// The palette a piece belongs to when it is a palette line: "RGB/" or an alternate tag.
TemplatePalette *palette_of_piece(Template &t, const char *line, size_t len) {
    if (begins(line, len, "RGB/")) {
        return &t.rgb;
    }
    for (const char *tag : kAlternatePalettes) {
        if (len > 3 && std::memcmp(line, tag, 3) == 0 && line[3] == '/') {
            for (TemplatePalette &alternate : t.alternates) {
                if (alternate.tag == tag) {
                    return &alternate;
                }
            }
            t.alternates.push_back(TemplatePalette{tag});
            return &t.alternates.back();
        }
    }
    return nullptr;
}

void take_palette_line(TemplatePalette &palette, const std::string &piece) {
    bsb_scan::PaletteEntry e;
    if (bsb_scan::scan_palette_entry(piece.c_str() + palette.tag.size() + 1, e)) {
        const auto n = static_cast<size_t>(e.entry);
        palette.named[n] = true;
        palette.colour[n][0] = e.red;
        palette.colour[n][1] = e.green;
        palette.colour[n][2] = e.blue;
    }
}

}  // namespace

bool read_template(FILE *tmpl, Template &t) {
    char line[kLineSize];
    for (size_t len = read_piece(tmpl, line); len > 0; len = read_piece(tmpl, line)) {
        if (TemplatePalette *palette = palette_of_piece(t, line, len)) {
            take_palette_line(*palette, std::string(line, len));
            continue;
        }
        if (begins(line, len, "IFM/")) {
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

namespace {

// Rewrites the size numbers of the line's "RA=", if a reader can read it. Returns whether
// the line has a readable "RA=".
bool set_line_size(std::string &line, int32_t width, int32_t height, bool &changed) {
    const char *text = line.c_str();
    const char *tag = std::strstr(text, "RA=");
    if (tag == nullptr) {
        return false;
    }
    int32_t values[4];
    bsb_scan::Span spans[4];
    const int at = bsb_scan::scan_ra(tag + 3, values, spans);
    if (at < 0) {
        return false;
    }
    // The height stands after the width: replace it first, so the width's place holds.
    const int32_t wanted[2] = {width, height};
    for (int k = 1; k >= 0; --k) {
        if (values[at + k] != wanted[k]) {
            const auto begin = static_cast<size_t>(spans[at + k].begin - text);
            const auto length = static_cast<size_t>(spans[at + k].end - spans[at + k].begin);
            line.replace(begin, length, std::to_string(wanted[k]));
            changed = true;
        }
    }
    return true;
}

// The position of a piece's line end: its final LF and the CRs before it.
size_t line_end(const std::string &line) {
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') {
        --end;
        while (end > 0 && line[end - 1] == '\r') {
            --end;
        }
    }
    return end;
}

}  // namespace

bool set_header_size(Template &t, int32_t width, int32_t height) {
    bool changed = false;
    bool readable = false;
    for (std::string &line : t.lines) {
        readable = set_line_size(line, width, height, changed) || readable;
    }
    if (readable) {
        return changed;
    }
    for (std::string &line : t.lines) {
        if (line.compare(0, 4, "BSB/") == 0) {
            line.insert(line_end(line), ",RA=" + std::to_string(width) + "," + std::to_string(height));
            return true;
        }
    }
    return false;
}

namespace {

int squared_distance(const uint8_t *a, const uint8_t *b) {
    int sum = 0;
    for (int k = 0; k < 3; ++k) {
        const int d = a[k] - b[k];
        sum += d * d;
    }
    return sum;
}

// The lowest entry that both palettes name whose "RGB/" colour is nearest `colour`: an
// exact match, or the least sum of squared differences. 0 when they share none.
int matching_entry(const TemplatePalette &rgb, const TemplatePalette &alternate, const uint8_t *colour) {
    int best = 0;
    int best_distance = 0;
    for (int n = 1; n < 256; ++n) {
        if (!rgb.named[n] || !alternate.named[n]) {
            continue;
        }
        const int distance = squared_distance(rgb.colour[n], colour);
        if (best == 0 || distance < best_distance) {
            best = n;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

std::string alternate_palette_lines(const Template &t, const TemplatePalette &alternate, const Palette &image,
                                    bool &usable) {
    const uint8_t any[3] = {0, 0, 0};
    usable = matching_entry(t.rgb, alternate, any) != 0;
    std::string lines;
    if (!usable) {
        return lines;
    }
    for (int i = 0; i < image.num_colors && i < Palette::kCapacity; ++i) {
        const uint32_t key = image.color_map[i];
        const uint8_t colour[3] = {static_cast<uint8_t>(key & 0xFFU), static_cast<uint8_t>((key >> 8) & 0xFFU),
                                   static_cast<uint8_t>((key >> 16) & 0xFFU)};
        const uint8_t *c = alternate.colour[matching_entry(t.rgb, alternate, colour)];
        lines += alternate.tag + "/" + std::to_string(i + 1) + "," + std::to_string(c[0]) + "," + std::to_string(c[1]) +
                 "," + std::to_string(c[2]) + "\r\n";
    }
    return lines;
}
