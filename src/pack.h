// chartpack's building blocks: the image palette, the PPM header reader and the copy of
// a template chart's header. Private to chartpack; the tests and fuzzers call them too.
#pragma once

#include <cstdint>
#include <cstdio>

#include <string>
#include <vector>
#include "palettes.h"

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

// Reads up to `count` pixels into `rgb`; returns how many whole pixels were read.
size_t read_pixels(FILE *ppm, uint8_t *rgb, size_t count);

// Bits needed to write every entry number from 1 to `count`: 0 for 0, 8 for 128 and up.
int depth_for_count(int count);

// Samples of an image whose maximum value is below 255 are scaled to 0..255 as
// (s x 255 + max / 2) / max, as netpbm's pnmdepth 255 does.
struct SampleScale {
    int max_sample = 255;
    uint8_t table[256] = {};
};

SampleScale sample_scale(int max_sample);

// Scales `count` pixels in place. Returns how many pixels come before the first with a
// sample above the maximum (`count` when there is none); that pixel and those after it are
// left as they were.
size_t scale_pixels(const SampleScale &scale, uint8_t *rgb, size_t count);

struct PpmHeader {
    int32_t width = 0;
    int32_t height = 0;
    int max_sample = 0;
};

// Reads a binary PPM header up to and including the single byte after the maximum
// sample value. Reports a header it cannot use, naming `path`, and returns false.
bool read_ppm_header(FILE *ppm, const char *path, PpmHeader &header);

// One palette of a template: the colour that its lines give each entry number 1 to 255,
// read as "RGB/" lines are (a later line for the same entry wins).
struct TemplatePalette {
    std::string tag;  // "RGB", "NGT", ...
    bool named[256] = {};
    uint8_t colour[256][3] = {};
};

// What a new chart takes from its template, read whole before the output is created: the
// header's line pieces up to a line that begins with 0x1A or the template's end, without
// the palette lines ("RGB/" and the alternate palettes) and the depth line. Pieces are
// lines of at most 1023 bytes with their line ends; longer lines come in several pieces,
// each judged as a line.
struct Template {
    std::vector<std::string> lines;
    bool has_bsb = false;  // a line began with "BSB/"
    TemplatePalette rgb{"RGB"};
    std::vector<TemplatePalette> alternates;  // in the order their tags first appear
};

// Reads the template; returns whether a line began with "BSB/".
bool read_template(FILE *tmpl, Template &t);

// Makes the header's size the image's: in each line, the numbers of the "RA=" that a chart
// reader takes become `width` and `height` where they differ; with no readable "RA=" at
// all, ",RA=w,h" ends the first "BSB/" line. Returns whether any line changed.
bool set_header_size(Template &t, int32_t width, int32_t height);

// The lines "TAG/n,r,g,b\r\n" for each image colour n: the alternate colour of the
// template's "RGB/" entry of that colour, or of the nearest one, among the entries that both
// palettes name. Empty, and `usable` false, when the two share no entry.
std::string alternate_palette_lines(const Template &t, const TemplatePalette &alternate, const Palette &image,
                                    bool &usable);
