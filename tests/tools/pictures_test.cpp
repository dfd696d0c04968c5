// chartpack from JPEG and TIFF pictures of every kind (written by tests/image/make_pictures.py
// with Pillow, tifffile and libtiff's tiffcp), each giving the chart of the PPM of its pixels;
// broken ones refused by name before the output is touched.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kMaker = std::string(EXAMPLES_DIR) + "/../tests/image/make_pictures.py";

bool can_make_pictures() {
    return std::system(
               "/usr/bin/python3 -c 'import PIL, tifffile, numpy' >/dev/null 2>&1 && "
               "command -v tiffcp >/dev/null 2>&1") == 0;
}

struct Pictures {
    TempDir dir;
    std::vector<std::string> good;
    std::vector<std::string> bad;
};

// The pictures, made once for the suite (their folder goes when it ends).
const Pictures &pictures() {
    static const std::unique_ptr<Pictures> made = [] {
        auto p = std::make_unique<Pictures>();
        const RunResult r = run("/usr/bin/python3", {kMaker, p->dir.file("")});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &entry : std::filesystem::directory_iterator(p->dir.file(""))) {
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            if (ext == ".jpg" || ext == ".tif") {
                (name.find(".bad.") != std::string::npos ? p->bad : p->good).push_back(entry.path().string());
            }
        }
        return p;
    }();
    return *made;
}

TEST(Pictures, EveryKindGivesThePpmsChart) {
    SKIP_ON_WINDOWS("the pictures are made with Linux's Python; the Windows parity check reads them");
    if (!can_make_pictures()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "Pillow, tifffile or tiffcp is missing (scripts/install-deps --test installs them)";
        }
        GTEST_SKIP() << "Pillow, tifffile or libtiff's tools are not installed";
    }
    const Pictures &p = pictures();
    ASSERT_GE(p.good.size(), 20U);
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=Picture,RA=61,37\r\n");
    for (const std::string &picture : p.good) {
        const std::string ppm = picture.substr(0, picture.rfind('.')) + ".ppm";
        // a picture of thousands of colours: the same colours chosen for both
        // on several threads, the tall ones in many blocks (a picture read in order is decoded
        // once and spooled for the later passes)
        const RunResult from_picture =
            run(kChartpack, {"--threads", "3", "--colors", "127", dir.file("t.kap"), picture, "-"});
        const RunResult from_ppm = run(kChartpack, {"--colors", "127", dir.file("t.kap"), ppm, "-"});
        EXPECT_EQ(from_picture.status, 0) << picture << ": " << from_picture.err;
        EXPECT_TRUE(from_picture.out == from_ppm.out) << picture;
        if (picture.find("_few") != std::string::npos) {  // its own colours, kept as indices
            const RunResult own = run(kChartpack, {"--threads", "3", dir.file("t.kap"), picture, "-"});
            EXPECT_EQ(own.status, 0) << picture << ": " << own.err;
            EXPECT_TRUE(own.out == run(kChartpack, {dir.file("t.kap"), ppm, "-"}).out) << picture;
        }
    }
    // standard input is told by content too
    for (const std::string &picture : {p.good.front(), p.good.back()}) {
        const RunResult piped = run(kChartpack, {"--colors", "127", dir.file("t.kap"), "-", "-"}, picture);
        const RunResult named = run(kChartpack, {"--colors", "127", dir.file("t.kap"), picture, "-"});
        EXPECT_TRUE(piped.out == named.out) << picture;
    }
}

TEST(Pictures, BrokenOnesAreRefusedBeforeTheOutput) {
    SKIP_ON_WINDOWS("the pictures are made with Linux's Python; the Windows parity check reads them");
    if (!can_make_pictures()) {
        GTEST_SKIP() << "Pillow, tifffile or libtiff's tools are not installed";
    }
    const Pictures &p = pictures();
    ASSERT_GE(p.bad.size(), 6U);
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=Picture,RA=61,37\r\n");
    struct Expected {
        const char *file;
        const char *reason;
    };
    for (const Expected &e :
         {Expected{"cut.bad.jpg", "Premature end of JPEG file"},
          Expected{"header.bad.jpg", "JPEG datastream contains no image"},
          Expected{"float.bad.tif", "a TIFF of floating-point samples cannot be read"},
          Expected{"signed.bad.tif", "a TIFF of signed samples cannot be read"},
          Expected{"cmyk.bad.tif", "a TIFF in separated (CMYK) cannot be read"}, Expected{"cut.bad.tif", ""}}) {
        const std::string picture = (std::filesystem::path(p.dir.file("")) / e.file).string();
        write_file(dir.file("o.kap"), "yesterday's chart");
        const RunResult r = run(kChartpack, {"--colors", "127", dir.file("t.kap"), picture, dir.file("o.kap")});
        EXPECT_EQ(r.status, 1) << e.file;
        EXPECT_EQ(r.err.rfind(picture + ": " + e.reason, 0), 0U) << r.err;
        EXPECT_EQ(read_file(dir.file("o.kap")), "yesterday's chart") << e.file;
    }
}

}  // namespace
