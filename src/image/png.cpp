#include "image/png.h"

#include "image/deflate_bands.h"
#include "image/png_chunk.h"
#include "platform/platform.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>

struct PngDecoder {
    spng_ctx *ctx = nullptr;
    FILE *file = nullptr;
    int64_t consumed = 0;  // bytes libspng has taken from the file
    spng_ihdr ihdr{};
    spng_plte plte{};
    spng_trns trns{};
    bool has_trns = false;
    std::vector<uint8_t> stored;  // one row as the file stores it
    size_t row_bytes = 0;
    uint8_t palette_rgb[256][3] = {};  // a palette PNG's indices as RGB
    size_t image_bytes = 0;
    bool interlaced = false;
};

void PngDecoderFree::operator()(PngDecoder *decoder) const {
    spng_ctx_free(decoder->ctx);
    delete decoder;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

enum ColourType { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgbAlpha = 6 };

int read_stream(spng_ctx * /*ctx*/, void *user, void *dest, size_t length) {
    auto *decoder = static_cast<PngDecoder *>(user);
    const size_t n = std::fread(dest, 1, length, decoder->file);
    decoder->consumed += static_cast<int64_t>(n);
    if (n == length) {
        return 0;
    }
    return std::ferror(decoder->file) != 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

constexpr unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// libspng stops after the end marker's type: its checksum must be there too.
bool ends_whole(PngDecoder &d) {
    unsigned char tail[16] = {};
    const int64_t from = d.consumed - 12;
    if (from < 0) {
        return false;
    }
    const size_t n = bsb_platform::read_at(d.file, from, tail, sizeof tail);
    return (n >= 12 && std::memcmp(tail, kEnd, 12) == 0) || (n == 16 && std::memcmp(tail + 4, kEnd, 12) == 0);
}

[[noreturn]] void fail_png(const std::string &path, int error) { fail(path + ": " + spng_strerror(error) + "\n"); }

uint8_t to_8_bits(uint32_t sample) { return static_cast<uint8_t>((sample * 255U + 32767U) / 65535U); }

uint8_t over_white(uint8_t c, uint8_t alpha) {
    return static_cast<uint8_t>((c * alpha + 255U * (255U - alpha) + 127U) / 255U);
}

// The stored sample `i` of a row of `bits`-bit samples, most significant bits first.
uint32_t sample_at(const uint8_t *row, size_t i, int bits) {
    switch (bits) {
        case 16:
            return static_cast<uint32_t>(row[2 * i]) << 8 | row[2 * i + 1];
        case 8:
            return row[i];
        default: {
            const size_t bit = i * static_cast<size_t>(bits);
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            return (static_cast<uint32_t>(row[bit / 8]) >> shift) & ((1U << bits) - 1U);
        }
    }
}

// A stored sample as 8 bits.
uint8_t scaled(uint32_t sample, int bits) {
    switch (bits) {
        case 16:
            return to_8_bits(sample);
        case 8:
            return static_cast<uint8_t>(sample);
        default:
            return static_cast<uint8_t>(sample * 255U / ((1U << bits) - 1U));
    }
}

// A palette entry laid over white by its tRNS alpha; black for an index past the palette,
// as other readers show it.
void palette_colour(const PngDecoder &d, uint32_t i, uint8_t *rgb) {
    if (i >= d.plte.n_entries) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    const spng_plte_entry &e = d.plte.entries[i];
    const uint8_t alpha = d.has_trns && i < d.trns.n_type3_entries ? d.trns.type3_alpha[i] : 255;
    rgb[0] = over_white(e.red, alpha);
    rgb[1] = over_white(e.green, alpha);
    rgb[2] = over_white(e.blue, alpha);
}

// One stored row to RGB by the rules above, sample by sample.
void convert_any_row(const PngDecoder &d, const uint8_t *stored, uint32_t width, uint8_t *rgb) {
    const int bits = d.ihdr.bit_depth;
    for (size_t x = 0; x < width; ++x, rgb += 3) {
        switch (d.ihdr.color_type) {
            case kGray: {
                const uint32_t s = sample_at(stored, x, bits);
                const uint8_t v = d.has_trns && s == d.trns.gray ? 255 : scaled(s, bits);
                rgb[0] = rgb[1] = rgb[2] = v;
                break;
            }
            case kRgb: {
                uint32_t s[3];
                for (size_t k = 0; k < 3; ++k) {
                    s[k] = sample_at(stored, x * 3 + k, bits);
                }
                const bool clear = d.has_trns && s[0] == d.trns.red && s[1] == d.trns.green && s[2] == d.trns.blue;
                for (size_t k = 0; k < 3; ++k) {
                    rgb[k] = clear ? 255 : scaled(s[k], bits);
                }
                break;
            }
            case kPalette:
                palette_colour(d, sample_at(stored, x, bits), rgb);
                break;
            case kGrayAlpha: {
                const uint8_t v = over_white(scaled(sample_at(stored, x * 2, bits), bits),
                                             scaled(sample_at(stored, x * 2 + 1, bits), bits));
                rgb[0] = rgb[1] = rgb[2] = v;
                break;
            }
            default: {  // RGB and alpha
                const uint8_t alpha = scaled(sample_at(stored, x * 4 + 3, bits), bits);
                for (size_t k = 0; k < 3; ++k) {
                    rgb[k] = over_white(scaled(sample_at(stored, x * 4 + k, bits), bits), alpha);
                }
            }
        }
    }
}

// The same for the common kinds, without a decision per sample: palette rows through a
// table of each index's composited colour, 8-bit RGB copied, 8-bit gray repeated.
void convert_row(const PngDecoder &d, const uint8_t *stored, uint32_t width, uint8_t *rgb) {
    const int bits = d.ihdr.bit_depth;
    if (d.ihdr.color_type == kPalette) {
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(rgb + 3 * x, d.palette_rgb[sample_at(stored, x, bits)], 3);
        }
    } else if (d.ihdr.color_type == kRgb && bits == 8 && !d.has_trns) {
        std::memcpy(rgb, stored, size_t{width} * 3);
    } else if (d.ihdr.color_type == kGray && bits == 8 && !d.has_trns) {
        for (size_t x = 0; x < width; ++x) {
            rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = stored[x];
        }
    } else {
        convert_any_row(d, stored, width, rgb);
    }
}

void palette_table(PngDecoder &d) {
    for (uint32_t i = 0; i < 256; ++i) {
        palette_colour(d, i, d.palette_rgb[i]);
    }
}

// The next row as stored: decoded (into `into` when given), or the next of an interlaced
// picture decoded whole.
const uint8_t *next_stored_row(PngReader &png, std::string &error, uint8_t *into = nullptr) {
    PngDecoder &d = *png.decoder;
    if (d.interlaced && png.next_row == 0) {
        try {
            png.whole.resize(d.image_bytes);
        } catch (const std::bad_alloc &) {
            error = "Cannot allocate " + std::to_string(d.image_bytes) + " bytes for interlaced image\n";
            return nullptr;
        }
        if (const int e = spng_decode_image(d.ctx, png.whole.data(), d.image_bytes, SPNG_FMT_RAW, 0); e != 0) {
            error = png.path + ": " + spng_strerror(e) + "\n";
            return nullptr;
        }
    }
    if (d.interlaced) {
        return png.whole.data() + static_cast<size_t>(png.next_row) * d.row_bytes;
    }
    uint8_t *row = into != nullptr ? into : d.stored.data();
    const int result = spng_decode_row(d.ctx, row, d.row_bytes);
    if (result != 0 && result != SPNG_EOI) {
        error = png.path + ": " + spng_strerror(result) + "\n";
        return nullptr;
    }
    return row;
}

// After the last row: the chunks after the image, up to the end marker, checked.
bool read_to_end(PngReader &png, std::string &error) {
    png.ended = true;
    const int result = spng_decode_chunks(png.decoder->ctx);
    if (result != 0) {
        error = png.path + ": " + spng_strerror(result) + "\n";
        return false;
    }
    if (!ends_whole(*png.decoder)) {
        error = png.path + ": the PNG ends inside its end marker (IEND)\n";
        return false;
    }
    return true;
}

// The next row, decoded and made RGB in png.row.
bool next_row(PngReader &png, std::string &error) {
    const uint8_t *stored = next_stored_row(png, error);
    if (stored == nullptr) {
        return false;
    }
    convert_row(*png.decoder, stored, png.decoder->ihdr.width, png.row.data());
    ++png.next_row;
    png.handed = 0;
    return true;
}

}  // namespace

PngReader open_png(FILE *fp, const std::string &path) {
    PngReader png;
    png.file = fp;
    png.path = path;
    png.decoder.reset(new PngDecoder);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    PngDecoder &d = *png.decoder;
    d.ctx = spng_ctx_new(0);
    if (d.ctx == nullptr) {
        throw std::bad_alloc();
    }
    spng_set_crc_action(d.ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);  // a damaged chunk of any kind
    d.file = fp;
    spng_set_png_stream(d.ctx, read_stream, &d);
    if (const int e = spng_get_ihdr(d.ctx, &d.ihdr); e != 0) {
        fail_png(path, e);
    }
    if (d.ihdr.width > INT32_MAX || d.ihdr.height > INT32_MAX) {
        fail_png(path, SPNG_EWIDTH);
    }
    if (spng_get_plte(d.ctx, &d.plte) != 0) {
        d.plte.n_entries = 0;
    }
    d.has_trns = spng_get_trns(d.ctx, &d.trns) == 0;
    palette_table(d);
    size_t image_bytes = 0;
    if (const int e = spng_decoded_image_size(d.ctx, SPNG_FMT_RAW, &image_bytes); e != 0) {
        fail_png(path, e);
    }
    png.width = static_cast<int32_t>(d.ihdr.width);
    png.height = static_cast<int32_t>(d.ihdr.height);
    d.row_bytes = image_bytes / d.ihdr.height;
    allocate(png.row, static_cast<size_t>(d.ihdr.width) * 3, path, "image row");
    d.image_bytes = image_bytes;
    if (d.ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        d.interlaced = true;  // decoded whole at the first row: its rows come in seven passes
    } else {
        allocate(d.stored, d.row_bytes, path, "image row");
        if (const int e = spng_decode_image(d.ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE); e != 0) {
            fail_png(path, e);
        }
    }
    png.handed = png.row.size() / 3;  // no row decoded yet
    return png;
}

size_t read_png_pixels(PngReader &png, uint8_t *rgb, size_t count, std::string &error) {
    const auto width = static_cast<size_t>(png.width);
    size_t done = 0;
    while (done < count) {
        if (png.handed == width) {
            if (png.next_row == png.height || !next_row(png, error)) {
                break;
            }
        }
        const size_t n = std::min(count - done, width - png.handed);
        std::memcpy(rgb + done * 3, png.row.data() + png.handed * 3, n * 3);
        png.handed += n;
        done += n;
    }
    if (done == count && !png.ended && png.next_row == png.height && png.handed == width) {
        read_to_end(png, error);
    }
    return done;
}

size_t png_stored_row_bytes(const PngReader &png) { return png.decoder->row_bytes; }

int64_t read_png_stored_rows(PngReader &png, uint8_t *stored, int64_t rows, std::string &error) {
    const size_t row_bytes = png.decoder->row_bytes;
    int64_t done = 0;
    for (; done < rows && png.next_row < png.height; ++done) {
        uint8_t *into = stored + static_cast<size_t>(done) * row_bytes;
        const uint8_t *row = next_stored_row(png, error, into);
        if (row == nullptr) {
            return done;
        }
        if (row != into) {
            std::memcpy(into, row, row_bytes);
        }
        ++png.next_row;
    }
    png.handed = png.row.size() / 3;  // the RGB reader has no row left in hand
    if (done == rows && !png.ended && png.next_row == png.height) {
        read_to_end(png, error);
    }
    return done;
}

void png_stored_to_rgb(const PngReader &png, const uint8_t *stored, uint8_t *rgb) {
    convert_row(*png.decoder, stored, png.decoder->ihdr.width, rgb);
}

const uint8_t *png_palette(const PngReader &png) {
    return png.decoder->ihdr.color_type == kPalette ? &png.decoder->palette_rgb[0][0] : nullptr;
}

void png_stored_indices(const PngReader &png, const uint8_t *stored, uint8_t *indices) {
    const PngDecoder &d = *png.decoder;
    const int bits = d.ihdr.bit_depth;
    if (bits == 8) {
        std::memcpy(indices, stored, d.ihdr.width);
        return;
    }
    // 1, 2 or 4 bits: every index of a whole byte at once, the last byte's as far as the row goes
    const auto per_byte = static_cast<size_t>(8 / bits);
    const auto mask = static_cast<unsigned>((1U << bits) - 1U);
    const size_t width = d.ihdr.width;
    const size_t whole = width / per_byte;
    for (size_t b = 0; b < whole; ++b, indices += per_byte) {
        const unsigned byte = stored[b];
        for (size_t k = 0; k < per_byte; ++k) {
            indices[k] = static_cast<uint8_t>(byte >> (8U - static_cast<unsigned>(bits) * (k + 1)) & mask);
        }
    }
    for (size_t x = whole * per_byte; x < width; ++x) {
        *indices++ = static_cast<uint8_t>(sample_at(stored, x, bits));
    }
}

namespace {

// A PNG's rows as its decoder gives them, from the first; as stored for the workers to
// unpack, or made RGB here.
class PngImageReader final : public ImageReader, public StagedRows {
  public:
    PngImageReader(FILE *fp, const std::string &path) : png_(open_png(fp, path)) {}

    [[nodiscard]] ImageHeader header() const override { return {png_.width, png_.height}; }

    size_t read(uint8_t *rgb, size_t count, PixelFailure &failure) override {
        const size_t got = read_png_pixels(png_, rgb, count, error_);
        failure = why(got < count);
        return got;
    }

    void rewind() override {
        error_.clear();
        std::rewind(png_.file);
        png_ = open_png(png_.file, png_.path);
    }

    StagedRows *staged() override { return this; }

    [[nodiscard]] std::string failure_message(PixelFailure failure, int64_t x, int64_t y) const override {
        return failure == PixelFailure::kBroken ? error_ : unreadable_pixel_message("PNG", x, y);
    }

    [[nodiscard]] size_t row_bytes() const override { return png_stored_row_bytes(png_); }

    int64_t read_rows(uint8_t *decoded, int64_t rows, PixelFailure &failure) override {
        const int64_t got = read_png_stored_rows(png_, decoded, rows, error_);
        failure = why(got < rows);
        return got;
    }

    void to_rgb(const uint8_t *decoded, uint8_t *rgb) const override { png_stored_to_rgb(png_, decoded, rgb); }

    [[nodiscard]] const uint8_t *palette() const override { return png_palette(png_); }

    void to_indices(const uint8_t *decoded, uint8_t *indices) const override {
        png_stored_indices(png_, decoded, indices);
    }

  private:
    [[nodiscard]] PixelFailure why(bool short_read) const {
        return !error_.empty() ? PixelFailure::kBroken : short_read ? PixelFailure::kUnreadable : PixelFailure::kNone;
    }

    PngReader png_;
    std::string error_;  // why the picture could not be decoded: "path: reason"
};

bool is_png(const uint8_t *head, size_t size) {
    return size >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

std::unique_ptr<ImageReader> open_png_reader(FILE *fp, const std::string &path) {
    return std::make_unique<PngImageReader>(fp, path);
}

}  // namespace

ImageFormat png_format() { return {"PNG", is_png, open_png_reader}; }

int png_bit_depth(int depth) { return depth <= 1 ? 1 : depth <= 2 ? 2 : depth <= 4 ? 4 : 8; }

namespace {

constexpr size_t kBandBytes = size_t{256} * 1024;  // filtered rows a band holds: about this much
constexpr size_t kIdatBytes = size_t{64} * 1024;   // compressed bytes an IDAT chunk holds
// zlib's level for a band of a chart's indices. Long runs (a chart's flat colours) need the
// default level, 6: at 3 the file is half as large again. Rows that change colour at every
// other pixel or more (dithered pictures) compress as small at level 2, in half the time.
constexpr int kLevel = 6;
constexpr int kBusyLevel = 2;

int band_level(const std::vector<uint8_t> &band) {
    size_t changes = 0;
    for (size_t i = 1; i < band.size(); ++i) {
        changes += band[i] != band[i - 1] ? 1U : 0U;
    }
    return changes * 3 > band.size() ? kBusyLevel : kLevel;
}

// A chunk written to the output, made in `chunk` (kept for the next).
void write_chunk(Output &out, std::vector<uint8_t> &chunk, const char type[4], const uint8_t *data, size_t size) {
    chunk.clear();
    append_png_chunk(chunk, type, data, size);
    write_output(out, chunk.data(), chunk.size());
}

}  // namespace

struct PngEncoder {
    Output *out = nullptr;
    DeflateBands stream;
    std::vector<uint8_t> band;   // the filtered rows of the band being filled
    std::vector<uint8_t> idat;   // compressed bytes not yet in a chunk
    std::vector<uint8_t> chunk;  // the chunk being written
    int64_t rows = 0;            // rows written so far
    int64_t height = 0;
    size_t rows_per_band = 1;
};

void PngEncoderFree::operator()(PngEncoder *encoder) const {
    delete encoder;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

namespace {

void take_compressed(PngEncoder &e, const uint8_t *data, size_t size) {
    e.idat.insert(e.idat.end(), data, data + size);
    size_t at = 0;
    for (; e.idat.size() - at >= kIdatBytes; at += kIdatBytes) {
        write_chunk(*e.out, e.chunk, "IDAT", e.idat.data() + at, kIdatBytes);
    }
    e.idat.erase(e.idat.begin(), e.idat.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

PngWriter start_png(Output &out, int32_t width, int32_t height, int bit_depth, const std::vector<uint8_t> &palette,
                    int threads) {
    PngWriter png;
    png.bit_depth = bit_depth;
    png.row_bytes = (static_cast<size_t>(width) * static_cast<size_t>(bit_depth) + 7) / 8;
    png.encoder.reset(new PngEncoder);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    PngEncoder &e = *png.encoder;
    e.out = &out;
    e.height = height;
    // Bands of a fixed number of rows, whatever the threads: the same bytes for any number.
    e.rows_per_band = std::max<size_t>(1, kBandBytes / (png.row_bytes + 1));
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    write_output(out, kSignature, sizeof kSignature);
    std::vector<uint8_t> ihdr;
    append_be32(ihdr, static_cast<uint32_t>(width));
    append_be32(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(bit_depth), 3, 0, 0, 0});  // palette indices; methods 0
    write_chunk(out, e.chunk, "IHDR", ihdr.data(), ihdr.size());
    write_chunk(out, e.chunk, "PLTE", palette.data(), palette.size());
    start_deflate_bands(
        e.stream, kLevel, threads, [&e](const uint8_t *data, size_t size) { take_compressed(e, data, size); },
        band_level);
    return png;
}

void write_png_row(PngWriter &png, const uint8_t *packed) {
    PngEncoder &e = *png.encoder;
    if (e.band.empty()) {
        allocate(e.band, 0, "PNG band");
        e.band.reserve(e.rows_per_band * (png.row_bytes + 1));
    }
    e.band.push_back(0);  // filter type None: indices gain nothing from the filters
    e.band.insert(e.band.end(), packed, packed + png.row_bytes);
    ++e.rows;
    const bool last = e.rows == e.height;
    if (last || e.band.size() >= e.rows_per_band * (png.row_bytes + 1)) {
        add_deflate_band(e.stream, std::move(e.band), last);
        e.band = {};
    }
    if (last) {
        finish_deflate_bands(e.stream);
        write_chunk(*e.out, e.chunk, "IDAT", e.idat.data(), e.idat.size());
        write_chunk(*e.out, e.chunk, "IEND", nullptr, 0);
    }
}
