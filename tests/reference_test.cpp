// The optimised row encoder, row decoder and palette lookup against plain versions written
// here from the format's rules, on random rows of every depth and random images.
#include "bsb.h"
#include "pack.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// --- plain versions ----------------------------------------------------------------------

std::vector<uint8_t> plain_encode(int depth, uint32_t row, const std::vector<uint8_t> &pixels) {
    // Builds one record: the row number plus one in groups of seven bits, then a code for each run
    // of equal pixels, then a zero byte. Indices must be below 2^depth - 1, since they are stored
    // plus one.
    std::vector<uint8_t> out;
    const uint32_t number = row + 1;
    // The high bit marks that another group follows. Row 127 gives number 128, which takes two
    // groups: 0x81 0x00. A zero byte can therefore occur inside the number without ending the
    // record.
    const int groups = number > 0x1FFFFF ? 4 : number > 0x3FFF ? 3 : number > 0x7F ? 2 : 1;
    for (int g = groups - 1; g >= 0; --g) {
        out.push_back(static_cast<uint8_t>(((number >> (7 * g)) & 0x7F) | (g > 0 ? 0x80 : 0)));
    }
    const int count_bits = 7 - depth;
    for (size_t i = 0; i < pixels.size();) {
        size_t j = i;
        while (j < pixels.size() && pixels[j] == pixels[i]) {
            ++j;
        }
        // Stored as the run's length minus one, so a single pixel has count 0.
        const uint32_t count = static_cast<uint32_t>(j - i - 1);
        // Adding one keeps the first byte of a run from being 0, which is the end mark.
        const uint32_t colour = static_cast<uint32_t>(pixels[i] + 1) << count_bits;
        int extra = 0;  // fewest count bytes with count < 2^(count_bits + 7 * extra)
        // At depth 3 the first byte has 4 count bits. A run of 200 pixels of index 2 has count
        // 199, too big for 16 but below 2048, so one extra byte is needed: 0xB1, then 0x47. The
        // comparison is in 64 bits because the shift can pass 31.
        while (uint64_t{count} >= (uint64_t{1} << (count_bits + 7 * extra))) {
            ++extra;
        }
        const uint64_t high = uint64_t{count} >> (7 * extra);
        out.push_back(static_cast<uint8_t>(colour | high | (extra > 0 ? 0x80 : 0)));
        for (int k = extra - 1; k >= 0; --k) {
            out.push_back(static_cast<uint8_t>(((count >> (7 * k)) & 0x7F) | (k > 0 ? 0x80 : 0)));
        }
        i = j;
    }
    out.push_back(0);
    return out;
}

// Decodes a whole record held in memory, pixel by pixel.
std::vector<uint8_t> plain_decode(int depth, size_t width, const std::vector<uint8_t> &record,
                                  std::vector<uint8_t> row) {
    // Nothing checks the record's end, so it must be complete: a finished row number and a closing
    // zero. `row` comes in with the buffer's earlier contents, which show through where no pixel
    // is written.
    size_t at = 0;
    while ((record[at] & 0x80) != 0) {
        ++at;
    }
    ++at;  // past the row number
    const int mask = (1 << (7 - depth)) - 1;
    size_t written = 0;
    // Stands for index 0, the padding colour of a record that has no runs at all.
    int last = 1;
    while (record[at] != 0) {
        const uint8_t c = record[at++];
        last = (c & 0x7F) >> (7 - depth);
        uint64_t count = static_cast<uint64_t>(c & mask);
        if ((c & 0x80) != 0) {
            uint8_t b = 0;
            do {
                b = record[at++];
                count = count * 128 + (b & 0x7F);
            } while ((b & 0x80) != 0);
        }
        // The count is one less than the run, hence `<=`. Pixels beyond the width are dropped, but
        // the record is still read to its end mark.
        for (uint64_t n = 0; n <= count && written < width; ++n) {
            row[written++] = static_cast<uint8_t>(last - 1);
        }
    }
    // A row short by up to 7 pixels is filled with its last colour; one short by 8 or more keeps
    // the old contents there. `written` cannot exceed `width`, so the subtraction does not wrap.
    if (width - written <= 7) {
        while (written < width) {
            row[written++] = static_cast<uint8_t>(last - 1);
        }
    }
    return row;
}

// The position of the first equal key is the index expected from the real palette, or -1 when
// there is none.
int plain_lookup(const std::vector<uint32_t> &colours, uint32_t key) {
    for (size_t i = 0; i < colours.size(); ++i) {
        if (colours[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// --- comparisons -------------------------------------------------------------------------

std::vector<uint8_t> random_row(std::mt19937 &rng, int depth, size_t width) {
    // The top index is 2^depth - 2 because index plus one must fit in `depth` bits. Depth 1 thus
    // allows index 0 alone.
    std::uniform_int_distribution<int> index(0, (1 << depth) - 2);
    // The run parameter is drawn once per row, so some rows are nearly all single pixels while
    // others have runs around a thousand long, which need extra count bytes.
    std::geometric_distribution<int> run(std::uniform_real_distribution<double>(0.001, 0.9)(rng));
    std::vector<uint8_t> row;
    while (row.size() < width) {
        row.insert(row.end(), static_cast<size_t>(run(rng)) + 1, static_cast<uint8_t>(index(rng)));
    }
    // The last run may overshoot. A width of 0 leaves the row empty.
    row.resize(width);
    return row;
}

TEST(Reference, EncoderAndDecoderMatchPlainVersions) {
    std::mt19937 rng(99);
    for (int depth = 1; depth <= 7; ++depth) {
        for (int trial = 0; trial < 200; ++trial) {
            const size_t width = std::uniform_int_distribution<size_t>(0, 3000)(rng);
            const std::vector<uint8_t> row = random_row(rng, depth, width);
            // The range reaches past row 2,097,150, where the row number grows to four bytes.
            const auto row_index = std::uniform_int_distribution<uint32_t>(0, 5'000'000)(rng);
            BSBImage image{};
            image.depth = static_cast<int8_t>(depth);
            image.width = static_cast<int32_t>(width);
            // Room for the worst case: four bytes of row number, one byte per pixel and the end
            // mark. Longer runs take no more bytes than they have pixels.
            std::vector<uint8_t> record(width + 5);
            record.resize(static_cast<size_t>(
                bsb_compress_row(&image, static_cast<int32_t>(row_index), row.data(), record.data())));
            ASSERT_EQ(record, plain_encode(depth, row_index, row)) << depth << " " << trial;

            // Decode records of rows that end early too, so that short rows and their padding
            // are compared: a prefix of the row, read at the full width.
            std::vector<uint8_t> damaged = record;
            // A width above 12 leaves at least one pixel after the cut. Cuts of 1 to 7 fall within
            // the padding rule and 8 to 12 outside it.
            if (trial % 2 == 1 && width > 12) {
                const size_t cut = std::uniform_int_distribution<size_t>(1, 12)(rng);
                const std::vector<uint8_t> prefix(row.begin(), row.end() - static_cast<long>(cut));
                damaged = plain_encode(depth, row_index, prefix);
            }
            // Both decoders start from the same random contents, so a pixel that one of them
            // writes and the other leaves alone shows up as a difference.
            const std::vector<uint8_t> before = random_row(rng, depth, width);
            std::vector<uint8_t> got = before;
            FILE *fp = testing_support::scratch_stream();
            std::fwrite(damaged.data(), 1, damaged.size(), fp);
            std::rewind(fp);
            image.pFile = fp;
            testing::internal::CaptureStderr();
            // The result and any messages are ignored; the comparison is about the pixels alone.
            bsb_read_row(&image, got.data());
            testing::internal::GetCapturedStderr();
            std::fclose(fp);
            ASSERT_EQ(got, plain_decode(depth, width, damaged, before)) << depth << " " << trial;
        }
    }
}

TEST(Reference, PaletteMatchesLinearSearch) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        // Pools of up to 300 colours make some trials overflow the 256 entries and others fit.
        const int distinct = std::uniform_int_distribution<int>(1, 300)(rng);
        std::vector<uint32_t> pool(static_cast<size_t>(distinct));
        for (auto &k : pool) {
            k = rng() & 0xFFFFFFU;
        }
        Palette palette;
        std::vector<uint32_t> plain;
        std::vector<uint8_t> rgb;
        for (int n = 0; n < 4000; ++n) {
            const uint32_t key = pool[static_cast<size_t>(rng()) % pool.size()];
            // One draw in four repeats the pixel 0 to 39 times, the rest give it once, so the
            // image mixes runs with single pixels.
            for (auto repeat = rng() % 4 == 0 ? rng() % 40 : 1; repeat > 0; --repeat) {
                for (int b = 0; b < 3; ++b) {
                    rgb.push_back(static_cast<uint8_t>(key >> (8 * b)));
                }
            }
        }
        const bool complete = collect_pixels(palette, rgb.data(), rgb.size() / 3);
        size_t i = 0;
        // Stops once 257 colours are known, so that after an overflow the counts can still be
        // compared.
        for (; i < rgb.size() / 3 && plain.size() <= 256; ++i) {
            const uint32_t key = pixel_key(&rgb[3 * i]);
            if (plain_lookup(plain, key) < 0) {
                plain.push_back(key);
            }
        }
        ASSERT_EQ(complete, plain.size() <= 256);
        ASSERT_EQ(palette.num_colors, static_cast<int>(plain.size()));
        for (size_t c = 0; c < std::min<size_t>(plain.size(), 256); ++c) {
            ASSERT_EQ(palette.color_map[c], plain[c]);
        }
        // After an overflow some colours have no index, so lookups and mapping are compared for
        // complete palettes only.
        if (!complete) {
            continue;
        }
        // The pool may hold colours that were not drawn for the image; both lookups must then give
        // -1.
        for (const uint32_t key : pool) {
            ASSERT_EQ(lookup_pixel(palette, key), plain_lookup(plain, key));
        }
        std::vector<uint8_t> mapped(rgb.size() / 3);
        ASSERT_EQ(map_pixels(palette, rgb.data(), mapped.size(), mapped.data()), mapped.size());
        for (size_t p = 0; p < mapped.size(); ++p) {
            ASSERT_EQ(mapped[p], plain_lookup(plain, pixel_key(&rgb[3 * p])));
        }
        ASSERT_EQ(lookup_pixel(palette, 0x1000000U), -1) << "no key has bits above 23";
    }
}

}  // namespace
