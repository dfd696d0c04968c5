// The programs' command lines as people type them: options anywhere, "--opt=value", "--",
// unknown options named, and the usage of the form in use for a wrong number of files.
#include "support/png_files.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Starts chartpack, chartdump, chartinfo and chartfix with command lines that differ in order,
// spelling and number of arguments, and checks status, message and output. Most of it is one
// table: its test makes a template, a picture and a chart in a fresh folder, puts their paths in
// place of one-letter arguments and runs the program named by the entry. The separate tests after
// it cover what needs other files or a shell, such as a forgotten output, names that begin with a
// dash, and rows too large for memory. Usage texts are compared whole, so a change to a program's
// usage must be made here too.
const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kChartinfo = CHARTINFO_PATH;
const std::string kChartfix = CHARTFIX_PATH;
const std::string kPackUsage = "Usage:\n\tchartpack template.kap input.ppm output.kap\n";
// kFormsUsage begins with this string, so it has to stay defined before it: objects at namespace
// scope in one file are initialised in the order of their definitions.
const std::string kTemplateUsage =
    "Usage:\n\tchartpack [--threads N] [--colors N [--dither] | --template-palette]\n"
    "\t          template.kap input.png|input.ppm output.kap\n";
// With options in use a wrong count shows every form, since the options do not say which.
const std::string kFormsUsage =
    kTemplateUsage +
    "\tchartpack --bounds NORTH,WEST,SOUTH,EAST [--name TEXT] [--number TEXT] [--scale N]\n"
    "\t          [--units METRES|FEET|FATHOMS] [--sounding-datum TEXT]\n"
    "\t          [--projection mercator|web-mercator] [--colors N [--dither]] [--threads N]\n"
    "\t          input output.kap\n"
    "\tchartpack [--crs CODE] [--resample nearest|bilinear] [--name TEXT] [--number TEXT]\n"
    "\t          [--scale N] [--units ...] [--sounding-datum TEXT] [--colors N [--dither]]\n"
    "\t          [--threads N] georeferenced-input output.kap\n"
    "\tchartpack [--gcp PX,PY,LAT,LON ... | --gcps FILE] [--order 1|2|3] [--max-error PX]\n"
    "\t          [--border LAT,LON;LAT,LON;...] [--north-up [--resample ...]] [--name TEXT]\n"
    "\t          [--number TEXT] [--scale N] [--units ...] [--sounding-datum TEXT] [--colors N]\n"
    "\t          [--threads N] picture output.kap\n"

    "\tchartpack [--page N] [--dpi D] [--viewport N] [--antialias on|off] [...] input.pdf output.kap\n";
const std::string kDumpUsage = "Usage:\n\tchartdump input.kap output.ppm\n";
const std::string kDumpOptionsUsage =
    "Usage:\n\tchartdump [--palette TAG] [--format png|ppm|tiff] [--threads N] [--world-file] [--map]\n"
    "\t          [--warp] [--gcps] input.kap output.png|ppm|tif\n";

// Two colours, so that "--colors 1" has something to choose.
std::string two_colour_image() { return ppm_bytes(2, 1, std::string("\xff\0\0\0\0\xff", 6)); }

// One command line and what it must give. The expected output is searched for a piece of text,
// while the message is compared whole.
struct Case {
    const char *name;
    // Points at one of the path constants above, which live as long as the program, so the entry
    // can be copied freely.
    const std::string *program;
    std::vector<std::string> args;  // T: the template, I: the image, O: the output, C: a chart
    int status;
    std::string err;        // exactly; "*": anything
    std::string in_output;  // what the output holds (empty: there is no output)
};

// Makes GoogleTest show a failing entry by its name instead of by the bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class CommandLines : public testing::TestWithParam<Case> {};

TEST_P(CommandLines, AsGnuProgramsTakeThem) {
    const Case &c = GetParam();
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=Line,RA=2,1\r\n");
    write_file(dir.file("i.ppm"), two_colour_image());
    // The chart for "C" is made by chartpack itself, for every entry. It is an ASSERT because a
    // failure here would make the results of the other programs meaningless.
    ASSERT_EQ(run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("c.kap")}).status, 0);
    std::vector<std::string> args;
    // Only an argument that is exactly one of the four letters is replaced; options, their values
    // and the surplus "x" pass through unchanged. The output "o" has no extension, so the
    // chartdump entries that want a PNG have to say so with --format.
    for (const std::string &a : c.args) {
        args.push_back(a == "T"   ? dir.file("t.kap")
                       : a == "I" ? dir.file("i.ppm")
                       : a == "O" ? dir.file("o")
                       : a == "C" ? dir.file("c.kap")
                                  : a);
    }
    const RunResult r = run(*c.program, args);
    EXPECT_EQ(r.status, c.status);
    if (c.err != "*") {
        EXPECT_EQ(r.err, c.err);
    }
    // An empty in_output demands that no file was made, not merely that its content is ignored.
    // This holds for the refusals and also for runs that end with status 0, such as --help and
    // --version.
    if (c.in_output.empty()) {
        EXPECT_FALSE(file_exists(dir.file("o")));
    } else {
        // Stops the entry when the output is missing, before its content is read.
        ASSERT_TRUE(file_exists(dir.file("o")));
        EXPECT_NE(read_file(dir.file("o")).find(c.in_output), std::string::npos) << read_file(dir.file("o"));
    }
}

// In the order north, west, south, east: a box of one degree from 10 down to 9 in latitude and
// from 20 to 21 in longitude.
const std::string kBounds = "10,20,9,21";

// The picture has two colours, which need IFM/2, so IFM/1 in the output proves that --colors 1 was
// read wherever it stood. Misspelt options such as --pallete must stay misspelt, as the expected
// messages quote them. In HelpAfterDoubleDashIsAFile the "--" turns --help into a file name: that
// makes four files and no option, hence the short usage and not the one with all forms.
INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLines,
    testing::Values(
        Case{"OptionAfterFiles", &kChartpack, {"T", "I", "O", "--colors", "1"}, 0, "", "IFM/1"},
        Case{"OptionBetweenFiles", &kChartpack, {"T", "--colors", "1", "I", "O"}, 0, "", "IFM/1"},
        Case{"EqualsForm", &kChartpack, {"--colors=1", "T", "I", "O"}, 0, "", "IFM/1"},
        Case{"BoundsAfterFiles", &kChartpack, {"I", "O", "--bounds", kBounds, "--name=Harbour"}, 0, "", "NA=Harbour"},
        Case{"LaterOptionWins", &kChartpack, {"--colors", "1", "T", "I", "O", "--colors=2"}, 0, "", "IFM/2\r\n"},
        Case{"UnknownOption",
             &kChartpack,
             {"--colours", "64", "T", "I", "O"},
             1,
             "chartpack: unknown option --colours; see chartpack --help\n",
             ""},
        Case{"UnknownOptionEquals",
             &kChartpack,
             {"T", "I", "O", "--colours=64"},
             1,
             "chartpack: unknown option --colours; see chartpack --help\n",
             ""},
        Case{"UnknownShortOption",
             &kChartpack,
             {"-x", "T", "I", "O"},
             1,
             "chartpack: unknown option -x; see chartpack --help\n",
             ""},
        Case{"FlagWithValue",
             &kChartpack,
             {"--dither=yes", "T", "I", "O"},
             1,
             "chartpack: --dither takes no value; see chartpack --help\n",
             ""},
        Case{"ValueMissing",
             &kChartpack,
             {"T", "I", "O", "--colors"},
             1,
             "chartpack: --colors needs a value; see chartpack --help\n",
             ""},
        Case{"WrongCountNoOptions", &kChartpack, {"T", "I", "O", "x"}, 1, kPackUsage, ""},
        Case{"WrongCountWithOptions", &kChartpack, {"--colors", "5", "T"}, 1, kFormsUsage, ""},
        Case{"WrongCountWithBounds", &kChartpack, {"--bounds", kBounds, "I"}, 1, kFormsUsage, ""},
        Case{"WrongCountOnePicture", &kChartpack, {"--colors", "64", "I"}, 1, kFormsUsage, ""},
        Case{"WrongCountFourFiles", &kChartpack, {"--threads", "2", "T", "I", "O", "x"}, 1, kFormsUsage, ""},
        Case{"HelpAmongFiles", &kChartpack, {"--help", "I", "O"}, 0, "", ""},
        Case{"HelpAfterDoubleDashIsAFile", &kChartpack, {"T", "I", "--", "--help", "x"}, 1, kPackUsage, ""},
        Case{"VersionLast", &kChartdump, {"C", "O", "--version"}, 0, "", ""},
        Case{"DumpOptionAfterFiles", &kChartdump, {"C", "O", "--format", "png"}, 0, "", "\x89PNG"},
        Case{"DumpEqualsForm", &kChartdump, {"--format=png", "C", "O"}, 0, "", "\x89PNG"},
        Case{"DumpUnknownOption",
             &kChartdump,
             {"--pallete", "NGT", "C", "O"},
             1,
             "chartdump: unknown option --pallete; see chartdump --help\n",
             ""},
        Case{"DumpWrongCountNoOptions", &kChartdump, {"C"}, 1, kDumpUsage, ""},
        Case{"DumpWrongCountWithOptions", &kChartdump, {"C", "--threads", "2"}, 1, kDumpOptionsUsage, ""},
        Case{"InfoJsonAfterChart", &kChartinfo, {"C", "--json"}, 0, "", ""},
        Case{"InfoUnknownOption",
             &kChartinfo,
             {"--jsn", "C"},
             1,
             "chartinfo: unknown option --jsn; see chartinfo --help\n",
             ""},
        Case{"FixUnknownOption",
             &kChartfix,
             {"C", "O", "--force"},
             1,
             "chartfix: unknown option --force; see chartfix --help\n",
             ""},
        Case{"FixDoubleDash", &kChartfix, {"--", "C", "O"}, 0, "*", "RA=2,1"}),
    case_name<Case>);

// Two files whose first is a chart or a template: the output was forgotten. Told by the
// header's text, whatever the name; a .NO1 chart by its shifted bytes.
TEST(CommandLine, ChartFirstOfTwoFiles) {
    const TempDir dir;
    write_file(dir.file("i.ppm"), two_colour_image());
    ASSERT_EQ(run(kChartpack, {"--bounds", kBounds, dir.file("i.ppm"), dir.file("c.kap")}).status, 0);
    const std::string chart_bytes = read_file(dir.file("c.kap"));
    std::string shifted = chart_bytes;
    // Adds 9 to each byte, wrapping at 256: 'B', 66, becomes 75, and 250 becomes 3. The cast to
    // unsigned char keeps bytes above 127 from being negative where char is signed.
    for (char &c : shifted) {
        c = static_cast<char>((static_cast<unsigned char>(c) + 9) % 256);
    }
    write_file(dir.file("c.no1"), shifted);
    // The header does not start on the first line and the name is not a chart's, so only the text
    // can tell that this is a template. The next file begins with NOS/ instead of BSB/.
    write_file(dir.file("t.txt"), "! a header to fill in\r\nVER/2.0\r\nBSB/NA=Line,RA=2,1\r\n");
    write_file(dir.file("n.dat"), "NOS/NA=Old chart,RA=2,1\n\x1A");
    for (const char *chart : {"c.kap", "c.no1", "t.txt", "n.dat"}) {
        const std::string path = dir.file(chart);
        const std::string said =
            "chartpack: " + path + " is a chart (a template): give the image and the output after it\n";
        // The picture stands in the output's place here, so a program that went on would write
        // over it.
        const RunResult plain = run(kChartpack, {path, dir.file("i.ppm")});
        EXPECT_EQ(plain.status, 1) << chart;
        EXPECT_EQ(plain.err, said + kPackUsage) << chart;
        // The same mistake with an option in use gives the longer usage, but only the template's
        // form of it, since the first file has already shown which form was meant.
        const RunResult options = run(kChartpack, {"--colors", "2", path, dir.file("i.ppm")});
        EXPECT_EQ(options.err, said + kTemplateUsage) << chart;
    }
    // a picture first is a picture, though a chart follows it
    const RunResult picture = run(kChartpack, {dir.file("i.ppm"), dir.file("c.kap")});
    EXPECT_EQ(picture.status, 1);
    EXPECT_EQ(picture.err.find("is a chart"), std::string::npos) << picture.err;
    EXPECT_TRUE(read_file(dir.file("c.kap")) == chart_bytes) << "the chart is kept";
}

// After "--" a name that begins with "-" is a file.
TEST(CommandLine, DoubleDashTakesFilesThatLookLikeOptions) {
    SKIP_ON_WINDOWS("the test changes folder through a Unix shell");
    const TempDir dir;
    write_file(dir.file("-x.ppm"), two_colour_image());
    // The cd is needed to pass bare names: a full path begins with a slash and would never look
    // like an option.
    const RunResult r = run("/bin/sh", {"-c", "cd '" + dir.file("") + "' && '" + kChartpack + "' --bounds " + kBounds +
                                                  " -- -x.ppm -o.kap"});
    EXPECT_EQ(r.status, 0) << r.err;
    // No --name is given, so the chart is named after the output file without its extension, dash
    // included.
    EXPECT_NE(read_file(dir.file("-o.kap")).find("NA=-o,"), std::string::npos);
}

// Too many colours are refused with a hint in the template's form only: --bounds chooses
// 127 of them.
TEST(CommandLine, TooManyColoursHintInTheTemplatesForm) {
    const TempDir dir;
    std::string raster;
    // The red sample runs from 0 to 199 with the others fixed, which gives 200 distinct colours,
    // more than the 127 a chart can hold.
    for (int i = 0; i < 200; ++i) {
        raster += std::string{static_cast<char>(i), 0, 7};
    }
    write_file(dir.file("i.ppm"), ppm_bytes(200, 1, raster));
    write_file(dir.file("t.kap"), "BSB/NA=Many,RA=200,1\r\n");
    const RunResult bounds = run(kChartpack, {"--bounds", kBounds, dir.file("i.ppm"), dir.file("o.kap")});
    EXPECT_EQ(bounds.status, 0) << bounds.err;
    EXPECT_EQ(bounds.err, dir.file("i.ppm") + ": 200 colours, reduced to 127 (--colors N chooses another number)\n");
    const std::string last = "Or let chartpack choose them: chartpack --colors 127 ";
    // The same picture without --bounds: the template's form does not reduce it but names the
    // option that would.
    const RunResult tmpl = run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), dir.file("o.kap")});
    EXPECT_NE(tmpl.err.find(last + "template.kap input.ppm output.kap\n"), std::string::npos) << tmpl.err;
}

// An image too wide for memory is named, and the output is not created, whatever was there.
TEST(CommandLine, ImageTooWideForMemory) {
    SKIP_ON_WINDOWS("the address-space limit is set by a Unix shell");
    SKIP_UNDER_SANITIZER("the sanitizer's shadow memory does not fit an address-space limit");
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=Wide,RA=2,2\r\n");
    // A header alone is enough, as a height of 0 promises no raster.
    write_file(dir.file("i.ppm"), "P6 2147483639 0 255\n");
    // The limit is in units of 1024 bytes, so 1048576 is 1 GiB, about half of the 2147483639 bytes
    // the row needs. With exec the program takes the shell's place and keeps its limit.
    const RunResult r = run("/bin/sh", {"-c", "ulimit -v 1048576 && exec '" + kChartpack + "' '" + dir.file("t.kap") +
                                                  "' '" + dir.file("i.ppm") + "' '" + dir.file("o.kap") + "'"});
    EXPECT_EQ(r.status, 1);
    // The warning comes first because the template says RA=2,2 and the picture has another size;
    // the allocation fails after that.
    EXPECT_EQ(r.err, "Warning: header size set to the image's, RA=2147483639,0; check the template's REF/ points\n" +
                         dir.file("i.ppm") + ": cannot allocate 2147483639 bytes for image row\n");
    EXPECT_FALSE(file_exists(dir.file("o.kap")));
    // a reader's own row: a PNG whose header claims 400000000 pixels a row
    write_file(dir.file("w.png"), std::string("\x89PNG\r\n\x1A\n", 8) +
                                      png_chunk("IHDR", hex("17 D7 84 00 00 00 00 01 08 02 00 00 00")) +
                                      png_chunk("IDAT", hex("78 9C 63 00 00 00 01 00 01")) + png_chunk("IEND", ""));
    const RunResult p = run("/bin/sh", {"-c", "ulimit -v 1048576 && exec '" + kChartpack + "' '" + dir.file("t.kap") +
                                                  "' '" + dir.file("w.png") + "' '" + dir.file("o.kap") + "'"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, dir.file("w.png") + ": cannot allocate 1200000000 bytes for image row\n");
    EXPECT_FALSE(file_exists(dir.file("o.kap")));
}

}  // namespace
