// The PNG writer's banded stream: one zlib stream whatever the bands, decoded by zlib and by
// libspng to the rows written, at every bit depth, with band edges on and off the rows'
// boundaries, and the same bytes for any number of threads.
#include "common/cli.h"
#include "image/png.h"
#include "support/png_files.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct Size {
    const char *name;
    int32_t width;  // at 8 bits; other depths scale it to the same bytes a row
    int32_t height;
};

void PrintTo(const Size &s, std::ostream *os) { *os << s.name; }

// Rows of indices: flat stretches (a chart's sea) and rows that change at every pixel
// (a dithered picture), so that bands take both of the writer's levels.
std::vector<uint8_t> indices_of(int32_t width, int32_t height, int bits) {
    std::mt19937 rng(static_cast<unsigned>(width * 31 + height + bits));
    std::vector<uint8_t> v(static_cast<size_t>(width) * static_cast<size_t>(height));
    const unsigned top = 1U << bits;
    for (size_t i = 0; i < v.size();) {
        const bool busy = (i / static_cast<size_t>(width)) % 300 >= 150;
        const size_t run = busy ? 1 : 1 + rng() % 400;
        const auto value = static_cast<uint8_t>(rng() % top);
        for (size_t k = 0; k < run && i < v.size(); ++k, ++i) {
            v[i] = value;
        }
    }
    return v;
}

std::vector<uint8_t> packed_row(const uint8_t *indices, int32_t width, int bits) {
    std::vector<uint8_t> row((static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8, 0);
    for (int32_t x = 0; x < width; ++x) {
        const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | indices[x] << (8 - bits - static_cast<int>(bit % 8)));
    }
    return row;
}

std::string write_png(const std::string &path, int32_t width, int32_t height, int bits,
                      const std::vector<uint8_t> &indices, int threads) {
    const std::vector<uint8_t> palette(size_t{3} << bits, 7);
    Output out = open_output(path.c_str());
    PngWriter png = start_png(out, width, height, bits, palette, threads);
    for (int32_t y = 0; y < height; ++y) {
        write_png_row(
            png, packed_row(indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width), width, bits).data());
    }
    finish_output(out);
    return read_file(path);
}

uint32_t be32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24U |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16U |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8U |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Every chunk's CRC right, then the IDATs' zlib stream inflated by zlib.
std::string inflated_rows(const std::string &file) {
    std::string idat;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(file, at);
        const auto crc =
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(file.data() + at + 4), length + 4));
        EXPECT_EQ(crc, be32(file, at + 8 + length)) << file.substr(at + 4, 4);
        if (file.compare(at + 4, 4, "IDAT") == 0) {
            idat += file.substr(at + 8, length);
        }
        at += 12 + length;
    }
    z_stream z{};
    inflateInit(&z);
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef *>(idat.data());
    z.avail_in = static_cast<uInt>(idat.size());
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    EXPECT_EQ(r, Z_STREAM_END) << "one whole zlib stream, its Adler-32 right";
    EXPECT_EQ(z.avail_in, 0U) << "nothing after the stream";
    inflateEnd(&z);
    return out;
}

class BandedPng : public testing::TestWithParam<Size> {};

TEST_P(BandedPng, DecodesToTheRowsWrittenAtEveryDepth) {
    const Size &s = GetParam();
    const TempDir dir;
    for (const int bits : {1, 2, 4, 8}) {
        const int32_t width = s.width == 1 ? 1 : s.width * 8 / bits;
        const std::vector<uint8_t> indices = indices_of(width, s.height, bits);
        const std::string png = write_png(dir.file("p.png"), width, s.height, bits, indices, 1);

        std::string filtered;  // each row after its filter byte, None
        for (int32_t y = 0; y < s.height; ++y) {
            const std::vector<uint8_t> row =
                packed_row(indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width), width, bits);
            filtered += '\0';
            filtered.append(row.begin(), row.end());
        }
        EXPECT_TRUE(inflated_rows(png) == filtered) << bits << " bits";

        File fp(std::fopen(dir.file("p.png").c_str(), "rb"));
        PngReader reader = open_png(fp.get(), "p.png");
        std::vector<uint8_t> stored(png_stored_row_bytes(reader) * static_cast<size_t>(s.height));
        std::string error;
        ASSERT_EQ(read_png_stored_rows(reader, stored.data(), s.height, error), s.height) << error;
        EXPECT_EQ(error, "") << "libspng reads it to its end marker";
        std::vector<uint8_t> decoded(indices.size());
        for (int32_t y = 0; y < s.height; ++y) {
            png_stored_indices(reader, stored.data() + static_cast<size_t>(y) * png_stored_row_bytes(reader),
                               decoded.data() + static_cast<size_t>(y) * static_cast<size_t>(width));
        }
        EXPECT_TRUE(decoded == indices) << bits << " bits";

        for (const int threads : {2, 3, 16}) {
            EXPECT_TRUE(write_png(dir.file("t.png"), width, s.height, bits, indices, threads) == png)
                << bits << " bits, " << threads << " threads";
        }
    }
}

// A band is 256 KiB of rows: a row of 1023 bytes and its filter byte make 256 rows a band.
INSTANTIATE_TEST_SUITE_P(Sizes, BandedPng,
                         testing::Values(Size{"OnePixel", 1, 1}, Size{"OneColumn", 1, 700}, Size{"OneRow", 5000, 1},
                                         Size{"OneBandExactly", 1023, 256}, Size{"OneRowPastABand", 1023, 257},
                                         Size{"SeveralBands", 1023, 1000}, Size{"RowsOfOneBandEach", 300000, 3}),
                         case_name<Size>);

}  // namespace
