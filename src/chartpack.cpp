// chartpack: makes a BSB chart from a PPM image, with a template chart's header lines
// and the image's own palette and depth.
#include "bsb.h"
#include "cli.h"
#include "pack.h"
#include "platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kMaxColors = 127;            // colour values have 7 bits: entry numbers 1 to 127
constexpr int64_t kMaxOffset = INT32_MAX;  // row offsets are signed 32-bit
constexpr int kNo1Shift = 9;               // a ".NO1" chart stores every byte + 9
// An encoded row takes up to width + 8 bytes, and its length is counted in 32 bits.
constexpr int32_t kMaxWidth = INT32_MAX - 8;

// The image's colours, collected once in the first pass and read from then on.
Palette palette;

[[noreturn]] void fail() { std::exit(1); }

constexpr const char *kUsage = "Usage:\n\tchartpack template.kap input.ppm output.kap\n";
constexpr const char *kAbout =
    "\nMakes a BSB chart from a binary PPM image of at most 127 colours: the template chart's\n"
    "header lines without its palette and depth, then the image's own palette, depth and rows.\n"
    "\"-\" as the image reads it from standard input, \"-\" as the output writes the chart to\n"
    "standard output. The template must be a file.\n"
    "Exit status: 0 when the chart is written, 1 on a failure (a write that fails too).\n";

// An input as a stream that can be read twice; a directory or a missing file ends here.
File open_or_fail(const char *path) {
    File fp = open_input(path);
    if (!fp) {
        fail();
    }
    return fp;
}

// The template is read whole before the output exists, so that a template that cannot be
// used leaves an existing output as it was.
Template read_template_or_fail(const char *path) {
    const File fp = open_or_fail(path);
    Template t;
    if (!read_template(fp.get(), t)) {
        std::fputs("Could not find BSB/ tag in template file\n", stderr);
        fail();
    }
    return t;
}

// Opening the output empties it: refuse when it is one of the inputs.
void refuse_output_over_input(const char *tmpl, const char *image, const char *output) {
    for (const char *input : {tmpl, image}) {
        if (same_file(input, output)) {
            std::fprintf(stderr, "%s: is an input file (%s); not overwriting it\n", output,
                         input == tmpl ? "the template" : "the image");
            fail();
        }
    }
}

// Pixels are read a chunk at a time, never more than this many, whatever the width.
constexpr int64_t kChunkPixels = 16384;

[[noreturn]] void pixel_unreadable(int64_t i, int32_t j) {
    std::fprintf(stderr, "Can't read pixel (%d,%d) from PPM file\n", static_cast<int>(i), j);
    fail();
}

[[noreturn]] void sample_above_maximum(int64_t i, int32_t j, int max_sample) {
    std::fprintf(stderr, "Pixel (%d,%d) has a sample above the PPM file's maximum value %d\n", static_cast<int>(i), j,
                 max_sample);
    fail();
}

// Reads up to `want` pixels, scaled to 0..255 when the image's maximum is below 255.
// Returns how many were read; `good` says how many of them came before a sample above the
// maximum.
size_t read_scaled(FILE *ppm, const SampleScale &scale, uint8_t *chunk, size_t want, size_t &good) {
    const size_t got = read_pixels(ppm, chunk, want);
    good = scale.max_sample == 255 ? got : scale_pixels(scale, chunk, got);
    return got;
}

// First pass: the colours in order of first appearance, up to the 257th.
void collect_palette(FILE *ppm, const PpmHeader &header, const SampleScale &scale, std::vector<uint8_t> &chunk) {
    for (int32_t j = 0; j < header.height; ++j) {
        for (int64_t i = 0; i < header.width; i += kChunkPixels) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kChunkPixels, header.width - i));
            size_t good = 0;
            const size_t got = read_scaled(ppm, scale, chunk.data(), want, good);
            if (!collect_pixels(palette, chunk.data(), good)) {
                return;
            }
            if (good < got) {
                sample_above_maximum(i + static_cast<int64_t>(good), j, header.max_sample);
            }
            if (got < want) {
                pixel_unreadable(i + static_cast<int64_t>(got), j);
            }
        }
    }
}

void check_color_limit() {
    if (palette.num_colors > 128) {
        std::fprintf(stderr, "Too many colors for BSB format (%d > 128 max.)\n", palette.num_colors);
        std::fputs("Try reducing the colors.\n\tE.g.\n\tconvert -colors 128 ...\n", stderr);
        fail();
    }
    if (palette.num_colors > kMaxColors) {
        std::fprintf(stderr, "Too many colors for BSB format (%d > %d max.)\n", palette.num_colors, kMaxColors);
        std::fprintf(stderr, "Try reducing the colors.\n\tE.g.\n\tconvert -colors %d ...\n", kMaxColors);
        fail();
    }
}

template <class T>
std::vector<T> allocate_or_fail(int64_t count, const char *what) {
    try {
        return std::vector<T>(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "Cannot allocate %lld bytes for %s\n",
                     static_cast<long long>(count) * static_cast<long long>(sizeof(T)), what);
        fail();
    }
}

// Writes bytes to the chart and counts them: row offsets are positions in the output.
void emit(Output &out, const void *data, size_t len, int64_t &written) {
    write_output(out, data, len);
    written += static_cast<int64_t>(len);
}

void write_template_lines(Output &out, const Template &t, int64_t &written) {
    for (const std::string &line : t.lines) {
        emit(out, line.data(), line.size(), written);
    }
}

// The depth line, the image's palette and, for each alternate palette of the template,
// its colours renumbered for the image's. Warns of an alternate palette left out.
std::string palette_text(const Template &tmpl, int depth) {
    char line[64];
    std::string text(line, static_cast<size_t>(std::snprintf(line, sizeof line, "IFM/%d\r\n", depth)));
    for (int i = 0; i < palette.num_colors; ++i) {
        const uint32_t key = palette.color_map[i];
        text.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "RGB/%d,%u,%u,%u\r\n", i + 1,
                                                            key & 0xFFU, (key >> 8) & 0xFFU, (key >> 16) & 0xFFU)));
    }
    for (const TemplatePalette &alternate : tmpl.alternates) {
        bool usable = false;
        text += alternate_palette_lines(tmpl, alternate, palette, usable);
        if (!usable) {
            std::fprintf(stderr,
                         "Warning: %s/ palette left out: the template's RGB/ palette names none of its entries\n",
                         alternate.tag.c_str());
        }
    }
    return text;
}

void write_palette_and_depth(Output &out, const std::string &text, int depth, int64_t &written) {
    emit(out, text.data(), text.size(), written);
    const unsigned char end_of_text[3] = {0x1A, 0x00, static_cast<unsigned char>(depth)};
    emit(out, end_of_text, sizeof end_of_text, written);
}

int32_t offset_or_fail(int64_t written) {
    if (written > kMaxOffset) {
        std::fputs("Chart too large for BSB format: row offsets would pass 2147483647 bytes\n", stderr);
        fail();
    }
    return static_cast<int32_t>(written);
}

// Second pass: each row mapped to palette indices, encoded and written.
void write_rows(FILE *ppm, const SampleScale &scale, Output &out, const BSBImage &image, std::vector<uint8_t> &buf,
                std::vector<uint8_t> &chunk, std::vector<int32_t> &index, int64_t &written) {
    std::vector<uint8_t> scratch = allocate_or_fail<uint8_t>(int64_t{image.width} + 8, "encoded row");
    for (int32_t j = 0; j < image.height; ++j) {
        index[static_cast<size_t>(j)] = offset_or_fail(written);
        for (int64_t i = 0; i < image.width; i += kChunkPixels) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kChunkPixels, image.width - i));
            size_t good = 0;
            const size_t got = read_scaled(ppm, scale, chunk.data(), want, good);
            if (map_pixels(palette, chunk.data(), good, buf.data() + static_cast<size_t>(i)) < good) {
                std::fputs("Error in lookup of colormap index\n", stderr);
                fail();
            }
            if (good < got) {
                sample_above_maximum(i + static_cast<int64_t>(good), j, scale.max_sample);
            }
            if (got < want) {
                pixel_unreadable(i + static_cast<int64_t>(got), j);
            }
        }
        const int32_t len = bsb_compress_row(&image, j, buf.data(), scratch.data());
        emit(out, scratch.data(), static_cast<size_t>(len), written);
    }
}

// The index table through the library's writer; a ".NO1" chart's through a temporary
// stream first, to take the shift.
void write_index(Output &out, int32_t height, const std::vector<int32_t> &index) {
    if (out.shift == 0) {
        if (bsb_write_index(out.fp, height, index.data()) != 1) {
            output_failed(out);
        }
        return;
    }
    const File table(std::tmpfile());
    if (!table || bsb_write_index(table.get(), height, index.data()) != 1 || std::fflush(table.get()) != 0 ||
        std::fseek(table.get(), 0, SEEK_SET) != 0) {
        report_errno("tmpfile()");
        fail();
    }
    unsigned char block[4096];
    for (size_t n = 0; (n = std::fread(block, 1, sizeof block, table.get())) > 0;) {
        write_output(out, block, n);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (const auto status = check_command_line(argc, argv, 3, "chartpack", kUsage, kAbout)) {
        return *status;
    }
    const char *tmpl_path = argv[1];
    const char *image_path = argv[2];
    const char *out_path = argv[3];
    if (is_standard_stream(tmpl_path)) {
        std::fputs("The template cannot be standard input: give a chart or header file\n", stderr);
        return 1;
    }
    refuse_output_over_input(tmpl_path, image_path, out_path);

    const File ppm = open_or_fail(image_path);
    PpmHeader header;
    if (!read_ppm_header(ppm.get(), image_path, header)) {
        return 1;
    }
    if (header.width > kMaxWidth) {
        std::fprintf(stderr, "Image too wide for BSB format: %d pixels a row, at most %d\n", header.width, kMaxWidth);
        return 1;
    }
    const int64_t start_of_raster = bsb_platform::tell(ppm.get());
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkPixels) * 3);
    const SampleScale scale = sample_scale(header.max_sample);
    collect_palette(ppm.get(), header, scale, chunk);
    bsb_platform::seek(ppm.get(), start_of_raster, SEEK_SET);
    check_color_limit();

    BSBImage image{};
    image.width = header.width;
    image.height = header.height;
    image.depth = static_cast<int8_t>(depth_for_count(palette.num_colors));
    // Taken before the output exists, so that a failure leaves no file behind.
    std::vector<uint8_t> buf = allocate_or_fail<uint8_t>(image.width, "image row");

    Template tmpl = read_template_or_fail(tmpl_path);
    if (set_header_size(tmpl, image.width, image.height)) {
        std::fprintf(stderr, "Warning: header size set to the image's, RA=%d,%d; check the template's REF/ points\n",
                     image.width, image.height);
    }
    const std::string palette_lines = palette_text(tmpl, image.depth);

    Output out = open_output(out_path);
    if (!is_standard_stream(out_path) && bsb_is_no1_name(out_path) == 1) {
        out.shift = kNo1Shift;
    }
    int64_t written = 0;
    write_template_lines(out, tmpl, written);
    write_palette_and_depth(out, palette_lines, image.depth, written);

    std::vector<int32_t> index = allocate_or_fail<int32_t>(int64_t{image.height} + 1, "row index");
    write_rows(ppm.get(), scale, out, image, buf, chunk, index, written);
    index[static_cast<size_t>(image.height)] = offset_or_fail(written);
    write_index(out, image.height, index);
    finish_output(out);
    return 0;
}
