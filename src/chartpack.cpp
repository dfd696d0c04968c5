// chartpack: makes a BSB chart from a PPM image, with a template chart's header lines
// and the image's own palette and depth.
#include "bsb.h"
#include "cli.h"
#include "pack.h"
#include "platform.h"
#include "workers.h"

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
    "\tchartpack [--threads N] template.kap input.ppm output.kap\n"
    "\nMakes a BSB chart from a binary PPM image of at most 127 colours: the template chart's\n"
    "header lines without its palettes and depth, its size made the image's, then the image's\n"
    "own depth and palette, the template's alternate palettes (DAY, DSK, NGT, ...) renumbered\n"
    "for it, and its rows. An output named .NO1 is written shifted. \"-\" as the image reads it\n"
    "from standard input, \"-\" as the output writes the chart to standard output. The template\n"
    "must be a file.\n"
    "--threads N reads and encodes on N threads (default: BSB_THREADS, else\n"
    "the machine's cores, at most 16); the chart is the same for every N.\n"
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

// --- both passes on worker threads --------------------------------------------------------
//
// Workers read a block of rows each at its place in the image, the main thread takes their
// results in row order: the first pass merges each block's colours in order of first
// appearance (the image's order, as a block's new colours all come after those of the blocks
// before it), the second writes each block's records. Failures are settled in reading order
// by the main thread, as one reader would meet them.

constexpr size_t kSlotBytes = size_t{256} * 1024;  // image bytes per job: about this much
constexpr int64_t kMaxParallelWidth = 1 << 19;     // wider images are read through the stream

enum class Failure { kNone, kUnreadable, kAboveMaximum, kLookup };

// The first failure in a block, at pixel `at` counted from the block's first.
struct BlockFailure {
    Failure kind = Failure::kNone;
    int64_t at = 0;
};

struct PackSlot {
    std::vector<uint8_t> rgb;          // the block's pixels as read
    std::vector<uint8_t> indices;      // one row of palette indices
    std::vector<uint8_t> records;      // the block's row records, back to back
    std::vector<int32_t> record_size;  // per row
    Palette colours;                   // the block's colours, first pass
    BlockFailure failure;
};

struct PackJobs {
    FILE *ppm = nullptr;
    int64_t start_of_raster = 0;
    SampleScale scale;
    int32_t width = 0;
    int32_t height = 0;
    int threads = 1;
    int64_t rows_per_job = 1;
    std::vector<PackSlot> slots;  // none: the image is read through its stream
    [[nodiscard]] int64_t jobs() const { return (height + rows_per_job - 1) / rows_per_job; }
    [[nodiscard]] int64_t rows_of(int64_t job) const { return std::min(rows_per_job, height - job * rows_per_job); }
};

// Slots for the workers; without the memory for them the image is read through its stream.
void take_slots(PackJobs &jobs) {
    if (jobs.width > kMaxParallelWidth) {
        return;
    }
    const auto width = static_cast<size_t>(jobs.width);
    jobs.rows_per_job = std::clamp<int64_t>(static_cast<int64_t>(kSlotBytes / (width * 4 + 16)), 1, 64);
    const auto rows = static_cast<size_t>(jobs.rows_per_job);
    try {
        jobs.slots.resize(static_cast<size_t>(jobs.threads) + 2);
        for (PackSlot &slot : jobs.slots) {
            slot.rgb.resize(width * 3 * rows);
            slot.indices.resize(width);
            slot.records.resize((width + 8) * rows);
            slot.record_size.resize(rows);
        }
    } catch (const std::bad_alloc &) {
        jobs.slots.clear();  // the stream's chunks need far less
    }
}

// Reads a block of rows; returns the pixels read whole and scaled, and notes the first
// pixel that is missing or has a sample above the maximum.
int64_t read_block(const PackJobs &jobs, int64_t job, PackSlot &slot) {
    const auto row_bytes = static_cast<int64_t>(jobs.width) * 3;
    const int64_t want = jobs.rows_of(job) * jobs.width;
    const size_t got = bsb_platform::read_at(jobs.ppm, jobs.start_of_raster + job * jobs.rows_per_job * row_bytes,
                                             slot.rgb.data(), static_cast<size_t>(want) * 3) /
                       3;
    const size_t good = jobs.scale.max_sample == 255 ? got : scale_pixels(jobs.scale, slot.rgb.data(), got);
    slot.failure = {};
    if (good < got) {
        slot.failure = {Failure::kAboveMaximum, static_cast<int64_t>(good)};
    } else if (static_cast<int64_t>(got) < want) {
        slot.failure = {Failure::kUnreadable, static_cast<int64_t>(got)};
    }
    return static_cast<int64_t>(good);
}

[[noreturn]] void report_failure(const PackJobs &jobs, int64_t job, const BlockFailure &failure) {
    const int64_t x = failure.at % jobs.width;
    const auto y = static_cast<int32_t>(job * jobs.rows_per_job + failure.at / jobs.width);
    switch (failure.kind) {
        case Failure::kLookup:
            std::fputs("Error in lookup of colormap index\n", stderr);
            fail();
        case Failure::kAboveMaximum:
            sample_above_maximum(x, y, jobs.scale.max_sample);
        default:
            pixel_unreadable(x, y);
    }
}

// First pass: the colours in order of first appearance, up to the 257th.
void collect_palette_in_order(PackJobs &jobs) {
    int64_t failed_job = -1;
    BlockFailure failure;
    auto make = [&](int64_t job, int s) {
        PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        slot.colours = Palette{};
        collect_pixels(slot.colours, slot.rgb.data(), static_cast<size_t>(read_block(jobs, job, slot)));
    };
    auto merge = [&](int64_t job, int s) {
        const PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        for (int i = 0; i < std::min(slot.colours.num_colors, Palette::kCapacity); ++i) {
            collect_color(palette, slot.colours.color_map[i]);
        }
        if (slot.colours.num_colors > Palette::kCapacity) {
            palette.num_colors = Palette::kCapacity + 1;  // a block of 257 colours fills any table
        }
        if (palette.num_colors > Palette::kCapacity) {
            return false;
        }
        if (slot.failure.kind != Failure::kNone) {
            failed_job = job;
            failure = slot.failure;
            return false;
        }
        return true;
    };
    run_in_order(jobs.jobs(), jobs.threads, static_cast<int>(jobs.slots.size()), make, merge);
    if (failed_job >= 0) {
        report_failure(jobs, failed_job, failure);
    }
}

// Second pass: each row mapped to palette indices and encoded by a worker, the records
// written in order by the main thread.
void write_rows_in_order(PackJobs &jobs, const BSBImage &image, Output &out, std::vector<int32_t> &index,
                         int64_t &written) {
    auto make = [&](int64_t job, int s) {
        PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        const int64_t good = read_block(jobs, job, slot);
        size_t at = 0;
        for (int64_t r = 0; r < jobs.rows_of(job); ++r) {
            const int64_t first = r * jobs.width;
            const size_t count = static_cast<size_t>(std::clamp<int64_t>(good - first, 0, jobs.width));
            const size_t mapped = map_pixels(palette, slot.rgb.data() + first * 3, count, slot.indices.data());
            if (mapped < count) {
                slot.failure = {Failure::kLookup, first + static_cast<int64_t>(mapped)};
            }
            if (slot.failure.kind != Failure::kNone && slot.failure.at < first + jobs.width) {
                break;  // this row is not written
            }
            const int32_t size = bsb_compress_row(&image, static_cast<int32_t>(job * jobs.rows_per_job + r),
                                                  slot.indices.data(), slot.records.data() + at);
            slot.record_size[static_cast<size_t>(r)] = size;
            at += static_cast<size_t>(size);
        }
    };
    int64_t failed_job = -1;
    BlockFailure failure;
    auto write = [&](int64_t job, int s) {
        PackSlot &slot = jobs.slots[static_cast<size_t>(s)];
        size_t at = 0;
        for (int64_t r = 0; r < jobs.rows_of(job); ++r) {
            index[static_cast<size_t>(job * jobs.rows_per_job + r)] = offset_or_fail(written);
            if (slot.failure.kind != Failure::kNone && slot.failure.at < (r + 1) * jobs.width) {
                failed_job = job;
                failure = slot.failure;
                return false;
            }
            const auto size = static_cast<size_t>(slot.record_size[static_cast<size_t>(r)]);
            emit(out, slot.records.data() + at, size, written);
            at += size;
        }
        return true;
    };
    if (!run_in_order(jobs.jobs(), jobs.threads, static_cast<int>(jobs.slots.size()), make, write)) {
        report_failure(jobs, failed_job, failure);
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
    const File table(bsb_platform::temporary_file());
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
    bsb_platform::utf8_arguments(argc, argv);
    int threads = 0;
    while (const char *count = take_option(argc, argv, "--threads")) {
        if (!thread_option("chartpack", count, threads)) {
            return 1;
        }
    }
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
    PackJobs jobs;
    jobs.ppm = ppm.get();
    jobs.start_of_raster = bsb_platform::tell(ppm.get());
    jobs.scale = sample_scale(header.max_sample);
    jobs.width = header.width;
    jobs.height = header.height;
    jobs.threads = thread_count(threads);
    take_slots(jobs);
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkPixels) * 3);
    if (jobs.slots.empty()) {
        collect_palette(ppm.get(), header, jobs.scale, chunk);
        bsb_platform::seek(ppm.get(), jobs.start_of_raster, SEEK_SET);
    } else {
        collect_palette_in_order(jobs);
    }
    check_color_limit();

    BSBImage image{};
    image.width = header.width;
    image.height = header.height;
    image.depth = static_cast<int8_t>(depth_for_count(palette.num_colors));
    // Taken before the output exists, so that a failure leaves no file behind.
    std::vector<uint8_t> buf = allocate_or_fail<uint8_t>(jobs.slots.empty() ? image.width : 0, "image row");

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
    if (jobs.slots.empty()) {
        write_rows(ppm.get(), jobs.scale, out, image, buf, chunk, index, written);
    } else {
        write_rows_in_order(jobs, image, out, index, written);
    }
    index[static_cast<size_t>(image.height)] = offset_or_fail(written);
    write_index(out, image.height, index);
    finish_output(out);
    return 0;
}
