// chartpack's building blocks: the image palette, the PPM header reader and the copy of
// a template chart's header. Private to chartpack; the tests and fuzzers call them too.
#pragma once

#include <cstdint>
#include <cstdio>

// Distinct colours of an image in order of first appearance. A colour key holds red in
// bits 0-7, green in 8-15 and blue in 16-23 on every host.
struct Palette {
    static constexpr int kCapacity = 256;
    uint32_t color_map[kCapacity] = {};
    int num_colors = 0;  // 257 once a colour found the table full
};

// Turns the pixel bytes red, green, blue, 0 as read into the integer's memory into the
// colour key, whatever the host's byte order.
void fix_endian(uint32_t *pixel);

// Adds a colour the palette does not hold yet; a new colour that finds the table full
// makes the count 257.
void collect_color(Palette &palette, uint32_t key);

// The palette index of a key, or -1.
int lookup_pixel(const Palette &palette, uint32_t key);

// Bits needed to write every entry number from 1 to `count`: 0 for 0, 8 for 128 and up.
int depth_for_count(int count);

struct PpmHeader {
    int32_t width = 0;
    int32_t height = 0;
    int max_sample = 0;
};

// Reads a binary PPM header up to and including the single byte after the maximum
// sample value. Reports a header it cannot use, naming `path`, and returns false.
bool read_ppm_header(FILE *ppm, const char *path, PpmHeader &header);

// Copies the template's header lines to `out`, except palette and depth lines, up to a
// line that begins with 0x1A or the template's end. Adds the bytes written to `written`;
// returns whether a line began with "BSB/".
bool copy_template(FILE *tmpl, FILE *out, int64_t &written);
