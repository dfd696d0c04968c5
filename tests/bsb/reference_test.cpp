// The optimised row encoder and row decoder against plain versions written here from the
// format's rules, on random rows of every depth.
#include "bsb.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// --- plain versions ----------------------------------------------------------------------

std::vector<uint8_t> plain_encode(int depth, uint32_t row, const std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> out;
    // Records number rows from 1, in groups of 7 bits with the highest first and the top bit set
    // on all but the last. Row 127 is number 128 and is written 0x81 0x00.
    const uint32_t number = row + 1;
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
        const uint32_t count = static_cast<uint32_t>(j - i - 1);
        // Colours are stored one higher than the pixel value, so a run's first byte cannot be 0,
        // which is kept for the end of the row.
        const uint32_t colour = static_cast<uint32_t>(pixels[i] + 1) << count_bits;
        int extra = 0;  // fewest count bytes with count < 2^(count_bits + 7 * extra)
        // The first byte holds count_bits of the count and each further byte 7. At depth 3, 20
        // pixels of value 2 have count 19, over the 15 that 4 bits hold, so they become 0xB0 0x13.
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
    size_t at = 0;
    while ((record[at] & 0x80) != 0) {
        ++at;
    }
    ++at;  // past the row number
    const int mask = (1 << (7 - depth)) - 1;
    size_t written = 0;
    // Starting at 1 makes a record with no runs pad with pixel value 0.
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
        // The stored count is one less than the run's length, hence <=. A run past the width is
        // cut off, so `written` cannot pass `width` and the subtraction below cannot wrap.
        for (uint64_t n = 0; n <= count && written < width; ++n) {
            row[written++] = static_cast<uint8_t>(last - 1);
        }
    }
    // A row at most 7 pixels short is filled with its last colour; one that is shorter still keeps
    // the old contents from there on.
    if (width - written <= 7) {
        while (written < width) {
            row[written++] = static_cast<uint8_t>(last - 1);
        }
    }
    return row;
}

// --- comparisons -------------------------------------------------------------------------

std::vector<uint8_t> random_row(std::mt19937 &rng, int depth, size_t width) {
    // The highest index is 2^depth - 2, because the stored value is one higher and must fit in
    // `depth` bits.
    std::uniform_int_distribution<int> index(0, (1 << depth) - 2);
    // The chance drawn for the row sets its run length, from nearly single pixels at 0.9 to about
    // 1000 at 0.001, so that counts with and without extra bytes occur.
    std::geometric_distribution<int> run(std::uniform_real_distribution<double>(0.001, 0.9)(rng));
    std::vector<uint8_t> row;
    while (row.size() < width) {
        // The distribution can give 0, so 1 is added to make the loop advance; the last run may
        // overshoot and is trimmed below.
        row.insert(row.end(), static_cast<size_t>(run(rng)) + 1, static_cast<uint8_t>(index(rng)));
    }
    row.resize(width);
    return row;
}

TEST(Reference, EncoderAndDecoderMatchPlainVersions) {
    // A fixed seed makes a failure repeatable with the same standard library; the depth and trial
    // printed on failure tell which row it was.
    std::mt19937 rng(99);
    for (int depth = 1; depth <= 7; ++depth) {
        for (int trial = 0; trial < 200; ++trial) {
            const size_t width = std::uniform_int_distribution<size_t>(0, 3000)(rng);
            const std::vector<uint8_t> row = random_row(rng, depth, width);
            // Rows up to 5,000,000 reach past 0x1FFFFF, so row numbers of four bytes are covered
            // too.
            const auto row_index = std::uniform_int_distribution<uint32_t>(0, 5'000'000)(rng);
            BSBImage image{};
            image.depth = static_cast<int8_t>(depth);
            image.width = static_cast<int32_t>(width);
            // Runs take at most a byte per pixel; the 5 more are for a row number of up to 4 bytes
            // and the closing zero.
            std::vector<uint8_t> record(width + 5);
            record.resize(static_cast<size_t>(
                bsb_compress_row(&image, static_cast<int32_t>(row_index), row.data(), record.data())));
            ASSERT_EQ(record, plain_encode(depth, row_index, row)) << depth << " " << trial;

            // Decode records of rows that end early too, so that short rows and their padding
            // are compared: a prefix of the row, read at the full width.
            std::vector<uint8_t> damaged = record;
            if (trial % 2 == 1 && width > 12) {
                // Cuts of 1 to 12 fall on both sides of the 7-pixel padding limit, and a width
                // over 12 leaves at least one pixel.
                const size_t cut = std::uniform_int_distribution<size_t>(1, 12)(rng);
                const std::vector<uint8_t> prefix(row.begin(), row.end() - static_cast<long>(cut));
                damaged = plain_encode(depth, row_index, prefix);
            }
            // Both decoders start from the same random contents, so a pixel wrongly written or
            // wrongly left alone shows up.
            const std::vector<uint8_t> before = random_row(rng, depth, width);
            std::vector<uint8_t> got = before;
            FILE *fp = testing_support::scratch_stream();
            std::fwrite(damaged.data(), 1, damaged.size(), fp);
            // Besides going back to the start, this is the repositioning that C requires between
            // writing and reading one stream.
            std::rewind(fp);
            image.pFile = fp;
            // Keeps messages about short rows out of the test's output; only the pixels are
            // compared.
            testing::internal::CaptureStderr();
            bsb_read_row(&image, got.data());
            testing::internal::GetCapturedStderr();
            std::fclose(fp);
            ASSERT_EQ(got, plain_decode(depth, width, damaged, before)) << depth << " " << trial;
        }
    }
}

}  // namespace
