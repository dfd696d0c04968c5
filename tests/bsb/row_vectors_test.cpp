// Row records both ways: the encoder's exact bytes, the reader's rows, and random rows of
// every depth through both.
#include "bsb.h"
#include "bsb/uniform_row.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Compresses one row and returns exactly the record's bytes. For depths 1 to 7 only: outside them
// the encoder returns 0, which leaves no last byte to look at, so the out-of-range test calls the
// encoder directly.
std::vector<uint8_t> encode(int depth, int32_t row, const std::vector<uint8_t> &pixels) {
    BSBImage image{};
    image.depth = static_cast<int8_t>(depth);
    image.width = static_cast<int32_t>(pixels.size());
    // width + 5 is the encoder's bound: up to 4 bytes of row number, at most one byte a pixel, and
    // the end byte. The 0xEE filling is not 0, so the check of the end byte cannot pass on an
    // untouched buffer.
    std::vector<uint8_t> buf(pixels.size() + 5, 0xEE);
    const int32_t len = bsb_compress_row(&image, row, pixels.data(), buf.data());
    EXPECT_LE(len, image.width + 5);
    EXPECT_EQ(buf[static_cast<size_t>(len) - 1], 0) << "a record ends with its end byte";
    buf.resize(static_cast<size_t>(len));
    return buf;
}

struct DecodeResult {
    std::vector<uint8_t> pixels;
    int32_t result = 0;
    long consumed = 0;
};

DecodeResult decode(int depth, size_t width, const std::vector<uint8_t> &record) {
    FILE *fp = scratch_stream();
    std::fwrite(record.data(), 1, record.size(), fp);
    // Going from writing to reading on one stream needs a repositioning call in between; it also
    // puts the reader at the record's first byte.
    std::rewind(fp);
    BSBImage image{};
    image.pFile = fp;
    image.depth = static_cast<int8_t>(depth);
    image.width = static_cast<int32_t>(width);
    DecodeResult r;
    // 0xEE is 238, above the highest index of any depth (126 at depth 7), so a pixel left
    // unwritten shows.
    r.pixels.assign(width, 0xEE);
    r.result = bsb_read_row(&image, r.pixels.data());
    r.consumed = std::ftell(fp);
    std::fclose(fp);
    return r;
}

// One row and its record, used in both directions: bytes is hex text that has to come out of the
// encoder and, decoded, give back pixels.
struct RowVectorCase {
    const char *name;
    int depth;
    int32_t row;
    std::vector<uint8_t> pixels;
    const char *bytes;
};

void PrintTo(const RowVectorCase &c, std::ostream *os) { *os << c.name; }

class RowVector : public testing::TestWithParam<RowVectorCase> {};

TEST_P(RowVector, EncodesToBytes) {
    const RowVectorCase &c = GetParam();
    EXPECT_EQ(encode(c.depth, c.row, c.pixels), bytes_of(c.bytes));
}

TEST_P(RowVector, DecodesToPixels) {
    const RowVectorCase &c = GetParam();
    const std::vector<uint8_t> record = bytes_of(c.bytes);
    const DecodeResult r = decode(c.depth, c.pixels.size(), record);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.pixels, c.pixels);
    EXPECT_EQ(r.consumed, static_cast<long>(record.size()));
}

// A record is the row number plus 1 in groups of 7 bits, then the runs, then 00. Row 127 becomes
// 128, so 81 00, the high bit marking that more follows; row (1 << 28) - 1 becomes 1 << 28, whose
// low 28 bits are 0. A run holds its index plus 1 above the length less 1: at depth 3, 1000 pixels
// of index 1 store 999 = 7 * 128 + 103, giving A7 (0x80 + 2 * 16 + 7) and 67.
INSTANTIATE_TEST_SUITE_P(
    Vectors, RowVector,
    testing::Values(RowVectorCase{"TwoShortRuns", 3, 0, runs({{5, 2}, {15, 0}}), "01 34 1E 00"},
                    RowVectorCase{"OneCountByte", 3, 0, runs({{1000, 1}}), "01 A7 67 00"},
                    RowVectorCase{"Depth1Row2", 1, 2, runs({{70, 0}}), "03 C0 45 00"},
                    RowVectorCase{"Depth1Longest", 1, 0, runs({{64, 0}}), "01 7F 00"},
                    RowVectorCase{"Depth1OnePast", 1, 0, runs({{65, 0}}), "01 C0 40 00"},
                    RowVectorCase{"Depth4EightPixels", 4, 0, runs({{8, 3}}), "01 27 00"},
                    RowVectorCase{"Depth4NinePixels", 4, 0, runs({{9, 3}}), "01 A0 08 00"},
                    RowVectorCase{"Depth7TwoPixels", 7, 0, runs({{2, 0}}), "01 81 01 00"},
                    RowVectorCase{"Depth7ZeroCountByteLast", 7, 0, runs({{129, 126}}), "01 FF 81 00 00"},
                    RowVectorCase{"Depth7ThreeByteRowNumber", 7, 16383, runs({{300, 5}}), "81 80 00 86 82 2B 00"},
                    RowVectorCase{"Depth7OneBytePerPixel", 7, 0, {0, 1, 2, 3, 4}, "01 01 02 03 04 05 00"},
                    RowVectorCase{"Depth2Alternating", 2, 0, {0, 2, 0, 2, 0, 2}, "01 20 60 20 60 20 60 00"},
                    RowVectorCase{"EmptyRow0", 3, 0, {}, "01 00"}, RowVectorCase{"Row126", 3, 126, {}, "7F 00"},
                    RowVectorCase{"Row127", 3, 127, {}, "81 00 00"},
                    RowVectorCase{"Row16382", 3, 16382, {}, "FF 7F 00"},
                    RowVectorCase{"Row16383", 3, 16383, {}, "81 80 00 00"},
                    RowVectorCase{"Row2097150", 3, 2097150, {}, "FF FF 7F 00"},
                    RowVectorCase{"Row2097151", 3, 2097151, {}, "81 80 80 00 00"},
                    RowVectorCase{"RowNumberKeeps28Bits", 3, (1 << 28) - 1, {}, "80 80 80 00 00"},
                    RowVectorCase{"LastRowIndexWraps", 3, INT32_MAX, {}, "80 80 80 00 00"}),
    case_name<RowVectorCase>);

TEST(Encoder, AlternatingRowReachesBound) {
    std::vector<uint8_t> row(1000);
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<uint8_t>(i % 2);
    }
    // Neighbours differ, so each pixel costs a byte, and row 2097151 needs a 4-byte number: 4 +
    // 1000 + 1 = 1005. Depth 1 is left out because index 0 is its only one.
    for (int depth = 2; depth <= 7; ++depth) {
        EXPECT_EQ(encode(depth, 2097151, row).size(), row.size() + 5) << depth;
    }
}

TEST(Encoder, DepthOutsideFormatWritesNothing) {
    const std::vector<uint8_t> row = {0, 0, 1};
    for (const int depth : {0, 8, -3}) {
        BSBImage image{};
        image.depth = static_cast<int8_t>(depth);
        image.width = 3;
        std::vector<uint8_t> buf(8, 0xEE);
        EXPECT_EQ(bsb_compress_row(&image, 0, row.data(), buf.data()), 0) << depth;
        EXPECT_EQ(buf, std::vector<uint8_t>(8, 0xEE));
    }
}

// Runs of every length class (0 to 3 count bytes), of index 0 and of the highest index,
// alone and followed by another index, read back as encoded.
TEST(Encoder, LongRunsRoundTripAtEveryDepth) {
    for (int depth = 1; depth <= 7; ++depth) {
        // An index is stored plus 1 in depth bits, so the top one is two below the power: 6 at
        // depth 3, stored as 7.
        const int highest = (1 << depth) - 2;
        for (int count_bytes = 0; count_bytes <= 3; ++count_bytes) {
            // The first byte has 7 - depth length bits and each count byte 7 more: depth 3 with
            // one count byte reaches 1 << 11 = 2048 pixels, and 2049 needs a second. Both sides of
            // that step are tried.
            const int64_t longest = int64_t{1} << (7 - depth + 7 * count_bytes);
            for (const int64_t length : {longest, longest + 1}) {
                // Keeps the rows small: depth 1 with three count bytes would be 1 << 27, over 134
                // million pixels.
                if (length > 3'000'000) {
                    continue;
                }
                for (const int index : {0, highest}) {
                    std::vector<uint8_t> row(static_cast<size_t>(length), static_cast<uint8_t>(index));
                    row.push_back(static_cast<uint8_t>(index == 0 ? highest : 0));
                    // The shorter width is the run alone, ended by the row; the full one has the
                    // other index after it. At depth 1 both indices are 0, so the run is just one
                    // longer.
                    for (const size_t width : {row.size() - 1, row.size()}) {
                        const std::vector<uint8_t> pixels(row.begin(), row.begin() + static_cast<long>(width));
                        const std::vector<uint8_t> record = encode(depth, 5, pixels);
                        const DecodeResult r = decode(depth, width, record);
                        ASSERT_EQ(r.result, 1) << depth << " " << length;
                        ASSERT_EQ(r.pixels, pixels) << depth << " " << length;
                        ASSERT_EQ(r.consumed, static_cast<long>(record.size()));
                    }
                }
            }
        }
    }
}

TEST(Encoder, RandomRowsRoundTripAtEveryDepth) {
    std::mt19937 rng(20261222);
    for (int depth = 1; depth <= 7; ++depth) {
        std::uniform_int_distribution<int> index(0, (1 << depth) - 2);
        std::geometric_distribution<int> run(0.05);
        for (int trial = 0; trial < 60; ++trial) {
            const size_t width = std::uniform_int_distribution<size_t>(0, 5000)(rng);
            std::vector<uint8_t> row;
            while (row.size() < width) {
                // The distribution can give 0; the plus 1 makes the row grow on each pass. The
                // resize below trims the run that overshoots.
                row.insert(row.end(), static_cast<size_t>(run(rng)) + 1, static_cast<uint8_t>(index(rng)));
            }
            row.resize(width);
            const int32_t row_index = std::uniform_int_distribution<int32_t>(0, 3'000'000)(rng);
            const std::vector<uint8_t> record = encode(depth, row_index, row);
            const DecodeResult r = decode(depth, width, record);
            ASSERT_EQ(r.result, 1);
            ASSERT_EQ(r.pixels, row) << "depth " << depth << " trial " << trial;
            ASSERT_EQ(r.consumed, static_cast<long>(record.size()));
        }
    }
}

std::string written_index(int32_t height, const std::vector<int32_t> &values, int32_t *result) {
    FILE *fp = scratch_stream();
    *result = bsb_write_index(fp, height, values.data());
    std::string out(static_cast<size_t>(std::ftell(fp)), '\0');
    std::rewind(fp);
    const size_t n = std::fread(out.data(), 1, out.size(), fp);
    out.resize(n);
    std::fclose(fp);
    return out;
}

// A row of one colour written without its pixels is the encoder's record of those pixels.
TEST(Encoder, UniformRowIsTheEncodersRecord) {
    for (int depth = 1; depth <= 7; ++depth) {
        // Widths around the length steps: 8 is the longest one-byte run at depth 4 and 64 at depth
        // 1, while 16385 is one past what two count bytes hold at depth 7.
        for (const int32_t width : {0, 1, 7, 8, 63, 64, 200, 16385, 3'000'000}) {
            for (const int index : {0, (1 << depth) - 2}) {
                const std::vector<uint8_t> pixels(static_cast<size_t>(width), static_cast<uint8_t>(index));
                BSBImage image{};
                image.depth = static_cast<int8_t>(depth);
                image.width = width;
                for (const int32_t row : {0, 200, 3'000'000}) {
                    uint8_t record[bsb_rows::kUniformRecordSize];
                    const int32_t len = bsb_rows::uniform_row(image, row, static_cast<uint8_t>(index), record);
                    EXPECT_EQ(std::vector<uint8_t>(record, record + len), encode(depth, row, pixels))
                        << depth << " " << width << " " << row;
                }
            }
        }
    }
}

// A record only measured (no buffer) tells what decoding it into one tells.
TEST(RowReader, MeasuredRecordTellsAsDecoded) {
    // At depth 1, 42 is 0x40 for index 0 plus 2, a run of 3: it fills width 3 and falls short of
    // 20. C0 09 is a run of 9 + 1 = 10. Each 47 is 8 pixels, so three of them make 24 for a width
    // of 2.
    const struct {
        int32_t width;
        std::string record;
    } cases[] = {
        {3, hex("01 42 00")},        // whole
        {20, hex("01 42 00")},       // short
        {20, hex("01 42")},          // the chart ends in it
        {10, hex("02 C0 09 00")},    // one long run
        {2, hex("01 47 47 47 00")},  // runs past the width
    };
    for (const auto &c : cases) {
        FILE *fp = scratch_stream();
        std::fwrite(c.record.data(), 1, c.record.size(), fp);
        std::fflush(fp);
        BSBImage image{};
        image.pFile = fp;
        image.depth = 1;
        image.width = c.width;
        std::vector<uint8_t> buf(static_cast<size_t>(c.width) + 8);
        BSBRowStatus decoded{};
        BSBRowStatus measured{};
        EXPECT_EQ(bsb_read_row_at(&image, 0, buf.data(), &decoded), bsb_read_row_at(&image, 0, nullptr, &measured));
        EXPECT_EQ(measured.row_number, decoded.row_number);
        EXPECT_EQ(measured.written, decoded.written);
        EXPECT_EQ(measured.warning, decoded.warning);
        EXPECT_EQ(measured.end, decoded.end);
        std::fclose(fp);
    }
}

TEST(IndexWriter, BigEndianValues) {
    int32_t result = 0;
    // Height h means h + 1 values: height 2 writes three and 0 writes one. Height -1 writes none
    // and still counts as success.
    EXPECT_EQ(written_index(2, {100, 300, 0x12345678}, &result), hex("00 00 00 64 00 00 01 2C 12 34 56 78"));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(written_index(0, {-2}, &result), hex("FF FF FF FE"));
    EXPECT_EQ(written_index(-1, {7}, &result), "");
    EXPECT_EQ(result, 1);
}

TEST(IndexWriter, RefusedWriteGivesZero) {
    const TempDir dir;
    write_file(dir.file("ro"), "");
    // Opened for reading only, so the writes fail. The file has to exist first, since mode rb does
    // not create one.
    FILE *fp = std::fopen(dir.file("ro").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    const std::vector<int32_t> values = {1, 2};
    EXPECT_EQ(bsb_write_index(fp, 1, values.data()), 0);
    std::fclose(fp);
}

}  // namespace
