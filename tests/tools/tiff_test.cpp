// chartpack from TIFFs written here by libtiff: every layout the reader takes, big-endian and
// little-endian alike, gives the chart of the PPM of its pixels; and a small TIFF that declares
// far more pixels than its bytes hold is refused by name, without taking the memory it claims.
#include "support/support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;

constexpr uint32_t kWidth = 37;  // odd: no row ends on a tile's edge
constexpr uint32_t kHeight = 23;
constexpr uint32_t kRowsPerStrip = 5;  // five strips, the last one short
constexpr uint32_t kTileSide = 16;     // three tiles across, two down

struct Kind {
    const char *name;
    uint16_t photometric;
    uint16_t samples;
    uint16_t bits;
    bool alpha = false;  // the last sample, unassociated
};

struct Storage {
    const char *name;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    bool tiled = false;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t fill_order = FILLORDER_MSB2LSB;
};

struct Layout {
    Kind kind;
    Storage storage;
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.kind.name << "_" << l.storage.name; }

// Twelve colours in blocks that cross strips and tiles, and some clear pixels.
uint8_t colour_of(uint32_t x, uint32_t y, int channel) {
    const uint32_t k = (x / 5 + 2 * (y / 3)) % 12;
    const uint32_t rgb[3] = {k * 21, 250 - k * 19, k * 67 % 256};
    return static_cast<uint8_t>(rgb[channel]);
}

bool clear_at(uint32_t x, uint32_t y) { return (x * 3 + y) % 11 == 0; }

// A 16-bit sample whose 8 bits are `c` (as (s x 255 + 32767) / 65535) but whose two bytes
// differ, so that bytes taken in the wrong order give another colour.
uint16_t sixteen_bits(uint8_t c, uint32_t x, uint32_t y) {
    const int wobble = static_cast<int>((x * 7 + y * 13) % 121);
    return static_cast<uint16_t>(c * 257 + (c < 128 ? wobble : -wobble));
}

// Sample `k` of pixel (x, y) as stored: colours (a palette's index), then alpha.
uint32_t sample_of(const Kind &kind, uint32_t x, uint32_t y, int k) {
    uint32_t v8 = 0;
    if (kind.alpha && k == kind.samples - 1) {
        v8 = clear_at(x, y) ? 0 : 255;
    } else if (kind.photometric == PHOTOMETRIC_PALETTE) {
        v8 = (x / 5 + 2 * (y / 3)) % 12;
    } else {
        v8 = colour_of(x, y, kind.photometric == PHOTOMETRIC_RGB ? k : 0);
    }
    return kind.bits == 16 ? sixteen_bits(static_cast<uint8_t>(v8), x, y) : v8;
}

std::string expected_ppm(const Kind &kind) {
    std::string rgb;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                const bool gray = kind.photometric == PHOTOMETRIC_MINISBLACK;
                rgb += static_cast<char>(kind.alpha && clear_at(x, y) ? 255 : colour_of(x, y, gray ? 0 : c));
            }
        }
    }
    return ppm_bytes(kWidth, kHeight, rgb);
}

// The samples of a block of the picture, of one plane (or all when contiguous), as libtiff
// takes them from a program: 16 bits in the host's order; zeros past the picture's edges.
std::vector<uint8_t> block_of(const Layout &l, uint32_t x0, uint32_t y0, uint32_t columns, uint32_t rows, int plane) {
    const bool separate = l.storage.planar == PLANARCONFIG_SEPARATE;
    const int per_pixel = separate ? 1 : l.kind.samples;
    const size_t bytes = l.kind.bits / 8U;
    std::vector<uint8_t> out(size_t{columns} * rows * static_cast<size_t>(per_pixel) * bytes);
    uint8_t *at = out.data();
    for (uint32_t y = y0; y < y0 + rows; ++y) {
        for (uint32_t x = x0; x < x0 + columns; ++x) {
            for (int k = 0; k < per_pixel; ++k, at += bytes) {
                const uint32_t v = x < kWidth && y < kHeight ? sample_of(l.kind, x, y, separate ? plane : k) : 0;
                if (bytes == 2) {
                    const auto v16 = static_cast<uint16_t>(v);
                    std::memcpy(at, &v16, 2);
                } else {
                    *at = static_cast<uint8_t>(v);
                }
            }
        }
    }
    return out;
}

void set_tags(TIFF *t, const Layout &l) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.kind.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.kind.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.kind.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.storage.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.storage.compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, l.storage.fill_order);
    if (l.storage.predictor != PREDICTOR_NONE) {
        TIFFSetField(t, TIFFTAG_PREDICTOR, l.storage.predictor);
    }
    if (l.kind.alpha) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (l.kind.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t map[3][256] = {};  // libtiff keeps a copy
        for (uint32_t i = 0; i < 12; ++i) {
            for (int c = 0; c < 3; ++c) {
                map[c][i] = static_cast<uint16_t>(colour_of(i * 5, 0, c) * 257);
            }
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
    }
    if (l.storage.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, kTileSide);
        TIFFSetField(t, TIFFTAG_TILELENGTH, kTileSide);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    }
}

// The picture as a TIFF of the layout, in big-endian byte order or little-endian.
bool write_tiff(const std::string &path, const Layout &l, bool big_endian) {
    TIFF *t = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
    if (t == nullptr) {
        return false;
    }
    set_tags(t, l);
    const int planes = l.storage.planar == PLANARCONFIG_SEPARATE ? l.kind.samples : 1;
    bool good = true;
    for (int p = 0; p < planes; ++p) {
        const auto plane = static_cast<uint16_t>(p);
        for (uint32_t y = 0; y < kHeight; y += l.storage.tiled ? kTileSide : kRowsPerStrip) {
            if (!l.storage.tiled) {
                std::vector<uint8_t> strip = block_of(l, 0, y, kWidth, std::min(kRowsPerStrip, kHeight - y), p);
                good = good && TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, plane), strip.data(),
                                                     static_cast<tmsize_t>(strip.size())) >= 0;
                continue;
            }
            for (uint32_t x = 0; x < kWidth; x += kTileSide) {
                std::vector<uint8_t> tile = block_of(l, x, y, kTileSide, kTileSide, p);
                good = good && TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, plane), tile.data(),
                                                    static_cast<tmsize_t>(tile.size())) >= 0;
            }
        }
    }
    TIFFClose(t);
    return good;
}

class TiffLayouts : public testing::TestWithParam<Layout> {};

// Rows read where they lie, or strips and tiles decoded on the workers, and in order in the
// first pass: the same chart from either byte order, the PPM's.
TEST_P(TiffLayouts, GiveThePpmsChartInEitherByteOrder) {
    const Layout &l = GetParam();
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=Picture,RA=37,23\r\n");
    write_file(dir.file("i.ppm"), expected_ppm(l.kind));
    const RunResult from_ppm = run(kChartpack, {dir.file("t.kap"), dir.file("i.ppm"), "-"});
    ASSERT_EQ(from_ppm.status, 0) << from_ppm.err;
    for (const bool big_endian : {true, false}) {
        const std::string tiff = dir.file(big_endian ? "mm.tif" : "ii.tif");
        ASSERT_TRUE(write_tiff(tiff, l, big_endian));
        const RunResult from_tiff = run(kChartpack, {"--threads", "3", dir.file("t.kap"), tiff, "-"});
        EXPECT_EQ(from_tiff.status, 0) << from_tiff.err;
        EXPECT_TRUE(from_tiff.out == from_ppm.out) << (big_endian ? "big-endian" : "little-endian");
    }
}

std::vector<Layout> layouts() {
    const Kind kinds[] = {
        {"Gray8", PHOTOMETRIC_MINISBLACK, 1, 8},
        {"Gray16", PHOTOMETRIC_MINISBLACK, 1, 16},
        {"GrayAlpha8", PHOTOMETRIC_MINISBLACK, 2, 8, true},
        {"GrayAlpha16", PHOTOMETRIC_MINISBLACK, 2, 16, true},
        {"Rgb8", PHOTOMETRIC_RGB, 3, 8},
        {"Rgb16", PHOTOMETRIC_RGB, 3, 16},
        {"Rgba8", PHOTOMETRIC_RGB, 4, 8, true},
        {"Rgba16", PHOTOMETRIC_RGB, 4, 16, true},
        {"Palette8", PHOTOMETRIC_PALETTE, 1, 8},
    };
    const Storage storages[] = {
        {"Strips"},
        {"Tiles", COMPRESSION_NONE, PREDICTOR_NONE, true},
        {"StripsInPlanes", COMPRESSION_NONE, PREDICTOR_NONE, false, PLANARCONFIG_SEPARATE},
        {"StripsFilledFromTheLowBit", COMPRESSION_NONE, PREDICTOR_NONE, false, PLANARCONFIG_CONTIG, FILLORDER_LSB2MSB},
        {"DeflateStripsPredicted", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
        {"DeflateTiles", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, true},
        {"LzwStripsPredicted", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
        {"LzwTilesPredictedInPlanes", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, true, PLANARCONFIG_SEPARATE},
        {"PackBitsStrips", COMPRESSION_PACKBITS},
        {"PackBitsTiles", COMPRESSION_PACKBITS, PREDICTOR_NONE, true},
    };
    std::vector<Layout> all;
    for (const Kind &k : kinds) {
        for (const Storage &s : storages) {
            all.push_back({k, s});
        }
    }
    return all;
}

std::string layout_name(const testing::TestParamInfo<Layout> &param_info) {
    return std::string(param_info.param.kind.name) + "_" + param_info.param.storage.name;
}

INSTANTIATE_TEST_SUITE_P(Every, TiffLayouts, testing::ValuesIn(layouts()), layout_name);

// A picture whose one strip or tile claims far more than the few bytes the file gives it.
struct Claim {
    const char *name;
    uint32_t width;
    uint32_t height;
    uint16_t bits;
    uint16_t compression;
    uint32_t tile_side = 0;  // 0: one strip
};

bool write_claim(const std::string &path, const Claim &c) {
    TIFF *t = TIFFOpen(path.c_str(), "wl");
    if (t == nullptr) {
        return false;
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    uint8_t data[16] = {0x78, 0x9C};  // what a zlib stream begins with
    bool good = false;
    if (c.tile_side != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile_side);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile_side);
        good = TIFFWriteRawTile(t, 0, data, sizeof data) >= 0;
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.height);
        good = TIFFWriteRawStrip(t, 0, data, sizeof data) >= 0;
    }
    TIFFClose(t);
    return good;
}

// Deflate tiles of 256 x 256 side by side, every one naming the same 64 bytes: each within
// what its bytes can hold, together a gigabyte from a file of 128 KiB.
std::string shared_tiles_tiff() {
    constexpr uint32_t kTiles = 16384;
    constexpr uint32_t kData = 64;
    std::string out("II*\0", 4);
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>(v >> (8 * i) & 0xFFU);
        }
    };
    struct Entry {
        uint16_t tag;
        uint16_t type;  // 3 short, 4 long
        uint32_t count;
        uint32_t value;
    };
    const uint32_t arrays = 8 + 2 + 10 * 12 + 4;  // after the directory
    const uint32_t data = arrays + 2 * 4 * kTiles;
    const Entry entries[] = {{TIFFTAG_IMAGEWIDTH, 4, 1, 256 * kTiles},
                             {TIFFTAG_IMAGELENGTH, 4, 1, 256},
                             {TIFFTAG_BITSPERSAMPLE, 3, 1, 8},
                             {TIFFTAG_COMPRESSION, 3, 1, COMPRESSION_ADOBE_DEFLATE},
                             {TIFFTAG_PHOTOMETRIC, 3, 1, PHOTOMETRIC_MINISBLACK},
                             {TIFFTAG_SAMPLESPERPIXEL, 3, 1, 1},
                             {TIFFTAG_TILEWIDTH, 4, 1, 256},
                             {TIFFTAG_TILELENGTH, 4, 1, 256},
                             {TIFFTAG_TILEOFFSETS, 4, kTiles, arrays},
                             {TIFFTAG_TILEBYTECOUNTS, 4, kTiles, arrays + 4 * kTiles}};
    put(8, 4);
    put(10, 2);
    for (const Entry &e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);  // a short in the first two bytes, as little-endian puts it
    }
    put(0, 4);  // no further image
    for (uint32_t i = 0; i < kTiles; ++i) {
        put(data, 4);
    }
    for (uint32_t i = 0; i < kTiles; ++i) {
        put(kData, 4);
    }
    out += "\x78\x9C";
    out.resize(data + kData, '\0');
    return out;
}

// Refused by name before any output, within an address space of 1 GiB (not under the
// sanitizer, whose shadow memory does not fit one), with a template and without.
TEST(Tiff, ClaimsItsBytesCannotHoldAreRefusedCheaply) {
    SKIP_ON_WINDOWS("the address-space limit is set by a Unix shell");
    const TempDir dir;
    write_file(dir.file("t.kap"), "BSB/NA=Picture,RA=37,23\r\n");
    const std::string limit = kSanitized ? "" : "ulimit -v 1048576 && ";
    std::vector<std::string> tiffs = {dir.file("shared_tiles.tif")};
    write_file(tiffs[0], shared_tiles_tiff());
    for (const Claim &c : {Claim{"wide", 2000000000, 1, 8, COMPRESSION_NONE},
                           Claim{"wide_deflate", 2000000000, 1, 8, COMPRESSION_ADOBE_DEFLATE},
                           Claim{"wide_fax", 2000000000, 1, 1, COMPRESSION_CCITTFAX4},
                           Claim{"tile", 65536, 65536, 8, COMPRESSION_NONE, 65536},
                           Claim{"tile_lzw", 65536, 65536, 8, COMPRESSION_LZW, 65536},
                           Claim{"tile_packbits", 65536, 65536, 16, COMPRESSION_PACKBITS, 65536}}) {
        tiffs.push_back(dir.file(std::string(c.name) + ".tif"));
        ASSERT_TRUE(write_claim(tiffs.back(), c)) << c.name;
    }
    for (const std::string &tiff : tiffs) {
        for (const bool with_template : {true, false}) {
            std::string command = limit + "exec";
            for (const std::string &arg : {kChartpack, dir.file("t.kap"), tiff, dir.file("o.kap")}) {
                if (with_template || arg != dir.file("t.kap")) {
                    command.append(" '").append(arg).append("'");
                }
            }
            const RunResult r = run("/bin/sh", {"-c", command});
            EXPECT_EQ(r.status, 1) << tiff;
            EXPECT_EQ(r.err.rfind(tiff + ": ", 0), 0U) << r.err;
            EXPECT_FALSE(file_exists(dir.file("o.kap"))) << tiff;
        }
    }
}

}  // namespace
