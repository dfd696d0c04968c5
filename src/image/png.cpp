#include "image/png.h"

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

struct PngEncoder {
    spng_ctx *ctx = nullptr;
    Output *out = nullptr;
    bool write_failed = false;
};

void PngEncoderFree::operator()(PngEncoder *encoder) const {
    spng_ctx_free(encoder->ctx);
    delete encoder;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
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

// The next row, decoded and made RGB in png.row.
bool next_row(PngReader &png, std::string &error) {
    PngDecoder &d = *png.decoder;
    const uint8_t *stored = nullptr;
    if (d.interlaced && png.next_row == 0) {
        try {
            png.whole.resize(d.image_bytes);
        } catch (const std::bad_alloc &) {
            error = "Cannot allocate " + std::to_string(d.image_bytes) + " bytes for interlaced image\n";
            return false;
        }
        if (const int e = spng_decode_image(d.ctx, png.whole.data(), d.image_bytes, SPNG_FMT_RAW, 0); e != 0) {
            error = png.path + ": " + spng_strerror(e) + "\n";
            return false;
        }
    }
    if (!d.interlaced) {
        const int result = spng_decode_row(d.ctx, d.stored.data(), d.row_bytes);
        if (result != 0 && result != SPNG_EOI) {
            error = png.path + ": " + spng_strerror(result) + "\n";
            return false;
        }
        stored = d.stored.data();
    } else {
        stored = png.whole.data() + static_cast<size_t>(png.next_row) * d.row_bytes;
    }
    convert_row(d, stored, d.ihdr.width, png.row.data());
    ++png.next_row;
    png.handed = 0;
    return true;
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

}  // namespace

bool is_png(FILE *fp) {
    unsigned char head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, fp);
    std::rewind(fp);
    return n == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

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
    allocate(png.row, static_cast<size_t>(d.ihdr.width) * 3, "image row");
    d.image_bytes = image_bytes;
    if (d.ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        d.interlaced = true;  // decoded whole at the first row: its rows come in seven passes
    } else {
        allocate(d.stored, d.row_bytes, "image row");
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

int png_bit_depth(int depth) { return depth <= 1 ? 1 : depth <= 2 ? 2 : depth <= 4 ? 4 : 8; }

namespace {

int write_stream(spng_ctx * /*ctx*/, void *user, void *src, size_t length) {
    auto *encoder = static_cast<PngEncoder *>(user);
    try {
        write_output(*encoder->out, src, length);
        return 0;
    } catch (const Failure &) {
        encoder->write_failed = true;  // reported once libspng returns
        return SPNG_IO_ERROR;
    }
}

[[noreturn]] void fail_encoding(const PngEncoder &encoder, int error) {
    if (encoder.write_failed) {
        output_failed(*encoder.out);
    }
    fail(encoder.out->label + ": " + spng_strerror(error) + "\n");
}

}  // namespace

PngWriter start_png(Output &out, int32_t width, int32_t height, int bit_depth, const std::vector<uint8_t> &palette) {
    PngWriter png;
    png.bit_depth = bit_depth;
    png.row_bytes = (static_cast<size_t>(width) * static_cast<size_t>(bit_depth) + 7) / 8;
    png.encoder.reset(new PngEncoder);  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr
    PngEncoder &e = *png.encoder;
    e.out = &out;
    e.ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (e.ctx == nullptr) {
        throw std::bad_alloc();
    }
    spng_set_png_stream(e.ctx, write_stream, &e);
    // Indices gain nothing from filters; the default compression level.
    spng_set_option(e.ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = static_cast<uint8_t>(bit_depth);
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(palette.size() / 3);
    for (size_t i = 0; i < plte.n_entries; ++i) {
        plte.entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
    }
    if (int r = spng_set_ihdr(e.ctx, &ihdr);
        r != 0 || (r = spng_set_plte(e.ctx, &plte)) != 0 ||
        (r = spng_encode_image(e.ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) != 0) {
        fail_encoding(e, r);
    }
    return png;
}

void write_png_row(PngWriter &png, const uint8_t *packed) {
    PngEncoder &e = *png.encoder;
    const int r = spng_encode_row(e.ctx, packed, png.row_bytes);
    if (r != 0 && r != SPNG_EOI) {
        fail_encoding(e, r);
    }
}
