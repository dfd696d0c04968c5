// The tiled TIFF writer read back by a small reader of its own here: the IFD chain, every
// level's tiles inflated by zlib to the rows written (edge tiles padded with 0), each
// overview the 2 x 2 modes of the level above, the tiles of the smaller levels first, and the
// same bytes for any number of threads.
#include "image/tiff_writer.h"
#include "common/cli.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Writes palette TIFFs and takes them apart again without using the writer's own layout code. The
// write_tiff helper returns the finished file's bytes, read_ifds follows the chain of IFDs in
// them, and level_pixels inflates one level's tiles back into rows. The main test walks from the
// full image to the smallest overview, carrying along the expected pixels, their size and the
// lowest tile offset of the level before. Expected overviews come from halved, which uses the
// writer's reduce_quad; that function has a test of its own with fixed values.
uint32_t le(const std::string &s, size_t at, int bytes) {
    uint32_t v = 0;
    // Starts at the last byte, the most significant one: the bytes 2C 01 give 0x012C, which is
    // 300.
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8U | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    }
    return v;
}

struct Ifd {
    std::map<uint16_t, std::vector<uint32_t>> values;  // SHORT and LONG tags' values
    size_t at = 0;
};

std::vector<Ifd> read_ifds(const std::string &file) {
    EXPECT_EQ(file.substr(0, 4), std::string("II*\0", 4));
    std::vector<Ifd> ifds;
    // An offset of 0 ends the chain; the limit of 32 ends the loop even if the offsets form a
    // circle.
    for (uint32_t at = le(file, 4, 4); at != 0 && ifds.size() < 32;) {
        Ifd ifd;
        ifd.at = at;
        const uint32_t n = le(file, at, 2);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = at + 2 + 12 * i;
            const auto tag = static_cast<uint16_t>(le(file, e, 2));
            const uint32_t type = le(file, e + 2, 2);
            const uint32_t count = le(file, e + 4, 4);
            // Only SHORT (3) and LONG (4) are decoded. The ASCII tag that write_tiff adds is
            // skipped and so never appears in values.
            if (type != 3 && type != 4) {
                continue;
            }
            const int size = type == 3 ? 2 : 4;
            // Values that fit in four bytes lie in the entry itself, otherwise the entry holds
            // their offset: two SHORTs are inline, three are not.
            const size_t from = count * static_cast<uint32_t>(size) <= 4 ? e + 8 : le(file, e + 8, 4);
            for (uint32_t k = 0; k < count; ++k) {
                ifd.values[tag].push_back(le(file, from + size_t{k} * static_cast<size_t>(size), size));
            }
        }
        at = le(file, at + 2 + 12 * n, 4);
        ifds.push_back(ifd);
    }
    return ifds;
}

// A level's pixels from its tiles; the padding past its edges checked to be 0.
std::vector<uint8_t> level_pixels(const std::string &file, const Ifd &ifd) {
    const uint32_t width = ifd.values.at(256)[0];
    const uint32_t height = ifd.values.at(257)[0];
    // Rounds up to count a partly filled last tile: a width of 1100 gives 1611 / 512 = 3.
    const uint32_t across = (width + 511) / 512;
    const std::vector<uint32_t> &offsets = ifd.values.at(324);
    const std::vector<uint32_t> &counts = ifd.values.at(325);
    std::vector<uint8_t> pixels(size_t{width} * height);
    for (size_t t = 0; t < offsets.size(); ++t) {
        std::vector<uint8_t> tile(size_t{512} * 512);
        // Passes the buffer's capacity in and gets the inflated length back, so the check below
        // catches a tile that is too short.
        uLongf size = static_cast<uLongf>(tile.size());
        EXPECT_EQ(uncompress(tile.data(), &size, reinterpret_cast<const Bytef *>(file.data() + offsets[t]), counts[t]),
                  Z_OK);
        EXPECT_EQ(size, tile.size());
        for (uint32_t r = 0; r < 512; ++r) {
            for (uint32_t c = 0; c < 512; ++c) {
                // Tiles run left to right, then down. With 3 across, tile 4 is column 1 of row 1
                // and starts at 512,512; in an image 517 high only its first 5 rows are pixels,
                // the rest is padding.
                const uint32_t x = static_cast<uint32_t>(t % across) * 512 + c;
                const uint32_t y = static_cast<uint32_t>(t / across) * 512 + r;
                if (x < width && y < height) {
                    pixels[size_t{y} * width + x] = tile[r * 512 + c];
                } else {
                    EXPECT_EQ(tile[r * 512 + c], 0) << "padding at " << x << "," << y;
                }
            }
        }
    }
    return pixels;
}

std::vector<uint8_t> halved(const std::vector<uint8_t> &p, uint32_t width, uint32_t height) {
    const uint32_t w = (width + 1) / 2;
    const uint32_t h = (height + 1) / 2;
    std::vector<uint8_t> out(size_t{w} * h);
    auto at = [&](uint32_t x, uint32_t y) {
        // Past an odd edge the last row or column is repeated. With 517 rows, output row 258 asks
        // for rows 516 and 517 and gets 516 twice.
        return p[size_t{std::min(y, height - 1)} * width + std::min(x, width - 1)];
    };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // The order top-left, top-right, bottom-left, bottom-right matters, because a tie goes
            // to the value met first.
            out[size_t{y} * w + x] =
                reduce_quad(at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1), at(2 * x + 1, 2 * y + 1));
        }
    }
    return out;
}

std::string write_tiff(const std::string &path, int32_t width, int32_t height, const std::vector<uint8_t> &pixels,
                       int threads) {
    Output out = open_output(path.c_str());
    TiffExtraTags tags;
    tags.every.push_back(tiff_ascii(42113, "0"));
    TiffWriter tiff = start_tiff(out, width, height, std::vector<uint8_t>(768, 9), tags, threads);
    for (int32_t y = 0; y < height; ++y) {
        write_tiff_row(tiff, pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width));
    }
    // The file is read back only after the output has been finished, so that the bytes compared
    // are the complete file.
    finish_output(out);
    return read_file(path);
}

TEST(TiffWriter, AnOverviewPixelIsTheMostFrequentOfItsFour) {
    struct Quad {
        uint8_t a, b, c, d, expected;
    };
    const Quad quads[] = {
        {1, 2, 3, 4, 1},  // all differ: the top-left, as nearest sampling
        {1, 2, 2, 3, 2},  // two of a kind win, wherever they are
        {1, 2, 3, 3, 3},  // not a mean of indices (2) nor the first
        {1, 1, 2, 2, 1},  // a tie: the one met first
        {2, 1, 1, 2, 2}, {0, 5, 5, 5, 5}, {7, 7, 7, 7, 7},
    };
    for (const Quad &q : quads) {
        EXPECT_EQ(reduce_quad(q.a, q.b, q.c, q.d), q.expected) << int{q.a} << int{q.b} << int{q.c} << int{q.d};
    }
}

TEST(TiffWriter, OverviewsHalveDownToOneTile) {
    using Sizes = std::vector<std::pair<int32_t, int32_t>>;
    // Sizes are halved, rounding up, until both sides fit in 512. An image that already fits gets
    // no overview, a side of 1 stays 1, and 750 x 513 needs one more level because of a single
    // row.
    EXPECT_EQ(tiff_level_sizes(512, 100), (Sizes{{512, 100}}));
    EXPECT_EQ(tiff_level_sizes(513, 1), (Sizes{{513, 1}, {257, 1}}));
    EXPECT_EQ(tiff_level_sizes(3000, 2049), (Sizes{{3000, 2049}, {1500, 1025}, {750, 513}, {375, 257}}));
}

TEST(TiffWriter, TilesReadBackInCloudOptimizedOrder) {
    const TempDir dir;
    const int32_t width = 1100;  // three tiles across, the last with 76 columns
    const int32_t height = 517;  // two tile rows; overviews of 259 and 130 rows: an odd edge
    std::mt19937 rng(35);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Gives 1 to 3, or 101 to 103 at every seventh pixel. No pixel is 0, so padding cannot be
        // mistaken for image data.
        pixels[i] = static_cast<uint8_t>(1 + rng() % 3 + (i % 7 == 0 ? 100 : 0));
    }
    const std::string file = write_tiff(dir.file("t.tif"), width, height, pixels, 1);
    const std::vector<Ifd> ifds = read_ifds(file);
    ASSERT_EQ(ifds.size(), 3U);  // 1100, 550 (still over 512) and 275 wide
    std::vector<uint8_t> expected = pixels;
    uint32_t w = width;
    uint32_t h = height;
    uint32_t end_of_level = UINT32_MAX;
    for (size_t i = 0; i < ifds.size(); ++i) {
        const Ifd &ifd = ifds[i];
        // Tag 254 is 1 for a reduced-resolution copy, which marks every level after the first as
        // an overview.
        EXPECT_EQ(ifd.values.at(254)[0], i == 0 ? 0U : 1U);
        EXPECT_EQ(ifd.values.at(256)[0], w);
        EXPECT_EQ(ifd.values.at(257)[0], h);
        // Compression 8 is Deflate and photometric 3 is a colour map, whose 768 values are three
        // channels of 256 entries.
        EXPECT_EQ(ifd.values.at(259)[0], 8U);
        EXPECT_EQ(ifd.values.at(262)[0], 3U);
        EXPECT_EQ(ifd.values.at(320).size(), 768U);
        EXPECT_EQ(level_pixels(file, ifd), expected) << "level " << i;
        const uint32_t first_tile = *std::min_element(ifd.values.at(324).begin(), ifd.values.at(324).end());
        EXPECT_LT(ifds.back().at, first_tile) << "every IFD before the tiles";
        if (i > 0) {
            EXPECT_LT(*std::max_element(ifd.values.at(324).begin(), ifd.values.at(324).end()), end_of_level)
                << "an overview's tiles before the level above's";
        }
        // Kept for the next, smaller level, whose highest tile offset must lie below this one.
        end_of_level = first_tile;
        // Needs the size of the current level, so w and h may be halved only afterwards.
        expected = halved(expected, w, h);
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    EXPECT_EQ(write_tiff(dir.file("t4.tif"), width, height, pixels, 4), file) << "the same bytes on 4 threads";
}

}  // namespace
