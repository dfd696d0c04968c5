// Decoding row records and finding rows through the index table.
#include "bsb.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Checks how bsb_read_row turns a row record into pixels and how bsb_seek_to_row finds a record
// through the index table of a chart. The tests write bytes to a scratch stream, rewind it and
// lend its FILE pointer to a BSBImage, so the Stream must outlive the use of the image. Tables of
// cases compare the result and the stderr text, and for decoding also the whole buffer and the
// stream position. In a record, the first byte of a run holds a continuation bit, the colour index
// plus 1 and the high bits of the run length less 1.
struct StreamCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

Stream stream_of(const std::string &bytes) {
    Stream fp(scratch_stream());
    std::fwrite(bytes.data(), 1, bytes.size(), fp.get());
    // Switching a stream from writing to reading needs a repositioning call. Starting again at 0
    // also makes a later ftell equal the number of bytes the reader consumed.
    std::rewind(fp.get());
    return fp;
}

struct DecodeCase {
    const char *name;
    int depth;
    int width;
    const char *bytes;
    std::vector<uint8_t> row;  // whole buffer afterwards; it starts filled with 0xEE
    int result;
    std::string err;
    long end;  // stream position afterwards
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// a dump of the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, RecordGivesRow) {
    const DecodeCase &c = GetParam();
    const std::string bytes = hex(c.bytes);
    Stream fp = stream_of(bytes);
    BSBImage image{};
    image.pFile = fp.get();
    image.depth = static_cast<int8_t>(c.depth);
    image.width = c.width;
    // Decoded indexes are at most 126, or 255 for a colour value of 0, so a 0xEE (238) left in the
    // buffer is a pixel the reader did not write.
    std::vector<uint8_t> buf(static_cast<size_t>(c.width), 0xEE);
    // GoogleTest allows one stderr capture at a time, so GetCapturedStderr must end this one
    // before the next case starts.
    testing::internal::CaptureStderr();
    const int32_t result = bsb_read_row(&image, buf.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(buf, c.row);
    EXPECT_EQ(std::ftell(fp.get()), c.end);
}

// TwoShortRuns at depth 3: 34 is 0 011 0100, so the index is 3 - 1 = 2 and the length 4 + 1 = 5.
// ZeroCountByteIsACount: 8F 00 gives 7 x 128 + 0 + 1 = 897 pixels, cut to 200; a 00 that follows a
// continuation bit does not end the record. A row up to 7 pixels short is padded with its last
// index, or with 0 if it had no runs; 8 short is a failure. Warnings name the row number as
// stored, so row index 0 appears as row 1.
INSTANTIATE_TEST_SUITE_P(
    Records, Decode,
    testing::Values(DecodeCase{"TwoShortRuns", 3, 20, "01 34 1E 00", runs({{5, 2}, {15, 0}}), 1, "", 4},
                    DecodeCase{"ZeroCountByteIsACount", 4, 200, "01 8F 00 21 00", runs({{200, 0}}), 1, "", 5},
                    DecodeCase{"Depth7SinglePixel", 7, 1, "01 05 00", runs({{1, 4}}), 1, "", 3},
                    DecodeCase{"Depth1Longest", 1, 64, "01 7F 00", runs({{64, 0}}), 1, "", 3},
                    DecodeCase{"RunCutAtRowEnd", 2, 40, "01 3F 5F 00", runs({{32, 0}, {8, 1}}), 1, "", 4},
                    DecodeCase{"ExcessRunsDropped", 2, 4, "01 3F 5F 41 00", runs({{4, 0}}), 1, "", 5},
                    DecodeCase{"NoRunsWidth7", 3, 7, "01 00", runs({{7, 0}}), 1, "", 2},
                    DecodeCase{"NoRunsWidth8", 3, 8, "01 00", runs({{8, 0xEE}}), 0,
                               "Warning: Short row for row 1 written=0 width=8\n", 2},
                    DecodeCase{"Short7Padded", 3, 12, "01 34 00", runs({{12, 2}}), 1, "", 3},
                    DecodeCase{"Short8Warns", 3, 13, "01 34 00", runs({{5, 2}, {8, 0xEE}}), 0,
                               "Warning: Short row for row 1 written=5 width=13\n", 3},
                    DecodeCase{"ColourValueZeroGives255", 1, 3, "01 80 02 00", runs({{3, 255}}), 1, "", 4},
                    DecodeCase{"EofAfterEntries", 1, 10, "01 41 42", runs({{5, 0}, {5, 0xEE}}), 0,
                               "Warning: EOF reading row 1\n", 3},
                    DecodeCase{"EofInCount", 1, 10, "01 C0", runs({{10, 0}}), 0, "Warning: EOF reading row 1\n", 2},
                    DecodeCase{"EofInRowNumber", 1, 2, "", runs({{2, 0xEE}}), 0, "Warning: EOF reading row -1\n", 0},
                    DecodeCase{"EofAfterRowNumberGroup", 1, 2, "81", runs({{2, 0xEE}}), 0,
                               "Warning: EOF reading row 127\n", 1},
                    DecodeCase{"WarningNamesRow16384", 3, 8, "81 80 00 00", runs({{8, 0xEE}}), 0,
                               "Warning: Short row for row 16384 written=0 width=8\n", 4},
                    // Fields longer than 32 bits are consumed whole; their values are not defined.
                    DecodeCase{"OverlongFieldsConsumed", 1, 4, "FF FF FF FF FF FF 01 C1 FF FF FF FF FF FF 00 00",
                               runs({{4, 0}}), 1, "", 16},
                    DecodeCase{"WidthZero", 3, 0, "01 34 00", {}, 1, "", 3}),
    case_name<DecodeCase>);

// The table cases run under the suite name Records/Decode, so this plain TEST does not clash with
// their fixture class. A refused depth must leave the buffer as it was.
TEST(Decode, DepthOutsideFormatFails) {
    for (const int depth : {8, -1, 127}) {
        Stream fp = stream_of(hex("01 34 00"));
        BSBImage image{};
        image.pFile = fp.get();
        image.depth = static_cast<int8_t>(depth);
        image.width = 4;
        std::vector<uint8_t> buf(4, 0xEE);
        EXPECT_EQ(bsb_read_row(&image, buf.data()), 0) << depth;
        EXPECT_EQ(buf, std::vector<uint8_t>(4, 0xEE));
    }
}

// A chart image whose stream holds `bytes`, as bsb_open_header would leave it.
struct OpenChart {
    // Closed with the struct; image.pFile is a second, non-owning pointer to the same stream.
    Stream fp;
    BSBImage image{};
    explicit OpenChart(const std::string &bytes, int width = 4) : fp(stream_of(bytes)) {
        image.pFile = fp.get();
        image.depth = 3;
        image.width = width;
    }
};

TEST(Seek, FindsEveryRowInAnyOrder) {
    const std::string chart = chart_bytes("RA=4,3\nIFM/3\n", 3, {hex("01 13 00"), hex("02 23 00"), hex("03 33 00")});
    OpenChart c(chart);
    std::vector<uint8_t> buf(4);
    // Going backwards and repeating row 2 shows that a seek does not depend on where the last read
    // stopped. Record n decodes to four pixels of value n: 23 at depth 3 is index 2 - 1 = 1,
    // length 3 + 1 = 4.
    for (const int row : {2, 0, 1, 2}) {
        ASSERT_EQ(bsb_seek_to_row(&c.image, row), 1);
        ASSERT_EQ(bsb_read_row(&c.image, buf.data()), 1);
        EXPECT_EQ(buf, std::vector<uint8_t>(4, static_cast<uint8_t>(row))) << row;
    }
}

TEST(Seek, IndexValuesAreBigEndian) {
    // Row record at offset 300 (00 00 01 2C): the index entry decodes the same on any host.
    std::string chart(300, 'x');
    chart += hex("01 13 00");
    // The table starts at 300 + 3 = 303, which is 0x012F. The cast keeps the low byte 2F, and the
    // 01 is written by hand in the pointer below.
    const auto table = static_cast<char>(chart.size());
    chart += hex("00 00 01 2C");
    chart += std::string("\0\0\x01", 3) + table;
    OpenChart c(chart);
    ASSERT_EQ(bsb_seek_to_row(&c.image, 0), 1);
    EXPECT_EQ(std::ftell(c.fp.get()), 300);
}

struct SeekCase {
    const char *name;
    std::string bytes;
    int row;
    int result;
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

class SeekFailures : public testing::TestWithParam<SeekCase> {};

TEST_P(SeekFailures, ReturnsZeroSilently) {
    const SeekCase &c = GetParam();
    OpenChart chart(c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bsb_seek_to_row(&chart.image, c.row), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The last 4 bytes of the file point to the table, and the entry for a row lies at that pointer
// plus 4 x row. EntryPartlyPastEnd points to 5 in an 8-byte file, so its entry would need bytes 5
// to 8 and the last is not there. NegativeRowPosition comes to 0 - 4 = -4. An entry equal to the
// file size, 8, is still accepted.
INSTANTIATE_TEST_SUITE_P(Index, SeekFailures,
                         testing::Values(SeekCase{"ThreeByteFile", hex("00 00 00"), 0, 0},
                                         SeekCase{"NegativePointer", hex("01 00 00 80 00 00 00"), 0, 0},
                                         SeekCase{"PointerPastEnd", hex("01 00 00 7F 00 00 00"), 0, 0},
                                         SeekCase{"EntryPartlyPastEnd", hex("00 00 00 00 00 00 00 05"), 0, 0},
                                         SeekCase{"NegativeEntry", hex("FF FF FF FF 00 00 00 00"), 0, 0},
                                         SeekCase{"NegativeRowPosition", hex("00 00 00 00 00 00 00 00"), -1, 0},
                                         SeekCase{"EntryAtFileEndSeeks", hex("00 00 00 08 00 00 00 00"), 0, 1},
                                         // 4 x row past 2^31 and a pointer near it: computed in 64 bits, past the end.
                                         SeekCase{"RowNearLimit", hex("00 00 00 00 7F FF FF FF"), INT32_MAX, 0},
                                         SeekCase{"RowBelowLimit", hex("00 00 00 00 7F FF FF FF"), INT32_MIN, 0}),
                         case_name<SeekCase>);

TEST(Seek, EntryAtFileEndThenReadFailsAtEof) {
    OpenChart c(hex("00 00 00 08 00 00 00 00"));
    // The seek succeeds because the end of the file is a valid position; the failure comes only
    // when the reader asks for the first byte of the row number.
    ASSERT_EQ(bsb_seek_to_row(&c.image, 0), 1);
    std::vector<uint8_t> buf(4, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bsb_read_row(&c.image, buf.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: EOF reading row -1\n");
}

}  // namespace
