#include "image/tiff.h"

#include "common/cli.h"
#include "image/rows.h"
#include "platform/platform.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct TiffState {
    TIFF *tif = nullptr;
    FILE *fp = nullptr;
    int64_t position = 0;  // libtiff's, in the file
    std::string path;
    std::string error;  // libtiff's last error
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;  // per pixel
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    int colours = 1;  // colour samples: 1 (gray, palette) or 3 (RGB)
    int alpha = -1;   // the sample that is alpha, or -1
    bool associated = false;
    uint16_t *map[3] = {};  // a palette's colours, 16 bits each (libtiff's memory)
    // How rows are read: a band of whole tiles or of one whole strip decoded at once (so
    // libtiff decodes in one call, as fast as it can), or a row at a time when a strip is too
    // large to hold.
    enum class Layout { kTiles, kStrips, kScanlines };
    Layout layout = Layout::kScanlines;
    uint32_t tile_width = 0;
    uint32_t band_height = 1;    // rows of a band: a tile's or a strip's
    size_t plane_row_bytes = 0;  // one row of one plane (or of all samples when contiguous)
    std::vector<uint8_t> rows;   // a band of rows of each plane; one row of each for scanlines
    std::vector<uint8_t> tile;   // one tile of one plane
    // Where each strip's rows lie in the file, for an uncompressed picture in one plane whose
    // strips are all there and whose bytes are filled from their high bit: its rows are then
    // read at their places. Empty otherwise.
    std::vector<uint64_t> strip_at;
    // Whether the file's 16-bit samples are in the other byte order than the host's: libtiff
    // swaps what it decodes, rows read at their places are swapped here.
    bool swapped = false;
    // Whether whole bands can be decoded at their places, each by a handle of its own.
    bool bands_at_places = false;
    int64_t band = -1;  // the band in `rows`, by its number
    uint32_t next_row = 0;

    TiffState() = default;
    TiffState(const TiffState &) = delete;
    TiffState &operator=(const TiffState &) = delete;
    ~TiffState() {
        if (tif != nullptr) {
            TIFFClose(tif);
        }
    }
};

// --- libtiff's file, read at its places through the stream's file ---------------------------

tmsize_t read_proc(thandle_t h, void *data, tmsize_t size) {
    auto *s = static_cast<TiffState *>(h);
    const size_t n = bsb_platform::read_at(s->fp, s->position, data, static_cast<size_t>(size));
    s->position += static_cast<int64_t>(n);
    return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t /*h*/, void * /*data*/, tmsize_t /*size*/) { return 0; }

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    auto *s = static_cast<TiffState *>(h);
    const int64_t size = bsb_platform::file_size(s->fp);
    const auto delta = static_cast<int64_t>(offset);
    s->position = whence == SEEK_SET ? delta : whence == SEEK_CUR ? s->position + delta : size + delta;
    return static_cast<toff_t>(s->position);
}

int close_proc(thandle_t /*h*/) { return 0; }  // the stream is the image source's

toff_t size_proc(thandle_t h) {
    return static_cast<toff_t>(std::max<int64_t>(0, bsb_platform::file_size(static_cast<TiffState *>(h)->fp)));
}

int no_map(thandle_t /*h*/, void ** /*base*/, toff_t * /*size*/) { return 0; }
void no_unmap(thandle_t /*h*/, void * /*base*/, toff_t /*size*/) {}

// libtiff's message, kept for the report: a printf format of libtiff's own.
__attribute__((format(printf, 4, 0))) int keep_error(TIFF * /*tif*/, void *user, const char * /*module*/,
                                                     const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto *s = static_cast<TiffState *>(user);
    if (s->error.empty()) {
        s->error = text;
    }
    return 1;
}

int no_warning(TIFF * /*tif*/, void * /*user*/, const char * /*module*/, const char * /*format*/, va_list /*args*/) {
    return 1;
}

// --- the header -----------------------------------------------------------------------------

[[noreturn]] void refuse(const TiffState &s, const std::string &why) { fail(s.path + ": " + why + "\n"); }

const char *photometric_name(uint16_t p) {
    switch (p) {
        case PHOTOMETRIC_SEPARATED:
            return "separated (CMYK)";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr without JPEG compression";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            return "L*a*b*";
        case PHOTOMETRIC_MASK:
            return "transparency mask";
        default:
            return "an unknown photometric interpretation";
    }
}

// At least one: the header was checked for a sample a colour.
uint16_t plane_count(const TiffState &s) {
    return s.planar == PLANARCONFIG_SEPARATE ? std::max<uint16_t>(s.samples, 1) : 1;
}

// The size, the samples' kind and their layout, checked.
void read_samples(TiffState &s) {
    TIFF *t = s.tif;
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &s.planar);
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &s.width) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &s.height) != 1) {
        refuse(s, "a TIFF without its size");
    }
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &s.photometric) != 1) {
        s.photometric = s.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
        refuse(s, "a TIFF of floating-point samples cannot be read: unsigned whole numbers of 1 to 16 bits only");
    }
    if (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_COMPLEXINT) {
        refuse(s, "a TIFF of signed samples cannot be read: unsigned whole numbers of 1 to 16 bits only");
    }
    if (s.bits < 1 || s.bits > 16) {
        refuse(s, "a TIFF of " + std::to_string(s.bits) + "-bit samples cannot be read: 1 to 16 bits only");
    }
}

// What the samples stand for: gray, RGB (also YCbCr that libjpeg makes RGB) or a palette.
void read_colours(TiffState &s) {
    TIFF *t = s.tif;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (s.photometric == PHOTOMETRIC_YCBCR && (compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG)) {
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // libjpeg makes it RGB
        s.photometric = PHOTOMETRIC_RGB;
    }
    switch (s.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            s.colours = 1;
            break;
        case PHOTOMETRIC_RGB:
            s.colours = 3;
            break;
        case PHOTOMETRIC_PALETTE:
            s.colours = 1;
            if (s.bits > 8 || TIFFGetField(t, TIFFTAG_COLORMAP, &s.map[0], &s.map[1], &s.map[2]) != 1) {
                refuse(s, "a palette TIFF without a colour map of at most 256 colours");
            }
            break;
        default:
            refuse(s, std::string("a TIFF in ") + photometric_name(s.photometric) +
                          " cannot be read: gray, RGB, palette and YCbCr under JPEG compression only");
    }
    if (s.samples < s.colours) {
        refuse(s, "a TIFF with fewer samples a pixel than its colours need");
    }
}

// The first extra sample that is alpha, if any.
void read_alpha(TiffState &s) {
    uint16_t extras = 0;
    uint16_t *kinds = nullptr;
    if (TIFFGetField(s.tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) != 1) {
        return;
    }
    for (uint16_t i = 0; i < extras && s.colours + i < s.samples; ++i) {
        if (kinds[i] == EXTRASAMPLE_ASSOCALPHA || kinds[i] == EXTRASAMPLE_UNASSALPHA) {
            s.alpha = s.colours + i;
            s.associated = kinds[i] == EXTRASAMPLE_ASSOCALPHA;
            return;
        }
    }
}

// A strip decoded whole is held while it takes at most this much; a larger one is read a
// row at a time.
constexpr uint64_t kMaxStripBytes = uint64_t{16} << 20;

// How the rows are read, and the memory for them.
void read_layout(TiffState &s) {
    TIFF *t = s.tif;
    const size_t per_row = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.samples;
    if (TIFFIsTiled(t) != 0) {
        uint32_t tile_height = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &s.tile_width);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_height);
        const auto tile_row_bytes = static_cast<size_t>(TIFFTileRowSize(t));
        const size_t across = (s.width + s.tile_width - 1) / std::max<uint32_t>(s.tile_width, 1);
        if (s.tile_width == 0 || tile_height == 0 || tile_row_bytes == 0) {
            refuse(s, "a tiled TIFF without its tile size");
        }
        s.layout = TiffState::Layout::kTiles;
        s.band_height = tile_height;
        s.plane_row_bytes = tile_row_bytes * across;
        return;
    }
    s.plane_row_bytes = static_cast<size_t>(TIFFScanlineSize(t));
    if (s.plane_row_bytes < (static_cast<size_t>(s.width) * per_row * s.bits + 7) / 8) {
        refuse(s, "a TIFF whose rows are shorter than its size says");
    }
    uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, std::max<uint32_t>(s.height, 1));
    const uint64_t strip_bytes = uint64_t{rows_per_strip} * s.plane_row_bytes;
    if (strip_bytes <= kMaxStripBytes && static_cast<uint64_t>(TIFFStripSize64(t)) == strip_bytes) {
        s.layout = TiffState::Layout::kStrips;
        s.band_height = rows_per_strip;
    }
}

// The most bytes of pixels a stored byte gives under a compression: uncompressed one;
// PackBits 128 from the 2 bytes of a run; Deflate 258 from the 2 bits of a match; LZW under
// 1703 (a table's codes give 1 to 4862 bytes from 9 to 12 bits each); under the others (JPEG,
// CCITT fax, ZSTD, ...) a bound beyond what pictures reach.
uint64_t greatest_expansion(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        case COMPRESSION_LZW:
            return 2048;
        default:
            return 65536;
    }
}

const char *compression_name(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return "uncompressed";
        case COMPRESSION_PACKBITS:
            return "under PackBits";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return "under Deflate";
        case COMPRESSION_LZW:
            return "under LZW";
        default:
            return "under its compression";
    }
}

// Strip or tile `i`'s decoded bytes, as libtiff decodes it: a strip's rows (the last one's
// fewer), a tile whole.
uint64_t decoded_bytes(const TiffState &s, uint32_t i) {
    if (s.layout == TiffState::Layout::kTiles) {
        return TIFFTileSize64(s.tif);
    }
    uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, std::max<uint32_t>(s.height, 1));
    const uint32_t per_plane = (s.height + rows_per_strip - 1) / rows_per_strip;
    const uint32_t first = per_plane == 0 ? 0 : i % per_plane * rows_per_strip;
    return TIFFVStripSize64(s.tif, std::min(rows_per_strip, s.height - std::min(first, s.height)));
}

// The bytes of strip or tile `i` that the file holds (`size` its size, or negative when it
// cannot be told). An old-style JPEG's data may lie beyond its strips: the whole file's bytes
// count for each.
uint64_t stored_bytes(const TiffState &s, uint32_t i, uint16_t compression, int64_t size) {
    const auto file_bytes = static_cast<uint64_t>(size);
    if (compression == COMPRESSION_OJPEG) {
        return size < 0 ? UINT64_MAX : file_bytes;
    }
    const uint64_t count = TIFFGetStrileByteCount(s.tif, i);
    const uint64_t at = TIFFGetStrileOffset(s.tif, i);
    return size < 0 ? count : std::min(count, at < file_bytes ? file_bytes - at : 0);
}

// Every strip's or tile's pixels, and all of them together, within what their stored bytes can
// hold: a file that claims more (a few hundred bytes declaring gigabytes, or many tiles
// sharing the same bytes) is refused before any memory is taken for it.
void check_stored_bytes(const TiffState &s) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_COMPRESSION, &compression);
    const uint64_t ratio = greatest_expansion(compression);
    const int64_t size = bsb_platform::file_size(s.fp);
    const auto file_bytes = static_cast<uint64_t>(std::max<int64_t>(size, 0));
    const bool tiled = s.layout == TiffState::Layout::kTiles;
    const uint32_t count = tiled ? TIFFNumberOfTiles(s.tif) : TIFFNumberOfStrips(s.tif);
    auto most = [ratio](uint64_t bytes) { return bytes > UINT64_MAX / ratio ? UINT64_MAX : bytes * ratio; };
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t stored = stored_bytes(s, i, compression, size);
        const uint64_t decoded = decoded_bytes(s, i);
        if (decoded == 0) {  // libtiff's size overflowed
            refuse(s, std::string("a TIFF of ") + (tiled ? "tiles" : "strips") + " too large to decode");
        }
        if (decoded > most(stored)) {
            refuse(s, std::string("the TIFF's ") + (tiled ? "tile " : "strip ") + std::to_string(i + 1) + " of " +
                          std::to_string(count) + " declares " + std::to_string(decoded) +
                          " bytes of pixels, but its " + std::to_string(stored) + " bytes hold at most " +
                          std::to_string(most(stored)) + " " + compression_name(compression) +
                          ": the file is cut short or corrupt");
        }
        total = decoded > UINT64_MAX - total ? UINT64_MAX : total + decoded;
    }
    if (size >= 0 && total > most(file_bytes)) {  // strips sharing their bytes
        refuse(s, std::string("the TIFF's ") + (tiled ? "tiles" : "strips") + " declare " + std::to_string(total) +
                      " bytes of pixels in all, but its " + std::to_string(file_bytes) + " bytes hold at most " +
                      std::to_string(most(file_bytes)) + " " + compression_name(compression) + ": the file is corrupt");
    }
}

// The memory for a band of rows (a row for scanlines) and a tile, taken when the first is
// read.
void hold_rows(TiffState &s) {
    if (!s.rows.empty()) {
        return;
    }
    if (s.layout == TiffState::Layout::kTiles) {
        allocate(s.tile, static_cast<size_t>(TIFFTileSize64(s.tif)), s.path, "TIFF tile");
    }
    allocate(s.rows, s.plane_row_bytes * s.band_height * plane_count(s), s.path, "TIFF rows");
}

// Strips past this many are read in order rather than their places noted.
constexpr uint32_t kMaxPlacedStrips = uint32_t{1} << 20;
// Bands decoded at their places give at most this much RGB each (the pack holds a band's
// pixels a worker); larger ones are read in order.
constexpr uint64_t kMaxPlacedBandRgb = uint64_t{8} << 20;

// Whether the rows can be read at their places: by bands decoded whole, or where they lie
// as they stand (uncompressed, the strips' places noted).
void read_places(TiffState &s) {
    TIFF *t = s.tif;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // an old-style JPEG's strips are decoded in order, from the first
    s.bands_at_places = s.layout != TiffState::Layout::kScanlines && compression != COMPRESSION_OJPEG &&
                        uint64_t{s.band_height} * s.width * 3 <= kMaxPlacedBandRgb &&
                        !(s.samples > 16 && s.planar == PLANARCONFIG_SEPARATE);
    uint16_t fill_order = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill_order);
    s.swapped = TIFFIsByteSwapped(t) != 0;
    const uint32_t strips = TIFFNumberOfStrips(t);
    // bytes filled from their low bit are reversed by libtiff as it decodes
    if (s.layout != TiffState::Layout::kStrips || compression != COMPRESSION_NONE ||
        s.planar == PLANARCONFIG_SEPARATE || fill_order != FILLORDER_MSB2LSB || strips > kMaxPlacedStrips ||
        strips != (s.height + s.band_height - 1) / s.band_height) {
        return;
    }
    const int64_t size = bsb_platform::file_size(s.fp);
    std::vector<uint64_t> at(strips);
    for (uint32_t i = 0; i < strips; ++i) {
        const uint32_t rows = std::min(s.band_height, s.height - i * s.band_height);
        const uint64_t need = uint64_t{rows} * s.plane_row_bytes;
        at[i] = TIFFGetStrileOffset(t, i);
        if (TIFFGetStrileByteCount(t, i) < need || size < 0 || at[i] + need > static_cast<uint64_t>(size)) {
            return;  // a strip cut short: read in order, for libtiff to say what is wrong
        }
    }
    s.strip_at = std::move(at);
}

void read_header(TiffState &s) {
    read_samples(s);
    read_colours(s);
    read_alpha(s);
    read_layout(s);
    check_stored_bytes(s);
    read_places(s);
}

// --- rows -------------------------------------------------------------------------------------

bool fail_read(TiffState &s, std::string &error) {
    error = s.path + ": " + (s.error.empty() ? "the TIFF's data cannot be read" : s.error) + "\n";
    return false;
}

// Decodes the band of rows from row `y` on, each plane's: a row of whole tiles, or a strip.
bool load_band(TiffState &s, uint32_t y, std::string &error) {
    hold_rows(s);
    const size_t band_bytes = s.plane_row_bytes * s.band_height;
    for (uint16_t p = 0; p < plane_count(s); ++p) {
        uint8_t *band = s.rows.data() + p * band_bytes;
        if (s.layout == TiffState::Layout::kStrips) {
            if (TIFFReadEncodedStrip(s.tif, TIFFComputeStrip(s.tif, y, p), band, static_cast<tmsize_t>(band_bytes)) <
                0) {
                return fail_read(s, error);
            }
            continue;
        }
        const auto tile_row_bytes = static_cast<size_t>(TIFFTileRowSize(s.tif));
        for (uint32_t x = 0, column = 0; x < s.width; x += s.tile_width, ++column) {
            if (TIFFReadTile(s.tif, s.tile.data(), x, y, 0, p) < 0) {
                return fail_read(s, error);
            }
            for (uint32_t r = 0; r < s.band_height; ++r) {
                std::memcpy(band + r * s.plane_row_bytes + column * tile_row_bytes, s.tile.data() + r * tile_row_bytes,
                            tile_row_bytes);
            }
        }
    }
    return true;
}

// The stored rows of row `y`: read alone, or from the band of rows it lies in.
bool load_row(TiffState &s, uint32_t y, const uint8_t *planes[], std::string &error) {
    if (s.layout == TiffState::Layout::kScanlines) {
        hold_rows(s);
        for (uint16_t p = 0; p < plane_count(s); ++p) {
            uint8_t *row = s.rows.data() + p * s.plane_row_bytes;
            if (TIFFReadScanline(s.tif, row, y, p) < 0) {
                return fail_read(s, error);
            }
            planes[p] = row;
        }
        return true;
    }
    const uint32_t in_band = y % s.band_height;
    if (in_band == 0 && !load_band(s, y, error)) {
        return false;
    }
    const size_t band_bytes = s.plane_row_bytes * s.band_height;
    for (uint16_t p = 0; p < plane_count(s); ++p) {
        planes[p] = s.rows.data() + p * band_bytes + in_band * s.plane_row_bytes;
    }
    return true;
}

// Sample `i` of a row of `bits`-bit samples: 16 bits in the host's order (libtiff's), others
// packed from the most significant bit.
unsigned sample_at(const uint8_t *row, size_t i, unsigned bits) {
    if (bits == 8) {
        return row[i];
    }
    if (bits == 16) {
        uint16_t v = 0;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    unsigned v = 0;
    const size_t first = i * bits;
    for (unsigned b = 0; b < bits; ++b) {
        const size_t bit = first + b;
        v = v << 1U | ((row[bit / 8] >> (7 - bit % 8)) & 1U);
    }
    return v;
}

// An n-bit sample as 8 bits (n from 1 to 16, as the header was checked for).
uint8_t eight_bits(unsigned s, unsigned bits) {
    const unsigned m = std::max((1U << bits) - 1U, 1U);
    return static_cast<uint8_t>((s * 255U + m / 2) / m);
}

uint8_t over_white(unsigned c, unsigned a, bool associated) {
    if (associated) {
        return static_cast<uint8_t>(std::min(255U, c + 255U - a));
    }
    return static_cast<uint8_t>((c * a + 255U * (255U - a) + 127U) / 255U);
}

// The commonest rows, 8-bit RGB or gray with no extra sample in one plane: as they are, or
// each gray made three. False for any other.
bool plain_to_rgb(const TiffState &s, const uint8_t *row, uint8_t *rgb) {
    if (s.planar == PLANARCONFIG_SEPARATE || s.bits != 8 || s.alpha >= 0 || s.photometric == PHOTOMETRIC_PALETTE ||
        s.samples != s.colours) {
        return false;
    }
    if (s.colours == 3) {
        std::memcpy(rgb, row, size_t{s.width} * 3);
        return true;
    }
    const uint8_t flip = s.photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
    for (size_t x = 0; x < s.width; ++x, rgb += 3) {
        rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(row[x] ^ flip);
    }
    return true;
}

void to_rgb(const TiffState &s, const uint8_t *const planes[], uint8_t *rgb) {
    if (plain_to_rgb(s, planes[0], rgb)) {
        return;
    }
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    auto sample = [&](size_t x, int k) {
        return separate ? sample_at(planes[k], x, s.bits)
                        : sample_at(planes[0], x * s.samples + static_cast<size_t>(k), s.bits);
    };
    for (size_t x = 0; x < s.width; ++x, rgb += 3) {
        uint8_t c[3] = {};
        if (s.photometric == PHOTOMETRIC_PALETTE) {
            const unsigned i = sample(x, 0);
            for (int k = 0; k < 3; ++k) {
                c[k] = static_cast<uint8_t>((s.map[k][i] * 255U + 32767U) / 65535U);
            }
        } else if (s.colours == 1) {
            const unsigned v = sample(x, 0);
            c[0] = c[1] = c[2] =
                eight_bits(s.photometric == PHOTOMETRIC_MINISWHITE ? (1U << s.bits) - 1U - v : v, s.bits);
        } else {
            for (int k = 0; k < 3; ++k) {
                c[k] = eight_bits(sample(x, k), s.bits);
            }
        }
        if (s.alpha >= 0) {
            const uint8_t a = eight_bits(sample(x, s.alpha), s.bits);
            for (uint8_t &v : c) {
                v = over_white(v, a, s.associated);
            }
        }
        std::memcpy(rgb, c, 3);
    }
}

}  // namespace

namespace {

// libtiff's TIFF over the stream, its messages kept in the state; null when it cannot open it.
std::shared_ptr<TiffState> open_client(FILE *fp, const std::string &path) {
    auto s = std::make_shared<TiffState>();
    s->fp = fp;
    s->path = path;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        throw std::bad_alloc();
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, s.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, no_warning, s.get());
    s->tif = TIFFClientOpenExt(path.c_str(), "rm", s.get(), read_proc, write_proc, seek_proc, close_proc, size_proc,
                               no_map, no_unmap, options);
    TIFFOpenOptionsFree(options);
    return s;
}

}  // namespace

TiffTags open_tiff_tags(FILE *fp, const std::string &path) {
    std::shared_ptr<TiffState> s = open_client(fp, path);
    TiffTags tags;
    tags.tif = s->tif;
    tags.state = std::move(s);
    return tags;
}

namespace {

// libtiff's TIFF over the stream with the first image's header read and checked.
std::shared_ptr<TiffState> start_tiff(FILE *fp, const std::string &path) {
    std::shared_ptr<TiffState> s = open_client(fp, path);
    if (s->tif == nullptr) {
        fail(path + ": " + (s->error.empty() ? "not a TIFF that can be read" : s->error) + "\n");
    }
    read_header(*s);
    if (s->width > INT32_MAX || s->height > INT32_MAX) {
        fail(path + ": a TIFF of more than 2147483647 pixels a side\n");
    }
    return s;
}

ImageHeader header_of(const TiffState &s) { return {static_cast<int32_t>(s.width), static_cast<int32_t>(s.height)}; }

// Rows in order, a band decoded whenever the next row needs it; and, where the picture
// allows, at their places on several threads: an uncompressed one's rows read where they lie,
// another's bands (strips or rows of tiles) each decoded whole by a libtiff handle of the
// worker's.
class TiffReader final : public RowByRowReader {
  public:
    explicit TiffReader(std::shared_ptr<TiffState> state)
        : RowByRowReader("TIFF", header_of(*state), state->path), state_(std::move(state)) {}

    [[nodiscard]] bool has_places() const override { return !state_->strip_at.empty() || state_->bands_at_places; }

    [[nodiscard]] PlaceFacts place_facts() const override { return PlaceFacts::kTiffTags; }
    [[nodiscard]] int64_t rows_together() const override {
        return state_->strip_at.empty() && state_->bands_at_places ? state_->band_height : 1;
    }

    size_t read_at(int64_t first, uint8_t *rgb, size_t count, PixelFailure &failure) const override {
        const TiffState &s = *state_;
        const auto n = static_cast<size_t>(
            std::clamp<int64_t>(int64_t{s.width} * s.height - first, 0, static_cast<int64_t>(count)));
        failure = PixelFailure::kNone;
        const size_t done = s.strip_at.empty() ? decode_at(first, rgb, n, failure) : read_rows_at(first, rgb, n);
        if (failure == PixelFailure::kNone && done < count) {
            failure = PixelFailure::kUnreadable;
        }
        return done;
    }

    [[nodiscard]] std::string failure_message(PixelFailure failure, int64_t x, int64_t y) const override {
        if (failure == PixelFailure::kBroken) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (const auto it = broken_.find(y / state_->band_height); it != broken_.end()) {
                return it->second;
            }
        }
        return RowByRowReader::failure_message(failure, x, y);
    }

  private:
    bool next_row(uint8_t *rgb, std::string &error) override {
        TiffState &s = *state_;
        const uint8_t *planes[16] = {};
        if (s.samples > 16 && s.planar == PLANARCONFIG_SEPARATE) {
            error = s.path + ": a TIFF of more than 16 planes\n";
            return false;
        }
        if (!load_row(s, s.next_row, planes, error)) {
            return false;
        }
        to_rgb(s, planes, rgb);
        ++s.next_row;
        return true;
    }

    void restart() override {
        FILE *fp = state_->fp;
        const std::string path = state_->path;
        state_.reset();
        state_ = start_tiff(fp, path);
    }

    // Pixel `at`'s row made RGB from `planes` into `rgb`, from its column to the row's end or
    // `left` pixels; returns how many.
    size_t put_row(const TiffState &s, const uint8_t *const planes[], int64_t at, uint8_t *rgb, size_t left,
                   std::vector<uint8_t> &row) const {
        const auto width = static_cast<size_t>(s.width);
        const auto x = static_cast<size_t>(at % s.width);
        if (x == 0 && left >= width) {
            to_rgb(s, planes, rgb);
            return width;
        }
        row.resize(width * 3);
        to_rgb(s, planes, row.data());
        const size_t take = std::min(left, width - x);
        std::memcpy(rgb, row.data() + x * 3, take * 3);
        return take;
    }

    // An uncompressed picture's rows where they lie: as they are when they are plain RGB.
    size_t read_rows_at(int64_t first, uint8_t *rgb, size_t n) const {
        const TiffState &s = *state_;
        const auto width = static_cast<size_t>(s.width);
        const bool plain = s.bits == 8 && s.samples == 3 && s.colours == 3 && s.alpha < 0;
        std::vector<uint8_t> stored(s.plane_row_bytes);
        std::vector<uint8_t> row;
        size_t done = 0;
        while (done < n) {
            const int64_t at = first + static_cast<int64_t>(done);
            const auto y = static_cast<uint32_t>(at / s.width);
            const auto offset =
                static_cast<int64_t>(s.strip_at[y / s.band_height] + uint64_t{y % s.band_height} * s.plane_row_bytes);
            if (plain && at % s.width == 0 && n - done >= width) {  // whole rows of the strip, straight in place
                const size_t rows = std::min<size_t>((n - done) / width, s.band_height - y % s.band_height);
                const size_t bytes = rows * s.plane_row_bytes;
                if (bsb_platform::read_at(s.fp, offset, rgb + done * 3, bytes) != bytes) {
                    break;
                }
                done += rows * width;
                continue;
            }
            if (bsb_platform::read_at(s.fp, offset, stored.data(), stored.size()) != stored.size()) {
                break;
            }
            if (s.bits == 16 && s.swapped) {
                for (size_t i = 0; i + 1 < stored.size(); i += 2) {
                    std::swap(stored[i], stored[i + 1]);
                }
            }
            const uint8_t *planes[1] = {stored.data()};
            done += put_row(s, planes, at, rgb + done * 3, n - done, row);
        }
        return done;
    }

    // Bands decoded whole by a handle of this call's, each band once for a call that covers it.
    size_t decode_at(int64_t first, uint8_t *rgb, size_t n, PixelFailure &failure) const {
        std::shared_ptr<TiffState> h = take_handle();
        TiffState &s = *h;
        const size_t band_bytes = s.plane_row_bytes * s.band_height;
        std::vector<uint8_t> row;
        size_t done = 0;
        failure = PixelFailure::kNone;
        while (done < n) {
            const int64_t at = first + static_cast<int64_t>(done);
            const auto y = static_cast<uint32_t>(at / s.width);
            const int64_t band = y / s.band_height;
            std::string error;
            if (band != s.band) {
                s.band = -1;
                s.error.clear();
                if (!load_band(s, static_cast<uint32_t>(band) * s.band_height, error)) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    broken_.emplace(band, error);
                    failure = PixelFailure::kBroken;
                    break;
                }
                s.band = band;
            }
            const uint8_t *planes[16] = {};
            for (uint16_t p = 0; p < plane_count(s); ++p) {
                planes[p] = s.rows.data() + p * band_bytes + (y % s.band_height) * s.plane_row_bytes;
            }
            done += put_row(s, planes, at, rgb + done * 3, n - done, row);
        }
        give_back(std::move(h));
        return done;
    }

    // A handle of libtiff's over the file, spare or new.
    [[nodiscard]] std::shared_ptr<TiffState> take_handle() const {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                std::shared_ptr<TiffState> h = std::move(spare_.back());
                spare_.pop_back();
                return h;
            }
        }
        return start_tiff(state_->fp, state_->path);
    }

    void give_back(std::shared_ptr<TiffState> h) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(h));
    }

    std::shared_ptr<TiffState> state_;
    mutable std::mutex mutex_;  // over the two below
    mutable std::vector<std::shared_ptr<TiffState>> spare_;
    mutable std::map<int64_t, std::string> broken_;  // why each band that could not be decoded
};

// A TIFF's or a BigTIFF's header.
bool is_tiff(const uint8_t *head, size_t size) {
    if (size < 4) {
        return false;
    }
    const bool intel = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool motorola = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return intel || motorola;
}

std::unique_ptr<ImageReader> open_tiff(FILE *fp, const std::string &path) {
    return std::make_unique<TiffReader>(start_tiff(fp, path));
}

}  // namespace

ImageFormat tiff_format() { return {"TIFF", is_tiff, open_tiff}; }
