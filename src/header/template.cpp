/*
 * Takes a template chart's header apart and builds a new chart's header text from it.
 * read_template sorts the pieces into plain lines, palette lines and the depth line of a Template,
 * and set_header_size then edits the plain lines in place. The closing lines come from
 * palette_lines, which numbers the image's own colours, or from template_palette_lines, which
 * keeps the template's entries. Both rely on what reading stored, so the Template must be filled
 * first. Colour keys hold red in the low byte, then green, then blue.
 */
#include "header/template.h"

#include "bsb/header_scan.h"
#include "bsb/palettes.h"
#include "image/derived_palettes.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kLineSize = 1024;  // one template line piece and its terminating zero
constexpr int kEndOfText = 0x1A;

// One piece of a template line: up to and including its line feed, at most 1023 bytes.
size_t read_piece(FILE *fp, char *line) {
    // No terminating zero is written, so the returned length alone bounds the piece. It is 0 only
    // when nothing is left to read, which is what ends the loop in read_template. A line of 2000
    // bytes comes as pieces of 1023 and 977.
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
    // The length is tested first, so that memcmp does not look past a short piece into bytes left
    // from an earlier one.
    return len >= tag_len && std::memcmp(line, tag, tag_len) == 0;
}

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
            // The pointer holds only until another alternate is added, since push_back may move
            // the elements; read_template uses it at once and does not keep it.
            return &t.alternates.back();
        }
    }
    return nullptr;
}

void take_palette_line(TemplatePalette &palette, const std::string &piece) {
    bsb_scan::PaletteEntry e;
    // Scanning starts after the tag and its slash. A line that cannot be read leaves the palette
    // as it was, and a later line for the same entry overwrites the earlier one.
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
            // Kept word for word even when its numbers could not be read, because
            // template_palette_lines copies these pieces out unchanged.
            t.palette_lines.emplace_back(line, len);
            continue;
        }
        if (begins(line, len, "IFM/")) {
            // Held apart from the other lines because the depth is written again together with the
            // palette.
            t.ifm_line.assign(line, len);
            continue;
        }
        // Looked for only at the start of a piece. Nothing after the mark is taken as header text.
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
    // Only the first "RA=" of the line is considered, and a zero byte inside the piece ends the
    // search.
    const char *tag = std::strstr(text, "RA=");
    if (tag == nullptr) {
        return false;
    }
    int32_t values[4];
    bsb_scan::Span spans[4];
    // `at` is the index in `values` where the width stands, with the height right after it; a
    // negative one means the numbers could not be read.
    const int at = bsb_scan::scan_ra(tag + 3, values, spans);
    if (at < 0) {
        return false;
    }
    // The height stands after the width: replace it first, so the width's place holds.
    const int32_t wanted[2] = {width, height};
    for (int k = 1; k >= 0; --k) {
        // A number that already agrees keeps its text, and `changed` is only ever raised, so it
        // adds up over all the lines.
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
    // For "BSB/NA=X\r\n" the answer is 8. CRs are stepped over only when an LF follows them; a
    // piece without an LF ends at its full size.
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
        // The call stands left of the || so that it runs for every line; the other way round,
        // lines after the first readable one would keep their old size.
        readable = set_line_size(line, width, height, changed) || readable;
    }
    // A readable size that already matches returns false here, and no second "RA=" is added.
    if (readable) {
        return changed;
    }
    for (std::string &line : t.lines) {
        if (line.compare(0, 4, "BSB/") == 0) {
            // Goes in before the line end: "BSB/NA=X\r\n" becomes "BSB/NA=X,RA=800,600\r\n".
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
    // At most 3 x 255 x 255 = 195075, well within an int.
    return sum;
}

// The lowest entry that both palettes name whose "RGB/" colour is nearest `colour`: an
// exact match, or the least sum of squared differences. 0 when they share none.
int matching_entry(const TemplatePalette &rgb, const TemplatePalette &alternate, const uint8_t *colour) {
    // 0 stands for nothing found yet, which works because the search starts at entry 1.
    int best = 0;
    int best_distance = 0;
    for (int n = 1; n < 256; ++n) {
        if (!rgb.named[n] || !alternate.named[n]) {
            continue;
        }
        const int distance = squared_distance(rgb.colour[n], colour);
        // The strict comparison leaves the lower entry in place when two are equally near.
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
    // Whether the palettes share an entry does not depend on the colour asked for, so any colour
    // serves as a probe.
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

std::string derived_palette_lines(const Palette &image) {
    const int count = std::min(image.num_colors, Palette::kCapacity);
    // One call gives a colour's values for all the palettes, while the lines go out palette by
    // palette, so the results are gathered first.
    std::vector<AlternateColours> derived;
    for (int i = 0; i < count; ++i) {
        derived.push_back(derived_alternates(image.color_map[i]));
    }
    std::string lines;
    for (size_t p = 0; p < std::size(kAlternatePalettes); ++p) {
        for (int i = 0; i < count; ++i) {
            // The same p picks the colour and the tag, so derived_alternates must return its
            // values in the order of kAlternatePalettes.
            const uint32_t c = derived[static_cast<size_t>(i)][p];
            lines += std::string(kAlternatePalettes[p]) + "/" + std::to_string(i + 1) + "," +
                     std::to_string(c & 0xFFU) + "," + std::to_string((c >> 8) & 0xFFU) + "," +
                     std::to_string((c >> 16) & 0xFFU) + "\r\n";
        }
    }
    return lines;
}

std::string palette_lines(const Template &t, const Palette &image, int depth, std::vector<std::string> &warnings) {
    char line[64];
    // snprintf runs as an argument, so the buffer is filled before the constructor copies it, and
    // its result is the length to copy. The appends below work the same way.
    std::string text(line, static_cast<size_t>(std::snprintf(line, sizeof line, "IFM/%d\r\n", depth)));
    for (int i = 0; i < image.num_colors && i < Palette::kCapacity; ++i) {
        const uint32_t key = image.color_map[i];
        text.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "RGB/%d,%u,%u,%u\r\n", i + 1,
                                                            key & 0xFFU, (key >> 8) & 0xFFU, (key >> 16) & 0xFFU)));
    }
    if (t.derived_alternates) {
        text += derived_palette_lines(image);
    }
    // Empty for a header from control_template, so derived lines are not followed by a second set.
    for (const TemplatePalette &alternate : t.alternates) {
        bool usable = false;
        text += alternate_palette_lines(t, alternate, image, usable);
        if (!usable) {
            warnings.push_back("Warning: " + alternate.tag +
                               "/ palette left out: the template's RGB/ palette names none of its entries\n");
        }
    }
    return text;
}

bool template_palette_lines(const Template &t, std::string &text, int &depth, std::string &error) {
    int highest = 0;
    for (int n = 1; n < 256; ++n) {
        highest = t.rgb.named[n] ? n : highest;
    }
    if (highest == 0) {
        error = "Could not find RGB/ palette lines in template file\n";
        return false;
    }
    if (highest > 127) {
        error = "Template palette has RGB/ entry " + std::to_string(highest) + "; a chart holds entries 1 to 127\n";
        return false;
    }
    // The highest number decides, not how many entries there are: a palette naming 1, 2 and 9
    // needs the depth for 9.
    const int needed = depth_for_count(highest);
    int32_t ifm = 0;
    // Skips "IFM/"; the offset is 0 for an empty line so that the pointer stays inside the string.
    const char *after = t.ifm_line.c_str() + (t.ifm_line.empty() ? 0 : 4);
    // The template's own depth stands if it can hold the highest entry and is at most 7; a deeper
    // one than needed is kept.
    if (!t.ifm_line.empty() && bsb_scan::scan_int(after, ifm) && ifm >= needed && ifm <= 7) {
        depth = ifm;
        text = t.ifm_line;
    } else {
        depth = needed;
        text = "IFM/" + std::to_string(needed) + "\r\n";
    }
    // A template's last line may lack a line end, and the next line would otherwise run on from
    // it.
    if (!text.empty() && text.back() != '\n') {
        text += "\r\n";
    }
    for (const std::string &line : t.palette_lines) {
        text += line;
        if (line.back() != '\n') {
            text += "\r\n";
        }
    }
    return true;
}
