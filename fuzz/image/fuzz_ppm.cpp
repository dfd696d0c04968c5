// chartpack's input paths: the template copy and the PPM header and raster reader with both
// passes over the raster. The input is the template, a NUL byte, then the image.
#include "bsb.h"
#include "header/template.h"
#include "image/palette.h"
#include "image/ppm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// Larger images only make runs slow; their rows take the same paths as smaller ones.
constexpr int64_t kMaxPixels = 1'000'000;
constexpr int32_t kMaxRows = 20'000;  // rows without pixels cost time all the same
constexpr size_t kChunk = 64;         // small chunks, so that rows span several reads

FILE *stream_of(const uint8_t *data, size_t size) {
    FILE *fp = std::tmpfile();
    if (fp != nullptr) {
        std::fwrite(data, 1, size, fp);
        std::rewind(fp);
    }
    return fp;
}

void read_image(FILE *ppm) {
    PpmHeader header;
    std::string error;
    if (!read_ppm_header(ppm, "fuzz.ppm", header, error) || int64_t{header.width} * header.height > kMaxPixels ||
        header.width > kMaxPixels || header.height > kMaxRows) {
        return;
    }
    const long start = std::ftell(ppm);
    const SampleScale scale = sample_scale(header.max_sample);
    Palette palette;
    std::vector<uint8_t> chunk(kChunk * 3);
    std::vector<uint8_t> row(static_cast<size_t>(header.width) + 1);
    bool complete = true;
    for (int32_t j = 0; j < header.height && complete; ++j) {
        for (size_t i = 0; i < static_cast<size_t>(header.width) && complete; i += kChunk) {
            const size_t want = std::min(kChunk, static_cast<size_t>(header.width) - i);
            const size_t got = read_pixels(ppm, chunk.data(), want);
            complete = scale_pixels(scale, chunk.data(), got) == got && collect_pixels(palette, chunk.data(), got) &&
                       got == want;
        }
    }
    if (!complete || palette.num_colors > 127) {
        return;
    }
    std::fseek(ppm, start, SEEK_SET);
    BSBImage image{};
    image.width = header.width;
    image.depth = static_cast<int8_t>(depth_for_count(palette.num_colors));
    std::vector<uint8_t> record(static_cast<size_t>(header.width) + 8);
    for (int32_t j = 0; j < header.height; ++j) {
        for (size_t i = 0; i < static_cast<size_t>(header.width); i += kChunk) {
            const size_t want = std::min(kChunk, static_cast<size_t>(header.width) - i);
            const size_t got = read_pixels(ppm, chunk.data(), want);
            scale_pixels(scale, chunk.data(), got);
            if (map_pixels(palette, chunk.data(), got, row.data() + i) != got) {
                __builtin_trap();  // every colour of the image was collected in the first pass
            }
        }
        if (bsb_compress_row(&image, j, row.data(), record.data()) > header.width + 5) {
            __builtin_trap();
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto *split = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t tmpl_size = split == nullptr ? size : static_cast<size_t>(split - data);
    FILE *tmpl = stream_of(data, tmpl_size);
    if (tmpl != nullptr) {
        Template t;
        read_template(tmpl, t);
        set_header_size(t, 640, 480);
        Palette palette;
        collect_color(palette, 0x102030U);
        collect_color(palette, 0xFFFFFFU);
        for (const TemplatePalette &alternate : t.alternates) {
            bool usable = false;
            alternate_palette_lines(t, alternate, palette, usable);
        }
        size_t copied = 0;
        for (const std::string &line : t.lines) {
            copied += line.size();
        }
        if (copied > tmpl_size + 64 * t.lines.size()) {
            __builtin_trap();
        }
        std::fclose(tmpl);
    }
    if (split != nullptr) {
        FILE *ppm = stream_of(split + 1, size - tmpl_size - 1);
        if (ppm != nullptr) {
            read_image(ppm);
            std::fclose(ppm);
        }
    }
    return 0;
}
