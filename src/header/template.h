// The header of a new chart from a template chart: its lines without the palettes and the
// depth, its size made the image's, and its alternate palettes renumbered for the image's
// colours.
#pragma once

#include "image/palette.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    std::vector<std::string> palette_lines;   // the palette pieces as they stand, in order
    std::string ifm_line;                     // the last "IFM/" piece; empty when none
    // A header made without a template (from corners, a picture's place or control points):
    // its alternate palettes are all seven, derived from the image's colours.
    bool derived_alternates = false;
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

// The lines "TAG/n,r,g,b\r\n" of each alternate palette in turn, DAY/ to PRG/, for each
// image colour n: the colour derived from the image's.
std::string derived_palette_lines(const Palette &image);

// The header's last lines for the image: "IFM/d", an "RGB/n,r,g,b" line per image colour
// (numbered from 1 in palette order) and, for each alternate palette of the template, its
// lines renumbered for the image's colours (a made header's derived ones). `warnings` gets a
// line for each alternate palette left out.
std::string palette_lines(const Template &t, const Palette &image, int depth, std::vector<std::string> &warnings);

// The header's last lines when the chart keeps the template's palette: the template's
// "IFM/" line, or "IFM/d" with the depth its highest "RGB/" entry needs when the line is
// missing or names too small a depth, then every palette line as the template has it.
// `depth` gets the chart's depth. False, with the message in `error`, when the template has
// no "RGB/" line or names an entry above 127, which no chart can hold.
bool template_palette_lines(const Template &t, std::string &text, int &depth, std::string &error);
