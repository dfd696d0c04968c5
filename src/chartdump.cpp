// chartdump: writes a BSB chart's raster as a binary PPM image in the chart's colours.
#include "bsb.h"
#include "cli.h"
#include "palettes.h"
#include "platform.h"
#include "workers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kUnfilledIndex = 255;
constexpr size_t kChunkPixels = 16384;  // pixels expanded per write call

constexpr const char *kUsage = "Usage:\n\tchartdump input.kap output.ppm\n";
constexpr const char *kAbout =
    "\tchartdump [--palette TAG] [--threads N] input.kap output.ppm\n"
    "\nWrites the raster of a BSB chart (.kap, or .NO1 with its bytes shifted) as a binary PPM\n"
    "image in the chart's own colours. \"-\" as the input reads the chart from standard input,\n"
    "\"-\" as the output writes the image to standard output.\n"
    "--palette TAG writes the image in another of the chart's palettes, in any case: DAY, DSK\n"
    "(dusk), NGT (night), NGR (night, red), GRY (grey), PRC, PRG; RGB is the default.\n"
    "--threads N decodes rows on N threads (default: BSB_THREADS, else the machine's cores, at\n"
    "most 16); the image is the same for every N.\n"
    "Exit status: 0 when the image is written, 1 on a failure (a write that fails too).\n";

// Each palette index as its three bytes and a spare one, so that a pixel is one 4-byte copy.
struct Colours {
    uint32_t rgb[256];
};

Colours colours_of(const uint8_t *red, const uint8_t *green, const uint8_t *blue) {
    Colours c{};
    for (size_t v = 0; v < 256; ++v) {
        const uint8_t bytes[4] = {red[v], green[v], blue[v], 0};
        std::memcpy(&c.rgb[v], bytes, 4);
    }
    return c;
}

// The colours of the palette named on the command line: the record's "RGB/" palette, or
// another one read from the header. Fails, naming the palettes the chart has, when the chart
// has no line for it.
bool palette_colours(BSBImage &image, const char *path, const std::string &tag, Colours &colours) {
    if (tag == "RGB") {
        colours = colours_of(image.red, image.green, image.blue);
        return true;
    }
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    if (bsb_read_palette(&image, tag.c_str(), red, green, blue) > 0) {
        colours = colours_of(red, green, blue);
        return true;
    }
    std::string present = image.num_colors != 0 ? "RGB" : "";
    for (const char *known : kAlternatePalettes) {
        if (bsb_read_palette(&image, known, red, green, blue) > 0) {
            present += present.empty() ? known : std::string(", ") + known;
        }
    }
    std::fprintf(stderr, "%s: no %s palette in the chart; it has %s\n", path, tag.c_str(),
                 present.empty() ? "none" : present.c_str());
    return false;
}

std::string upper_case(const char *text) {
    std::string upper(text);
    for (char &c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// Workers decode rows and expand them to RGB, a block of rows per job; the writer puts the
// rows out in order. A row whose read failed takes the rest of its pixels from the row written
// before it, as one buffer read row after row would hold them.
constexpr size_t kSlotBytes = size_t{256} * 1024;  // RGB rows per job: about this much
constexpr int64_t kMaxParallelWidth = 1 << 19;     // wider charts are read through the stream

struct DumpSlot {
    std::vector<uint8_t> indices;  // one row of palette indices
    std::vector<uint8_t> rgb;      // the job's rows, and a spare byte for 4-byte copies
    std::vector<BSBRowStatus> status;
};

// The buffers of a dump, all taken before the output is created: a failure to take them
// leaves no output behind.
struct DumpBuffers {
    int threads = 1;
    int64_t rows_per_job = 1;
    std::vector<DumpSlot> slots;  // none: rows are read one after another through the stream
    std::vector<uint8_t> row;     // the stream's row buffer, or the row before the first
    std::vector<uint8_t> chunk;   // the stream's RGB pixels for one write
};

// Palette indices as RGB triples; `out` needs a spare byte after the last pixel.
void expand(const Colours &colours, const uint8_t *row, size_t count, uint8_t *out) {
    for (size_t x = 0; x < count; ++x, out += 3) {
        std::memcpy(out, &colours.rgb[row[x]], 4);
    }
}

// Writes one row of palette indices as RGB triples, a chunk of pixels per write. The chunk
// has a spare byte at its end for the last 4-byte copy.
void write_row(Output &ppm, const Colours &colours, const uint8_t *row, size_t width, uint8_t *chunk) {
    for (size_t start = 0; start < width; start += kChunkPixels) {
        const size_t count = std::min(kChunkPixels, width - start);
        expand(colours, row + start, count, chunk);
        write_output(ppm, chunk, count * 3);
    }
}

// Every row located through the index table; a row whose record cannot be located where the
// chart's size says is read from wherever the stream was left, as only the stream can tell.
bool rows_can_be_located(BSBImage &image) {
    int64_t offset = 0;
    return image.height == 0 || bsb_locate_row(&image, 0, &offset) == 1 || offset >= 0;
}

DumpBuffers take_buffers(BSBImage &image, const Colours &colours, int threads) {
    const auto width = static_cast<size_t>(image.width);
    DumpBuffers b;
    b.threads = threads;
    try {
        // Position 255 is one that no "RGB/" line can fill, so it is always black: the part
        // of the first row that a failed read does not reach shows black.
        b.row.assign(width, kUnfilledIndex);
        if (image.width > kMaxParallelWidth || !rows_can_be_located(image)) {
            b.chunk.resize(kChunkPixels * 3 + 1);
            return b;
        }
        const size_t row_bytes = width * 3;
        b.rows_per_job = std::clamp<int64_t>(static_cast<int64_t>(kSlotBytes / (row_bytes + 1)), 1, 64);
        b.slots.resize(static_cast<size_t>(threads) + 2);
        for (DumpSlot &slot : b.slots) {
            slot.indices.resize(width);
            slot.rgb.resize(row_bytes * static_cast<size_t>(b.rows_per_job) + 1);
            slot.status.resize(static_cast<size_t>(b.rows_per_job));
        }
        // the row before the first, in RGB
        std::vector<uint8_t> blank(row_bytes + 1);
        expand(colours, b.row.data(), width, blank.data());
        b.row = std::move(blank);
    } catch (const std::bad_alloc &) {
        std::exit(1);
    }
    return b;
}

// Rows read one after another through the chart's stream, a chunk of pixels per write: for
// charts too wide for the workers' slots.
void dump_streamed(BSBImage &image, const Colours &colours, DumpBuffers &b, Output &ppm) {
    for (int32_t y = 0; y < image.height; ++y) {
        bsb_seek_to_row(&image, y);  // a failed seek or read still writes the row as it stands
        bsb_read_row(&image, b.row.data());
        write_row(ppm, colours, b.row.data(), b.row.size(), b.chunk.data());
    }
}

void dump_in_order(BSBImage &image, const Colours &colours, DumpBuffers &b, Output &ppm) {
    const size_t row_bytes = static_cast<size_t>(image.width) * 3;
    const int64_t per_job = b.rows_per_job;
    const int64_t jobs = (image.height + per_job - 1) / per_job;
    auto rows_of = [&](int64_t job) { return std::min<int64_t>(per_job, image.height - job * per_job); };
    auto make = [&](int64_t job, int s) {
        DumpSlot &slot = b.slots[static_cast<size_t>(s)];
        for (int64_t r = 0; r < rows_of(job); ++r) {
            int64_t offset = 0;
            bsb_locate_row(&image, static_cast<int32_t>(job * per_job + r), &offset);
            BSBRowStatus &status = slot.status[static_cast<size_t>(r)];
            bsb_read_row_at(&image, offset, slot.indices.data(), &status);
            expand(colours, slot.indices.data(), static_cast<size_t>(status.written),
                   slot.rgb.data() + static_cast<size_t>(r) * row_bytes);
        }
    };
    const uint8_t *previous = b.row.data();
    auto write = [&](int64_t job, int s) {
        DumpSlot &slot = b.slots[static_cast<size_t>(s)];
        const int64_t rows = rows_of(job);
        for (int64_t r = 0; r < rows; ++r) {
            const BSBRowStatus &status = slot.status[static_cast<size_t>(r)];
            char warning[128];
            if (bsb_row_warning(&image, &status, warning, sizeof warning) > 0) {
                std::fputs(warning, stderr);
            }
            uint8_t *row = slot.rgb.data() + static_cast<size_t>(r) * row_bytes;
            const size_t done = static_cast<size_t>(status.written) * 3;
            std::memcpy(row + done, previous + done, row_bytes - done);
            previous = row;
        }
        write_output(ppm, slot.rgb.data(), static_cast<size_t>(rows) * row_bytes);
        return true;
    };
    run_in_order(jobs, b.threads, static_cast<int>(b.slots.size()), make, write);
}

}  // namespace

int main(int argc, char **argv) {
    bsb_platform::utf8_arguments(argc, argv);
    // Options come first; the rest of the command line is the same without them.
    std::string tag = "RGB";
    int threads = 0;
    for (;;) {
        if (const char *value = take_option(argc, argv, "--palette")) {
            tag = upper_case(value);
        } else if (const char *count = take_option(argc, argv, "--threads")) {
            if (!thread_option("chartdump", count, threads)) {
                return 1;
            }
        } else {
            break;
        }
    }
    if (const auto status = check_command_line(argc, argv, 2, "chartdump", kUsage, kAbout)) {
        return *status;
    }
    BSBImage image{};
    if (!open_chart(argv[1], image)) {
        return 1;
    }
    Colours colours{};
    if (!palette_colours(image, argv[1], tag, colours)) {
        return 1;
    }
    if (same_file(argv[1], argv[2])) {
        std::fprintf(stderr, "%s: is the input chart; not overwriting it\n", argv[2]);
        return 1;
    }
    DumpBuffers buffers = take_buffers(image, colours, thread_count(threads));
    Output ppm = open_output(argv[2]);
    char header[64];
    const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image.width, image.height);
    write_output(ppm, header, static_cast<size_t>(header_len));
    if (buffers.slots.empty()) {
        dump_streamed(image, colours, buffers, ppm);
    } else {
        dump_in_order(image, colours, buffers, ppm);
    }
    finish_output(ppm);
    bsb_close(&image);
    return 0;
}
