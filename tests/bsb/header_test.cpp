// Opening a chart and parsing its text header.
#include "bsb.h"
#include "bsb/header_text.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// What one open left behind. open_bytes has closed the chart by the time a test sees this, so
// tests read the sizes, depth and palette here and leave pFile alone.
struct Opened {
    int result = 0;
    std::string err;
    BSBImage image{};
};

// Writes the bytes to a temporary file and opens that, since bsb_open_header takes a path; the
// name is a parameter because its extension decides whether the bytes are decoded as shifted.
Opened open_bytes(const std::string &contents, const std::string &name = "chart.kap") {
    const TempDir dir;
    const std::string path = dir.file(name);
    write_file(path, contents);
    Opened o;
    o.image.depth = 99;  // whatever the caller's record held
    // The capture spans the open alone, so err holds just what the header reader printed and
    // nothing from bsb_close.
    testing::internal::CaptureStderr();
    o.result = bsb_open_header(path.c_str(), &o.image);
    o.err = testing::internal::GetCapturedStderr();
    if (o.image.pFile != nullptr) {
        bsb_close(&o.image);
    }
    return o;
}

// A header followed by the three bytes that end it, with depth byte 3.
std::string with_end(const std::string &text, int depth_byte = 3) {
    // The bytes are appended one char at a time: as a C string literal, the ending would stop at
    // the NUL and lose the depth byte.
    return text + '\x1A' + '\0' + static_cast<char>(depth_byte);
}

// One chart header and what opening it should give. err is compared whole, so an empty string
// demands silence even on success; width, height and depth are compared just when result is 1, and
// the zeros in refused cases are fillers.
struct HeaderCase {
    const char *name;
    std::string contents;
    int result;
    const char *err;
    int32_t width;
    int32_t height;
    int depth;
};

// googletest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the record's raw bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, OpensAsExpected) {
    const HeaderCase &c = GetParam();
    const Opened o = open_bytes(c.contents);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.err, c.err);
    if (c.result == 1) {
        EXPECT_EQ(o.image.width, c.width);
        EXPECT_EQ(o.image.height, c.height);
        EXPECT_EQ(o.image.depth, c.depth);
    }
}

// RA=5,6 is 6 characters, so with 1016 more the line is 1022 long, the longest that is still
// parsed. One further x, or a CR before the LF, makes 1023 and the scan stops there: RA is not
// taken and the open fails.
const std::string kLong1022 = "RA=5,6" + std::string(1016, 'x');

// RowsUpToTheFileSize has 8 + 6 bytes of text and 3 of ending, 17 in all, so 17 rows pass and 18
// are refused. IfmLow8Bits reads 259 as 259 - 256 = 3, which agrees with the depth byte and draws
// no warning. Where the two differ, a valid IFM/ depth wins with a warning; without an IFM/ at a
// line start the byte is used silently.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTable,
    testing::Values(
        HeaderCase{"EmptyFile", "", 0, "", 0, 0, 0},
        HeaderCase{"StartsWithEndOfText", with_end("BSB/RA=1,1\n"), 1, "", 1, 1, 3},
        HeaderCase{"FirstByteIsEndOfText", std::string("\x1A\0\x03", 3) + "BSB/RA=1,1\n", 0, "", 0, 0, 0},
        HeaderCase{"NoEndOfTextWarnsDepthMinusOne", "BSB/RA=4,5\nIFM/3\n", 1,
                   "Warning: depth from IFM tag (3) != depth from bitstream (-1)\n", 4, 5, 3},
        HeaderCase{"LfLines", with_end("BSB/NA=X\nKNP/SC=1\n    RA=10,20\nIFM/3\n"), 1, "", 10, 20, 3},
        HeaderCase{"CrLfLines", with_end("BSB/NA=X\r\nKNP/SC=1\r\n    RA=10,20\r\nIFM/3\r\n"), 1, "", 10, 20, 3},
        // CR alone does not end a line: "IFM/" is no longer at a line start.
        HeaderCase{"CrOnlyIsOneLine", with_end("BSB/RA=10,20\rIFM/5\r\n", 3), 1, "", 10, 20, 3},
        HeaderCase{"LastLineWithoutLfIgnored", with_end("IFM/3\nBSB/RA=10,20"), 0,
                   "Error: Could not read RA=<width>,<height>\n", 0, 0, 0},
        HeaderCase{"Line1022Parsed", with_end(kLong1022 + "\nIFM/3\n"), 1, "", 5, 6, 3},
        HeaderCase{"Line1023EndsScan", with_end(kLong1022 + "x\nIFM/3\n"), 0,
                   "Error: Could not read RA=<width>,<height>\n", 0, 0, 0},
        HeaderCase{"CrCountsTowardsLimit", with_end(kLong1022 + "x\r\nIFM/3\n"), 0,
                   "Error: Could not read RA=<width>,<height>\n", 0, 0, 0},
        HeaderCase{"RaThreeIntegers", with_end("RA=1,2,3\nIFM/3\n"), 1, "", 1, 2, 3},
        HeaderCase{"RaFourIntegers", with_end("RA=0,0,640,18\nIFM/3\n"), 1, "", 640, 18, 3},
        HeaderCase{"RaBlanksBeforeNumbers", with_end("RA= 7, 8\nIFM/3\n"), 1, "", 7, 8, 3},
        HeaderCase{"RaBlankBeforeCommaStops", with_end("RA=7 ,8\nIFM/3\n"), 0, "failed to read width,height from RA=\n",
                   0, 0, 0},
        HeaderCase{"RaSingleInteger", with_end("RA=7\nIFM/3\n"), 0, "failed to read width,height from RA=\n", 0, 0, 0},
        HeaderCase{"RaInsideLongerLine", with_end("BSB/NA=Harbour,NU=12,RA=30,40,DU=254\nIFM/3\n"), 1, "", 30, 40, 3},
        HeaderCase{"RaAtEndOfWord", with_end("XXRA=3,4\nIFM/3\n"), 1, "", 3, 4, 3},
        HeaderCase{"LaterRaWins", with_end("RA=1,2\nRA=3,4\nIFM/3\n"), 1, "", 3, 4, 3},
        HeaderCase{"NoRa", with_end("BSB/NA=X\nIFM/3\n"), 0, "Error: Could not read RA=<width>,<height>\n", 0, 0, 0},
        HeaderCase{"RaMinusOne", with_end("RA=-1,5\nIFM/3\n"), 0, "Error: Could not read RA=<width>,<height>\n", 0, 0,
                   0},
        HeaderCase{"NegativeSize", with_end("RA=5,-3\nIFM/3\n"), 0, "Error: negative chart size in RA=5,-3\n", 0, 0, 0},
        HeaderCase{"ZeroSize", with_end("RA=0,0\nIFM/3\n"), 1, "", 0, 0, 3},
        HeaderCase{"HugeNumberRefused", with_end("RA=99999999999999999999999,1\nIFM/3\n"), 0,
                   "Error: RA=99999999999999999999999,1: a size beyond 2147483647\n", 0, 0, 0},
        HeaderCase{"IntMaxKept", with_end("RA=2147483647,1\nIFM/3\n"), 1, "", 2147483647, 1, 3},
        // a chart cut short after its header is still read, up to a row a byte of the file
        HeaderCase{"RowsUpToTheFileSize", with_end("RA=1,17\nIFM/3\n"), 1, "", 1, 17, 3},
        HeaderCase{"RowsBeyondTheFileSize", with_end("RA=1,18\nIFM/3\n"), 0,
                   "Error: RA=1,18: 18 rows, more than the file's 17 bytes\n", 0, 0, 0},
        HeaderCase{"DxUnreadable", with_end("RA=1,1\nKNP/DX=abc\nIFM/3\n"), 0, "failed to read xresolution\n", 0, 0, 0},
        HeaderCase{"DyUnreadable", with_end("RA=1,1\nKNP/DY=\nIFM/3\n"), 0, "failed to read yresolution\n", 0, 0, 0},
        HeaderCase{"DepthByteDisagrees", with_end("RA=1,1\nIFM/4\n", 5), 1,
                   "Warning: depth from IFM tag (4) != depth from bitstream (5)\n", 1, 1, 4},
        HeaderCase{"IfmNotAtLineStart", with_end("RA=1,1\n IFM/4\n", 2), 1, "", 1, 1, 2},
        HeaderCase{"NoIfmTakesDepthByte", with_end("RA=1,1\n", 6), 1, "", 1, 1, 6},
        HeaderCase{"NoIfmBadDepthByte", with_end("RA=1,1\n", 0), 0,
                   "Error: no IFM/ line and depth byte 0 is not 1 to 7\n", 0, 0, 0},
        HeaderCase{"IfmEight", with_end("RA=1,1\nIFM/8\n", 8), 0, "Error: depth 8 from IFM tag is not 1 to 7\n", 0, 0,
                   0},
        HeaderCase{"IfmZeroWarnsThenFails", with_end("RA=1,1\nIFM/0\n", 3), 0,
                   "Warning: depth from IFM tag (0) != depth from bitstream (3)\n"
                   "Error: depth 0 from IFM tag is not 1 to 7\n",
                   0, 0, 0},
        HeaderCase{"IfmLow8Bits", with_end("RA=1,1\nIFM/259\n", 3), 1, "", 1, 1, 3}),
    case_name<HeaderCase>);

// Palette entry n lands at index n - 1, and n runs from 1 to 255: the lines for 0 and 256, the one
// with two colour values and the lower-case one are passed over. That leaves entries 1, 2 and 255,
// hence a count of 3.
TEST(Header, PaletteEntriesAndCounts) {
    const Opened o =
        open_bytes(with_end("RA=1,1\nRGB/1,300,-1,0\nRGB/2, 10,20,30\nRGB/0,1,1,1\nRGB/256,1,1,1\n"
                            "RGB/3,1,2\nrgb/4,1,1,1\nRGB/255,7,8,9\nIFM/3\n"));
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.image.num_colors, 3);
    // Colour values keep their low 8 bits: 300 - 256 = 44, and -1 becomes 255.
    EXPECT_EQ(o.image.red[0], 44);
    EXPECT_EQ(o.image.green[0], 255);
    EXPECT_EQ(o.image.blue[0], 0);
    EXPECT_EQ(o.image.red[1], 10);
    EXPECT_EQ(o.image.blue[1], 30);
    EXPECT_EQ(o.image.red[254], 7);
    EXPECT_EQ(o.image.red[2], 0) << "an unnamed palette position is cleared";
    EXPECT_EQ(o.image.red[3], 0);
}

// The count goes up for each RGB/ line, even when all of them name entry 1, and num_colors is a
// signed byte: 130 lines wrap to 130 - 256 = -126, so a reader of the field can meet a negative
// count.
TEST(Header, ColourCountRunsInEightBits) {
    std::string text = "RA=1,1\n";
    for (int i = 0; i < 130; ++i) {
        text += "RGB/1,1,2,3\n";
    }
    const Opened o = open_bytes(with_end(text + "IFM/3\n"));
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.image.num_colors, static_cast<int8_t>(130 - 256));
}

// The DY value has a leading blank and an exponent to show that both parse, -3e2 giving -300. A
// header without the tags gives version -1 but resolution 0, so the two kinds of absence look
// different.
TEST(Header, VersionAndResolution) {
    const Opened with = open_bytes(with_end("VER/2.1\nRA=1,1\nKNP/SC=80000,DX=2.5,DY= -3e2\nIFM/3\n"));
    ASSERT_EQ(with.result, 1);
    EXPECT_FLOAT_EQ(with.image.version, 2.1F);
    EXPECT_DOUBLE_EQ(with.image.xresolution, 2.5);
    EXPECT_DOUBLE_EQ(with.image.yresolution, -300.0);
    const Opened without = open_bytes(with_end("RA=1,1\nIFM/3\n"));
    ASSERT_EQ(without.result, 1);
    EXPECT_FLOAT_EQ(without.image.version, -1.0F);
    EXPECT_DOUBLE_EQ(without.image.xresolution, 0.0);
}

TEST(Header, StreamLeftAfterDepthByte) {
    const TempDir dir;
    const std::string path = dir.file("c.kap");
    write_file(path, with_end("RA=1,1\nIFM/3\n") + "rest");
    BSBImage image{};
    ASSERT_EQ(bsb_open_header(path.c_str(), &image), 1);
    // 7 bytes for the RA line, 6 for IFM/3 and 3 for the ending make 16, so the next read from the
    // stream gets the first byte after the header.
    EXPECT_EQ(std::ftell(image.pFile), 16);
    bsb_close(&image);
}

TEST(Header, MissingFileReportsPath) {
    const TempDir dir;
    const std::string path = dir.file("missing.kap");
    BSBImage image{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(bsb_open_header(path.c_str(), &image), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": No such file or directory\n");
    EXPECT_EQ(image.pFile, nullptr);
}

TEST(Header, HeaderSizeStopsAtEndOfText) {
    FILE *fp = scratch_stream();
    ASSERT_NE(fp, nullptr);
    // The literal is split after the 0x1A because a hex escape takes in each hex digit that
    // follows, and d and e are hex digits.
    std::fputs(
        "abc\x1A"
        "de",
        fp);
    std::rewind(fp);
    EXPECT_EQ(bsb_get_header_size(fp), 3);
    EXPECT_EQ(std::ftell(fp), 4) << "the 0x1A is consumed";
    EXPECT_EQ(bsb_get_header_size(fp), 2) << "the end of the stream also stops";
    std::fclose(fp);
}

struct NameCase {
    const char *name;
    const char *file;
    bool shifted;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class No1Names : public testing::TestWithParam<NameCase> {};

// The same shifted bytes open only under a name whose last extension is ".NO1".
TEST_P(No1Names, DecodesByName) {
    const NameCase &c = GetParam();
    if (kWindows && std::string(c.file).find('\\') != std::string::npos) {
        GTEST_SKIP() << "not on Windows: a backslash there separates folders";
    }
    const std::string plain = with_end("BSB/RA=12,3\nIFM/3\n");
    const Opened o = open_bytes(shifted_no1(plain), c.file);
    if (c.shifted) {
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.image.width, 12);
        EXPECT_EQ(o.image.height, 3);
    } else {
        // Taken as plain bytes, the shifted text has no readable header, so a name that is not
        // recognised shows up as a failed open.
        EXPECT_EQ(o.result, 0);
    }
}

// Case is ignored, and what counts is the end of the last name component, with a backslash also
// dividing components: dir.NO1\chart has no extension of its own, whereas x\dir.NO1 has.
INSTANTIATE_TEST_SUITE_P(Names, No1Names,
                         testing::Values(NameCase{"Upper", "chart.NO1", true}, NameCase{"Lower", "chart.no1", true},
                                         NameCase{"Mixed", "chart.nO1", true},
                                         NameCase{"OtherExtensionAfter", "chart.NO1.kap", false},
                                         NameCase{"DirectoryBeforeBackslash", "dir.NO1\\chart", false},
                                         NameCase{"BackslashBeforeDot", "x\\dir.NO1", true}),
                         case_name<NameCase>);

// The length 3 keeps the NUL inside the literal. Decoding takes 9 from each stored byte modulo
// 256, so 0x1A is stored as 0x1A + 9 = 0x23.
TEST(Header, No1DecodesEveryByteValue) {
    // Stored 0x09 is 0x00 and stored 0x00 is 0xF7: the end-of-text byte is stored 0x23.
    const std::string plain = "RA=1,1\nRGB/1,247,0,9\nIFM/3\n" + std::string("\x1A\x00\x03", 3);
    const Opened o = open_bytes(shifted_no1(plain), "c.NO1");
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.image.red[0], 247);
    EXPECT_EQ(o.image.blue[0], 9);
}

}  // namespace

// The header's records and fields, as the georeference, the warp and chartinfo read them.
struct FieldCase {
    const char *name;
    const char *record;
    const char *key;
    // nullopt stands for a key that is not there, an empty string for a key with nothing after its
    // equals sign.
    std::optional<std::string> value;
};

void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

class FieldTable : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldTable, ReadsTheKeysValue) {
    const FieldCase &c = GetParam();
    EXPECT_EQ(bsb_text::find_field(c.record, c.key), c.value);
    // field_of folds absent and empty into one empty string, so a caller that must tell them apart
    // needs find_field.
    EXPECT_EQ(bsb_text::field_of(c.record, c.key), c.value.value_or(""));
}

// A key counts when it follows the slash or a comma. In KNP/XSC=5,SC=7 the first SC= is preceded
// by X, so the search has to go on and returns 7 rather than 5 or nothing.
INSTANTIATE_TEST_SUITE_P(Fields, FieldTable,
                         testing::Values(FieldCase{"AfterTheSlash", "KNP/SC=80000,GD=WGS84", "SC", "80000"},
                                         FieldCase{"AfterAComma", "KNP/SC=80000,GD=WGS84", "GD", "WGS84"},
                                         FieldCase{"BlanksKept", "BSB/NA= Harbour ,NU=12", "NA", " Harbour "},
                                         FieldCase{"EmptyIsNotAbsent", "BSB/NA=,NU=12", "NA", ""},
                                         FieldCase{"Absent", "BSB/NA=Harbour", "NU", std::nullopt},
                                         FieldCase{"TailOfAnotherKeyIsNotTheKey", "KNP/XSC=5,PR=MERCATOR", "SC",
                                                   std::nullopt},
                                         FieldCase{"LaterKeyFoundPastALookalike", "KNP/XSC=5,SC=7", "SC", "7"}),
                         case_name<FieldCase>);

// Four lines give three records: the indented PR line belongs to KNP/, whose PR field could not be
// found otherwise, and each REF/ line is a record of its own.
TEST(HeaderRecords, ContinuationsJoinTheirTagsRecord) {
    const std::vector<std::string> records =
        bsb_text::tag_records("KNP/SC=80000,GD=WGS84\r\n    PR=MERCATOR,PP=45\nREF/1,0,0,45,-70\nREF/2,9,9,44,-69\n");
    ASSERT_EQ(records.size(), 3U);
    const std::string *knp = bsb_text::last_record(records, "KNP/");
    ASSERT_NE(knp, nullptr);
    EXPECT_EQ(bsb_text::find_field(*knp, "PR"), "MERCATOR");
    EXPECT_EQ(bsb_text::last_record(records, "REF/"), &records[2]);  // the last of them, as the reader takes a tag
    EXPECT_EQ(bsb_text::last_record(records, "PLY/"), nullptr);
    EXPECT_EQ(bsb_text::count_of(records, "REF/"), 2);
    EXPECT_EQ(bsb_text::count_of(records, "PLY/"), 0);
}
