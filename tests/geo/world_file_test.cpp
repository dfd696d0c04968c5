// The files beside a picture, named after the last component of its path: worked names for
// dotted folders, hidden files, several dots, and Windows' separators.
#include "geo/world_file.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Naming {
    const char *name;
    std::string path;
    std::string separators;
    std::string base;  // the world files' and the .prj's stem
    bool has_extension;
    std::vector<std::string> first_world_files;  // the names looked for first, in order
};

void PrintTo(const Naming &c, std::ostream *os) { *os << c.name; }

class BesideThePicture : public testing::TestWithParam<Naming> {};

TEST_P(BesideThePicture, NamedAfterTheLastComponent) {
    const Naming &c = GetParam();
    const PicturePath p = split_extension(c.path, c.separators);
    EXPECT_EQ(p.base, c.base);
    EXPECT_EQ(p.has_extension, c.has_extension);
    EXPECT_EQ(prj_name(c.path, c.separators), c.base + ".prj");
    const std::vector<std::string> names = world_file_names(c.path, c.separators);
    ASSERT_GE(names.size(), c.first_world_files.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + std::ptrdiff_t(c.first_world_files.size())),
              c.first_world_files);
    // then the usual names, each once, in either case
    for (const char *ext : {".pgw", ".jgw", ".tfw", ".wld", ".PGW", ".JGW", ".TFW", ".WLD"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), c.base + ext), 1) << ext;
    }
}

const std::string kUnix = "/";
const std::string kWindows = "/\\";

INSTANTIATE_TEST_SUITE_P(
    Paths, BesideThePicture,
    testing::Values(
        Naming{"Plain", "chart.png", kUnix, "chart", true, {"chart.pgw", "chart.PGW", "chart.jgw"}},
        Naming{"SeveralDots", "a.b.png", kUnix, "a.b", true, {"a.b.pgw", "a.b.PGW"}},
        Naming{"DottedFolderNoExtension", "rv.d/picture", kUnix, "rv.d/picture", false, {"rv.d/picture.pgw"}},
        Naming{"DottedFolders",
               "/x/rv.d/v1.2/scan.jpeg",
               kUnix,
               "/x/rv.d/v1.2/scan",
               true,
               {"/x/rv.d/v1.2/scan.jgw", "/x/rv.d/v1.2/scan.JGW", "/x/rv.d/v1.2/scan.pgw"}},
        Naming{"Hidden", ".x", kUnix, ".x", false, {".x.pgw"}},
        Naming{"HiddenInAFolder", "rv.d/.x", kUnix, "rv.d/.x", false, {"rv.d/.x.pgw"}},
        Naming{"HiddenWithExtension",
               "rv.d/.x.tif",
               kUnix,
               "rv.d/.x",
               true,
               {"rv.d/.x.tfw", "rv.d/.x.TFW", "rv.d/.x.pgw", "rv.d/.x.jgw", "rv.d/.x.wld"}},
        Naming{"TrailingDot", "scan.", kUnix, "scan", true, {"scan.pgw"}},
        Naming{"CapitalExtension", "SCAN.TIF", kUnix, "SCAN", true, {"SCAN.tfw", "SCAN.TFW", "SCAN.pgw"}},
        // a backslash is a letter of a Linux file name, a separator on Windows
        Naming{"BackslashOnLinux", "rv.d\\picture", kUnix, "rv", true, {"rv.dew", "rv.DEW"}},
        Naming{"BackslashOnWindows", "rv.d\\picture", kWindows, "rv.d\\picture", false, {"rv.d\\picture.pgw"}},
        Naming{"WindowsPath",
               "C:\\charts\\rv.d\\scan.tif",
               kWindows,
               "C:\\charts\\rv.d\\scan",
               true,
               {"C:\\charts\\rv.d\\scan.tfw"}},
        Naming{
            "MixedOnWindows", "C:/charts\\rv.d/.x", kWindows, "C:/charts\\rv.d/.x", false, {"C:/charts\\rv.d/.x.pgw"}}),
    testing_support::case_name<Naming>);

}  // namespace
