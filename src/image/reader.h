// The picture readers' interface: one reader a format (ppm.cpp, png.cpp, jpeg.cpp, tiff.cpp,
// made.cpp for pictures made in memory), each listed once in formats.cpp. A format is known
// by its first bytes (`is_a`); opening reads its header; the reader then gives the pixels in
// raster order (rows from the top, each from the left, three bytes red, green, blue), from
// the first again after a rewind, and, where the format can, at their places on several
// threads at once. It says what its file tells of where the picture lies, for geo/ to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Why a read gave fewer pixels than were asked for.
enum class PixelFailure {
    kNone,
    kUnreadable,    // the raster ends early
    kAboveMaximum,  // a sample above the header's maximum (a PPM's)
    kBroken,        // a picture that cannot be decoded; the reader's message says why
};

// What a picture's file carries that says where it lies, for geo/ to read.
enum class PlaceFacts {
    kNone,      // nothing: a world file beside it may say
    kTiffTags,  // a TIFF's tags, a GeoTIFF's keys among them when it is one (image/tiff.h)
    kPdfPage,   // a PDF page's viewports or LGIDict (image/pdf.h)
};

// A PDF's pages, whose facts and parts image/pdf.h reads: pdf.cpp's.
struct PdfPages;

struct ImageHeader {
    int32_t width = 0;
    int32_t height = 0;
};

// Rows that must be decoded in order but can be made RGB apart, on several threads at once:
// a PNG's, whose inflating goes in order and whose unpacking need not.
class StagedRows {
  public:
    StagedRows() = default;
    StagedRows(const StagedRows &) = delete;
    StagedRows &operator=(const StagedRows &) = delete;
    virtual ~StagedRows() = default;
    // The bytes of one row as decoded.
    [[nodiscard]] virtual size_t row_bytes() const = 0;
    // Decodes the next `rows` rows into `decoded`; returns how many came whole, fewer with the
    // reason in `failure`. Moves the reader as read() would.
    virtual int64_t read_rows(uint8_t *decoded, int64_t rows, PixelFailure &failure) = 0;
    // One decoded row made RGB.
    virtual void to_rgb(const uint8_t *decoded, uint8_t *rgb) const = 0;
    // For a picture of palette indices, each index's RGB as rows of three (256 of them);
    // null for another. Its decoded rows are then to_indices' bytes, one index a pixel.
    [[nodiscard]] virtual const uint8_t *palette() const { return nullptr; }
    virtual void to_indices(const uint8_t * /*decoded*/, uint8_t * /*indices*/) const {}
};

class ImageReader {
  public:
    ImageReader() = default;
    ImageReader(const ImageReader &) = delete;
    ImageReader &operator=(const ImageReader &) = delete;
    virtual ~ImageReader() = default;

    [[nodiscard]] virtual ImageHeader header() const = 0;
    // Reads the next `count` pixels into `rgb`. Returns how many came whole and good; fewer
    // than `count` with the reason in `failure`.
    virtual size_t read(uint8_t *rgb, size_t count, PixelFailure &failure) = 0;
    // Back to the first pixel.
    virtual void rewind() = 0;
    // Whether read_at can be used.
    [[nodiscard]] virtual bool has_places() const { return false; }
    // Reads `count` pixels from pixel `first` on (in raster order) without moving the reader,
    // as read() would from there. Safe on several threads at once.
    virtual size_t read_at(int64_t /*first*/, uint8_t * /*rgb*/, size_t /*count*/, PixelFailure &failure) const {
        failure = PixelFailure::kUnreadable;
        return 0;
    }
    // The rows that read_at reads best together, from a multiple of it (a TIFF's strip, decoded
    // whole): a caller reading at places in blocks of as many rows decodes each once.
    [[nodiscard]] virtual int64_t rows_together() const { return 1; }
    // The rows in two steps, or null when the reader makes them RGB itself.
    virtual StagedRows *staged() { return nullptr; }
    // The message for a pixel that could not be read, at column x and row y.
    [[nodiscard]] virtual std::string failure_message(PixelFailure failure, int64_t x, int64_t y) const = 0;
    [[nodiscard]] virtual PlaceFacts place_facts() const { return PlaceFacts::kNone; }
    // The document's pages, for a PDF; null for another picture.
    [[nodiscard]] virtual const PdfPages *pdf_pages() const { return nullptr; }
};

// "Can't read pixel (x,y) from KIND file": the message of a raster that ends early.
std::string unreadable_pixel_message(const char *kind, int64_t x, int64_t y);

// A format: its name, how it is known and how it is opened.
struct ImageFormat {
    const char *kind;  // "PNG", "JPEG", ...: for messages
    // Whether the file's first bytes (up to 16 of them; fewer in a shorter file) are this
    // format's.
    bool (*is_a)(const uint8_t *head, size_t size);
    // Reads the header of the file (`fp` at its start, left to the reader, which does not
    // own it). A picture that cannot be opened or whose header cannot be used is a Failure
    // "path: reason".
    std::unique_ptr<ImageReader> (*open)(FILE *fp, const std::string &path);
};

// The formats in the order they are tried; the last, the PPM, takes what the others do not
// (its header then says what the file lacks).
const ImageFormat &format_of(const uint8_t *head, size_t size);
