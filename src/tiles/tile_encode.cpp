/*
 * Turns a square of RGBA pixels into the bytes of a PNG, WebP or JPEG tile, and reads the
 * command-line options that choose among them. Options are taken into a TileEncoding first; a
 * TileEncoder then carries that choice to encode_tile, which hands the pixels to one encoder by
 * format. PNG works with the compressor kept in the TileEncoder from tile to tile, so threads must
 * not share one. WebP and JPEG set up their library's state afresh for each tile and keep nothing
 * between calls. An encoder that fails throws or calls fail; it does not return a partial tile.
 */
#include "tiles/tile_encode.h"

#include "common/cli.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <jpeglib.h>
#include <webp/encode.h>

namespace {

std::string lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Lossless, at fixed settings: method 2 and effort 50 make a chart's tiles within 0.3 % of
// libwebp's defaults (4 and 75) in three quarters of the time; thread_level 0 keeps it on
// the calling thread; no metadata chunks are written.
std::vector<uint8_t> encode_webp(const uint8_t *rgba, uint32_t size) {
    WebPConfig config;
    if (WebPConfigInit(&config) == 0) {
        fail("WebP: the library is not the version this program was built with\n");
    }
    config.lossless = 1;
    config.method = 2;
    config.quality = 50.0F;
    config.thread_level = 0;
    config.exact = 0;  // the colour under a wholly transparent pixel is free
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Set before the import, which would otherwise convert the pixels to subsampled YUV and lose
    // colour ahead of the lossless encoder.
    picture.use_argb = 1;
    picture.width = static_cast<int>(size);
    picture.height = static_cast<int>(size);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // The stride is in bytes, 1024 for a 256 tile. A failed import skips the encode.
    const bool ok =
        WebPPictureImportRGBA(&picture, rgba, static_cast<int>(size) * 4) != 0 && WebPEncode(&config, &picture) != 0;
    const WebPEncodingError error = picture.error_code;
    // The picture and the writer are C structs with no destructors, so both are released by hand
    // before either throw below.
    WebPPictureFree(&picture);
    // Copied before the clear frees the writer's memory. If nothing was written the range is
    // empty.
    std::vector<uint8_t> out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok) {
        // Running out of memory is kept apart from a tile libwebp cannot encode: it surfaces as
        // std::bad_alloc, like a failed allocation elsewhere in C++.
        if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        fail("WebP: a tile could not be encoded (libwebp error " + std::to_string(static_cast<int>(error)) + ")\n");
    }
    return out;
}

// libjpeg reports an error by calling error_exit, which must not return: it jumps back to
// the call that was made, whose frame holds nothing that needs destroying.
struct JpegCompress {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    unsigned char *data = nullptr;
    unsigned long size = 0;  // NOLINT(google-runtime-int): libjpeg's type
    JpegCompress() {
        info.err = jpeg_std_error(&errors);
        // The lambda captures nothing, as libjpeg takes a plain function pointer; client_data is
        // its way back to this object and its jump buffer. That stored address is also why the
        // struct cannot be copied.
        errors.error_exit = [](j_common_ptr failed) {
            std::longjmp(static_cast<JpegCompress *>(failed->client_data)->jump, 1);
        };
        info.client_data = this;
        jpeg_create_compress(&info);
    }
    JpegCompress(const JpegCompress &) = delete;
    JpegCompress &operator=(const JpegCompress &) = delete;
    ~JpegCompress() {
        // Runs after a finished tile and after a failed one alike. `data` may still be null then,
        // which free accepts.
        jpeg_destroy_compress(&info);
        std::free(data);  // NOLINT(cppcoreguidelines-no-malloc): libjpeg's memory destination allocates it
    }
};

// Baseline, 4:2:0, the accurate integer DCT (the same on every host), Huffman tables made
// for the tile; the JFIF header and no other marker. `row` holds one row of RGB.
bool compress_jpeg(JpegCompress &c, const uint8_t *rgba, uint32_t size, int quality, uint8_t *row) {
    // Reads 0 when first passed and 1 when error_exit jumps back. The jump runs no destructors, so
    // the row buffer belongs to the caller and is passed in; a std::vector made in this function
    // would break that.
    if (setjmp(c.jump) != 0) {
        return false;
    }
    jpeg_mem_dest(&c.info, &c.data, &c.size);
    c.info.image_width = size;
    c.info.image_height = size;
    c.info.input_components = 3;
    c.info.in_color_space = JCS_RGB;
    // Needs in_color_space already set, and resets the other parameters, so the quality, DCT and
    // Huffman choices have to follow it.
    jpeg_set_defaults(&c.info);
    jpeg_set_quality(&c.info, quality, TRUE);
    c.info.dct_method = JDCT_ISLOW;
    c.info.optimize_coding = TRUE;
    jpeg_start_compress(&c.info, TRUE);
    for (uint32_t y = 0; y < size; ++y) {
        const uint8_t *p = rgba + static_cast<size_t>(y) * size * 4;
        for (uint32_t x = 0; x < size; ++x, p += 4) {
            for (size_t k = 0; k < 3; ++k) {  // over white by alpha, rounded
                // Alpha 255 keeps the colour and alpha 0 gives 255. Black at alpha 128 gives (0 +
                // 255 * 127 + 127) / 255 = 127. The 127 added before dividing rounds to nearest.
                row[size_t{x} * 3 + k] = static_cast<uint8_t>((p[k] * p[3] + 255U * (255U - p[3]) + 127U) / 255U);
            }
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&c.info, rows, 1);
    }
    // Optimised Huffman tables need the whole image first, so `data` and `size` hold the finished
    // tile only after this call.
    jpeg_finish_compress(&c.info);
    return true;
}

std::vector<uint8_t> encode_jpeg(const uint8_t *rgba, uint32_t size, int quality) {
    JpegCompress c;
    std::vector<uint8_t> row(static_cast<size_t>(size) * 3);
    if (!compress_jpeg(c, rgba, size, quality, row.data())) {
        // The message is built from the error state inside `c`, so it must be formatted while `c`
        // is alive.
        char text[JMSG_LENGTH_MAX];
        (*c.errors.format_message)(reinterpret_cast<j_common_ptr>(&c.info), text);
        fail(std::string("JPEG: a tile could not be encoded: ") + text + "\n");
    }
    // Copies the bytes out before the destructor of `c` frees them.
    return {c.data, c.data + c.size};
}

}  // namespace

// `format` is written only on a match, so a refused name leaves the earlier choice standing.
bool tile_format_named(const std::string &name, TileFormat &format) {
    const std::string n = lower(name);
    if (n == "png") {
        format = TileFormat::kPng;
    } else if (n == "webp") {
        format = TileFormat::kWebp;
    } else if (n == "jpeg" || n == "jpg") {
        format = TileFormat::kJpeg;
    } else {
        return false;
    }
    return true;
}

std::optional<std::string> take_encoding_option(const std::string &option, const std::string &value,
                                                TileEncoding &encoding) {
    // The test does the work too: tile_format_named stores the format as it checks the name.
    if (option == "--format" && !tile_format_named(value, encoding.format)) {
        return "--format takes png, webp or jpeg, not \"" + value + "\"";
    }
    if (option == "--quality") {
        // At most three digits keeps atoi in range. "85" gives 85 and "007" gives 7; an empty
        // value, "+5" and "1000" become 0 and are refused below. The 0 is stored before the
        // refusal, so `encoding` is not to be used after one.
        const bool digits = !value.empty() && value.size() <= 3 && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        encoding.quality = digits ? std::atoi(value.c_str()) : 0;
        if (encoding.quality < 1 || encoding.quality > 100) {
            return "--quality takes 1 to 100, not \"" + value + "\"";
        }
    }
    if (option == "--tile-size") {
        // Compared as text, so "0256" is refused and atoi sees only the two spellings allowed.
        if (value != "256" && value != "512") {
            return "--tile-size takes 256 or 512, not \"" + value + "\"";
        }
        encoding.size = std::atoi(value.c_str());
    }
    return std::nullopt;
}

const char *tile_format_extension(TileFormat format) {
    // With no default case, a compiler can warn when a new format is not handled here; PNG leaves
    // the switch for the return below it.
    switch (format) {
        case TileFormat::kWebp:
            return "webp";
        case TileFormat::kJpeg:
            return "jpg";
        case TileFormat::kPng:
            break;
    }
    return "png";
}

uint8_t pmtiles_tile_type(TileFormat format) {
    switch (format) {
        case TileFormat::kWebp:
            return 4;
        case TileFormat::kJpeg:
            return 3;
        case TileFormat::kPng:
            break;
    }
    return 2;
}

// `rgba` must hold size * size * 4 bytes, 262144 for a 256 tile. The edge comes from `size`, not
// from encoder.encoding.size, and quality matters to JPEG alone.
std::vector<uint8_t> encode_tile(TileEncoder &encoder, const uint8_t *rgba, uint32_t size) {
    switch (encoder.encoding.format) {
        case TileFormat::kWebp:
            return encode_webp(rgba, size);
        case TileFormat::kJpeg:
            return encode_jpeg(rgba, size, encoder.encoding.quality);
        case TileFormat::kPng:
            break;
    }
    return encode_rgba_png(encoder.png.get(), rgba, size, size);
}
