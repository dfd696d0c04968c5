// What a new chart takes from a template: its lines without the palettes and the depth, the
// image's size in the header, and the alternate palettes renumbered for the image's colours.
#include "header/template.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace testing_support;

namespace {

// Passes small template texts through a scratch stream to read_template and compares the resulting
// Template with literal expectations. The template_of helper gives most tests a parsed Template,
// and joined flattens its lines so that one string comparison covers content, order and line ends.
// The size cases then edit those lines with set_header_size, while the alternate palette tests
// combine the parsed alternates with an image Palette. The copy cases call read_template directly,
// since they also check its return value.
Template template_of(const std::string &text) {
    FILE *fp = scratch_stream();
    std::fwrite(text.data(), 1, text.size(), fp);
    std::rewind(fp);
    Template t;
    read_template(fp, t);
    std::fclose(fp);
    return t;
}

// Adds no separator, because each line keeps its own ending: a lost, added or altered line end
// shows up in the comparison.
std::string joined(const Template &t) {
    std::string text;
    for (const std::string &line : t.lines) {
        text += line;
    }
    return text;
}

struct SizeCase {
    const char *name;
    std::string tmpl;
    std::string expected;  // the copied lines for an image of 640 x 480
    bool changed;
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class HeaderSize : public testing::TestWithParam<SizeCase> {};

TEST_P(HeaderSize, IsTheImages) {
    const SizeCase &c = GetParam();
    Template t = template_of(c.tmpl);
    // The lines are edited inside this expectation, so they must be joined after it. The call
    // returns false when the readable size already matches, and then even the spelling "+640"
    // stays.
    EXPECT_EQ(set_header_size(t, 640, 480), c.changed);
    EXPECT_EQ(joined(t), c.expected);
}

// An RA= that cannot be read counts as absent: X/RA=big stays as it is and the BSB/ line gains
// ",RA=640,480" ahead of its line end. Where several lines have a readable RA=, each is set, but
// only the first in a line, so "RA=1,2,RA=3,4" keeps its 3,4.
INSTANTIATE_TEST_SUITE_P(
    Templates, HeaderSize,
    testing::Values(
        SizeCase{"TwoNumbers", "BSB/NA=A,RA=1200,900,DU=254\r\n", "BSB/NA=A,RA=640,480,DU=254\r\n", true},
        SizeCase{"FourNumbersLastTwo", "BSB/NA=A,RA=0,0,1200,900\r\n", "BSB/NA=A,RA=0,0,640,480\r\n", true},
        SizeCase{"ContinuationLine", "BSB/NA=A\r\n    RA= 1200, 900\r\nKNP/SC=1\r\n",
                 "BSB/NA=A\r\n    RA= 640, 480\r\nKNP/SC=1\r\n", true},
        // a blank before a comma ends the numbers: the reader cannot read it either
        SizeCase{"UnreadableBlankBeforeComma", "BSB/NA=A\n    RA=1200 ,900\n",
                 "BSB/NA=A,RA=640,480\n    RA=1200 ,900\n", true},
        SizeCase{"BlanksBeforeNumbersKept", "BSB/NA=A\r\n    RA=  1200,  900,DU=254\r\n",
                 "BSB/NA=A\r\n    RA=  640,  480,DU=254\r\n", true},
        SizeCase{"OnlyTheHeightDiffers", "BSB/NA=A,RA=640,900\n", "BSB/NA=A,RA=640,480\n", true},
        SizeCase{"AbsentAddedToBsbLine", "VER/3.0\r\nBSB/NA=A,NU=1\r\nKNP/SC=1\r\n",
                 "VER/3.0\r\nBSB/NA=A,NU=1,RA=640,480\r\nKNP/SC=1\r\n", true},
        SizeCase{"AbsentWithoutLineEnd", "BSB/NA=A", "BSB/NA=A,RA=640,480", true},
        SizeCase{"UnreadableCopiedAndAdded", "BSB/NA=A\nX/RA=big\n", "BSB/NA=A,RA=640,480\nX/RA=big\n", true},
        SizeCase{"SeveralLinesEachSet", "BSB/RA=1,2\nOLD/RA=3,4\n", "BSB/RA=640,480\nOLD/RA=640,480\n", true},
        SizeCase{"FirstRaOfALine", "BSB/RA=1,2,RA=3,4\n", "BSB/RA=640,480,RA=3,4\n", true},
        SizeCase{"MatchingUntouched", "BSB/NA=A\r\n    RA=+640,480,DU=254\r\n",
                 "BSB/NA=A\r\n    RA=+640,480,DU=254\r\n", false}),
    case_name<SizeCase>);

// Five image colours against a template whose "RGB/" palette numbers them otherwise.
Palette image_palette(std::initializer_list<uint32_t> keys) {
    Palette p;
    // The order of the keys decides the numbering: the first key gets index 0, which the generated
    // palette lines write as entry 1.
    for (const uint32_t key : keys) {
        collect_color(p, key);
    }
    return p;
}

// Red takes the lowest byte, so key_of(10, 5, 0) is 10 + 5 * 256 = 1290. Arguments must stay
// within 0 to 255, or they spill into the next channel.
uint32_t key_of(int r, int g, int b) {
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16);
}

TEST(AlternatePalettes, RenumberedForTheImagesColours) {
    const Template t = template_of(
        "BSB/NA=A\r\n"
        "RGB/1,0,0,0\r\nRGB/2,255,255,255\r\nRGB/3,200,0,0\r\nRGB/4,200,0,0\r\n"
        "NGT/1,1,1,1\r\nNGT/2,2,2,2\r\nNGT/3,3,3,3\r\nNGT/4,4,4,4\r\n"
        "DSK/2,20,20,20\r\nDSK/3,30,30,30\r\n"
        "GRY/9,9,9,9\r\n");
    ASSERT_EQ(t.alternates.size(), 3U);
    EXPECT_EQ(joined(t), "BSB/NA=A\r\n") << "palette lines are not copied";
    // white, red (entries 3 and 4: the lowest wins), a near-black, and a pink nearest to red
    const Palette image =
        image_palette({key_of(255, 255, 255), key_of(200, 0, 0), key_of(10, 5, 0), key_of(220, 90, 90)});
    bool usable = false;
    // White is RGB/ entry 2, so image entry 1 takes NGT/2. Red matches entries 3 and 4 and takes
    // NGT/3, (10, 5, 0) is nearest to black and takes NGT/1, and the pink takes red's NGT/3 again.
    EXPECT_EQ(alternate_palette_lines(t, t.alternates[0], image, usable),
              "NGT/1,2,2,2\r\nNGT/2,3,3,3\r\nNGT/3,1,1,1\r\nNGT/4,3,3,3\r\n");
    EXPECT_TRUE(usable);
    // only entries both palettes name count: black has no dusk colour, the near-black takes red's
    EXPECT_EQ(alternate_palette_lines(t, t.alternates[1], image, usable),
              "DSK/1,20,20,20\r\nDSK/2,30,30,30\r\nDSK/3,30,30,30\r\nDSK/4,30,30,30\r\n");
    EXPECT_EQ(alternate_palette_lines(t, t.alternates[2], image, usable), "");
    EXPECT_FALSE(usable) << "GRY/9 has no RGB/ counterpart";
}

TEST(AlternatePalettes, ReadAsRgbLines) {
    const Template t = template_of("BSB/X\nPRC/1,5,6,7\nPRC/1,8,9,10\nPRC/0,1,1,1\nPRC/x\nprc/2,1,1,1\nRGB/1,0,0,0\n");
    ASSERT_EQ(t.alternates.size(), 1U);
    EXPECT_EQ(t.alternates[0].tag, "PRC");
    EXPECT_TRUE(t.alternates[0].named[1]);
    EXPECT_EQ(t.alternates[0].colour[1][0], 8) << "a later line for the same entry wins";
    // Entry 0 is refused, and PRC/x names no entry at all, yet both lines are still left out of
    // the copied text.
    EXPECT_FALSE(t.alternates[0].named[0]);
    EXPECT_EQ(joined(t), "BSB/X\nprc/2,1,1,1\n") << "lower case is not a palette tag";
}

struct CopyCase {
    const char *name;
    std::string tmpl;
    std::string copied;
    bool found_bsb;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class TemplateCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(TemplateCopy, CopiesAllButPaletteAndDepth) {
    const CopyCase &c = GetParam();
    FILE *in = scratch_stream();
    // The explicit length matters: one case holds a NUL byte, where a C string's length would stop
    // short.
    std::fwrite(c.tmpl.data(), 1, c.tmpl.size(), in);
    std::rewind(in);
    Template t;
    EXPECT_EQ(read_template(in, t), c.found_bsb);
    std::string got;
    for (const std::string &line : t.lines) {
        got += line;
    }
    EXPECT_EQ(got, c.copied);
    std::fclose(in);
}

// Exactly one full piece, so whatever is appended to it starts the next piece. In
// PieceBeginningRgbDropped the second piece therefore begins with RGB/ and goes, together with its
// line feed, which leaves the x's running straight into "BSB/".
const std::string kLong = std::string(1023, 'x');

// The byte 1A ends the text only at the start of a line; within a line it is copied. The literals
// are split after \x1A because the hex escape would otherwise take in the B that follows.
INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateCopy,
    testing::Values(CopyCase{"ChartHeader",
                             "VER/3\r\nBSB/NA=A\r\n    RA=4,4\r\nRGB/1,1,2,3\r\nKNP/SC=1\nRGB/2,4,5,6\r\nIFM/3\r\n" +
                                 hex("1A 00 03") + "rows",
                             "VER/3\r\nBSB/NA=A\r\n    RA=4,4\r\nKNP/SC=1\n", true},
                    CopyCase{"LowerCaseRgbKept", "BSB/X\nrgb/1,2,3,4\n", "BSB/X\nrgb/1,2,3,4\n", true},
                    CopyCase{"EndOfTextInsideLineDoesNotStop",
                             "BSB/X\nA\x1A"
                             "B\nC\n\x1A\nD\n",
                             "BSB/X\nA\x1A"
                             "B\nC\n",
                             true},
                    CopyCase{"PlainTextToItsEnd", "! note\nBSB/NA=T\nlast line without end",
                             "! note\nBSB/NA=T\nlast line without end", true},
                    CopyCase{"NoBsbLine", "VER/3\nKNP/SC=1\n", "VER/3\nKNP/SC=1\n", false},
                    CopyCase{"BsbNotAtLineStart", " BSB/NA=T\n", " BSB/NA=T\n", false},
                    CopyCase{"NulBytesKept", std::string("BSB/A\0B\n", 8), std::string("BSB/A\0B\n", 8), true},
                    // A longer line arrives in pieces of 1023 bytes, each judged as a line.
                    CopyCase{"LongLinePieces", "BSB/" + kLong + "\n", "BSB/" + kLong + "\n", true},
                    CopyCase{"PieceBeginningRgbDropped", kLong + "RGB/1,2,3,4\nBSB/\n", kLong + "BSB/\n", true}),
    case_name<CopyCase>);

}  // namespace
