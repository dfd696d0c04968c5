/*
 * Turns a chart's decoded rows into one image and picks the path for it: PPM, palette PNG, a TIFF
 * of the chart's own pixels, or the chart redrawn on a Mercator grid. Each path first plans its
 * row buffers with plan_or_fail, then opens the output, feeds it from the dump_rows callback and
 * ends with finish_output. The TIFF and warped paths share ImageSink, which hides the output's
 * format behind one function that takes a row of palette indices. The warped path alone holds the
 * whole chart in memory before it draws; the others write rows as they arrive.
 */
#include "convert/dump_image.h"

#include "common/cli.h"
#include "common/workers.h"
#include "image/png.h"
#include "image/tiff_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The rows' buffers, taken before the output is created: without their memory the chart is
// named and nothing is written.
DumpPlan plan_or_fail(BSBImage &image, const RowFormat &format, int threads, const char *chart) {
    try {
        // Both exceptions mean that the buffers do not fit: bad_alloc from the allocator,
        // length_error from a container asked for more than its maximum size. Their empty handlers
        // drop through to the one message below, while any other exception passes on to the
        // caller. The call to fail has to leave the function, since there is no plan to return
        // after it.
        return plan_dump(image, format, threads);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    fail(std::string(chart) + ": cannot allocate " + std::to_string(dump_plan_bytes(image, format, threads)) +
         " bytes for the chart's rows\n");
}

// Where the image's rows go, one row of `width` bytes at a time, and what ends it.
using RowSink = std::function<void(const uint8_t *row)>;

void dump_ppm(BSBImage &image, const char *chart, const Colours &colours, int threads, const char *path,
              const WarningSink &warn) {
    const RowFormat format = rgb_format(colours, image.width);
    DumpPlan plan = plan_or_fail(image, format, threads, chart);
    Output ppm = open_output(path);
    char header[64];
    const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image.width, image.height);
    write_output(ppm, header, static_cast<size_t>(header_len));
    // The callback gets a block of consecutive rows packed end to end, so one write of rows x
    // bytes_per_row covers it. The header is already out by then, as the pixels must follow it
    // directly.
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            write_output(ppm, bytes, static_cast<size_t>(rows) * format.bytes_per_row);
        },
        warn);
    finish_output(ppm);
}

// A palette PNG: index i holds the palette's entry i + 1, the last index black for pixels
// that no row record sets, so that every pixel has its entry.
void dump_png(BSBImage &image, const char *chart, const Colours &colours, int threads, const char *path,
              const WarningSink &warn) {
    // Checked before the output is opened, so a chart with no pixels is turned down without
    // creating it.
    if (image.width == 0 || image.height == 0) {
        fail(std::string(path) + ": a PNG cannot hold a chart of " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " pixels\n");
    }
    // A depth of 0 is raised to 1 both here and for the entry count, so that the bit depth and the
    // palette agree on at least two entries.
    const int bits = png_bit_depth(std::max<int>(image.depth, 1));
    const size_t entries = size_t{1} << std::max<int>(image.depth, 1);
    std::vector<uint8_t> palette(entries * 3, 0);
    // Stops one short of the end, and the last entry keeps the zeros it was built with. With a
    // depth of 4 there are 16 entries: 0 to 14 are copied from the chart's colours and 15 stays
    // black.
    for (size_t i = 0; i + 1 < entries; ++i) {
        std::memcpy(&palette[3 * i], &colours.rgb[i], 3);
    }
    const RowFormat format = packed_format(image.width, bits);
    DumpPlan plan = plan_or_fail(image, format, threads, chart);
    Output out = open_output(path);
    PngWriter png = start_png(out, image.width, image.height, bits, palette, threads);
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            // The PNG writer takes a single row at a time, so the block is walked in steps of
            // bytes_per_row, which counts packed bytes and not pixels.
            for (int64_t r = 0; r < rows; ++r) {
                write_png_row(png, bytes + static_cast<size_t>(r) * format.bytes_per_row);
            }
        },
        warn);
    finish_output(out);
}

// The palette of an image in nodata_format: 0 white (outside the chart), v + 1 the chart's
// index v, 255 black (pixels no row record sets).
std::vector<uint8_t> nodata_palette(const Colours &colours) {
    std::vector<uint8_t> palette(size_t{256} * 3, 0);
    palette[0] = palette[1] = palette[2] = 255;
    // Fills entries 1 to 254 from colours 0 to 253. Entry 0 was set to white above and 255 keeps
    // its zeros, so neither reserved index is overwritten.
    for (size_t i = 0; i + 2 < 256; ++i) {
        std::memcpy(&palette[3 * (i + 1)], &colours.rgb[i], 3);
    }
    return palette;
}

// A writer of `width` x `height` rows in nodata_format, in the output's format.
struct ImageSink {
    // Declared first and so destroyed last, after the writers that were started on it.
    Output out;
    RowSink row;
    std::unique_ptr<PngWriter> png;
    std::unique_ptr<TiffWriter> tiff;
    std::vector<uint8_t> rgb;
};

// Opens the output and sets sink.row to match the format. The functions stored there hold a
// reference to the sink itself, so it must stay at the same address and outlive its last row: fill
// it in place, and neither move nor copy it afterwards.
void open_sink(ImageSink &sink, DumpFormat format, const char *path, int32_t width, int32_t height,
               const Colours &colours, TiffExtraTags tags, int threads) {
    const std::vector<uint8_t> palette = nodata_palette(colours);
    sink.out = open_output(path);
    if (format == DumpFormat::kTiff) {
        sink.tiff =
            std::make_unique<TiffWriter>(start_tiff(sink.out, width, height, palette, std::move(tags), threads));
        sink.row = [&sink](const uint8_t *row) { write_tiff_row(*sink.tiff, row); };
    } else if (format == DumpFormat::kPng) {
        if (width == 0 || height == 0) {
            fail(std::string(path) + ": a PNG cannot hold an image of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels\n");
        }
        sink.png = std::make_unique<PngWriter>(start_png(sink.out, width, height, 8, palette, threads));
        sink.row = [&sink](const uint8_t *row) { write_png_row(*sink.png, row); };
    } else {
        char header[64];
        const int header_len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
        write_output(sink.out, header, static_cast<size_t>(header_len));
        sink.rgb.resize(static_cast<size_t>(width) * 3);
        // The palette is captured by value because the local one is gone when open_sink returns.
        // The rgb buffer lives in the sink and is reused for each row, which saves an allocation a
        // row.
        sink.row = [&sink, palette, width](const uint8_t *row) {
            for (int32_t x = 0; x < width; ++x) {
                // Each index becomes three bytes: index 0 reads palette bytes 0 to 2 and gives
                // white, index 5 reads bytes 15 to 17, the chart's colour 4.
                std::memcpy(&sink.rgb[3 * static_cast<size_t>(x)], &palette[3 * size_t{row[x]}], 3);
            }
            write_output(sink.out, sink.rgb.data(), sink.rgb.size());
        };
    }
}

// The chart's own pixels, in nodata_format, as a GeoTIFF: those outside its border 0.
void dump_tiff(BSBImage &image, const char *chart, const ChartPlace &place, const Colours &colours, TiffExtraTags tags,
               int threads, const char *path, const WarningSink &warn) {
    const RowFormat format = nodata_format(image.width);
    DumpPlan plan = plan_or_fail(image, format, threads, chart);
    const std::vector<double> border = border_pixels(place);
    ImageSink sink;
    open_sink(sink, DumpFormat::kTiff, path, image.width, image.height, colours, std::move(tags), threads);
    // A scratch row, since the decoded bytes are const and clear_outside writes in place.
    std::vector<uint8_t> row(format.bytes_per_row);
    // Counts rows across all calls of the callback, not within one block, because clear_outside
    // needs the row's place in the whole image. The rows therefore have to arrive from top to
    // bottom.
    int32_t y = 0;
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            for (int64_t r = 0; r < rows; ++r, ++y) {
                std::memcpy(row.data(), bytes + static_cast<size_t>(r) * format.bytes_per_row, row.size());
                clear_outside(border, y, row.data(), image.width);
                sink.row(row.data());
            }
        },
        warn);
    finish_output(sink.out);
}

// The chart drawn onto the EPSG:3395 grid, in the output's format.
void dump_warped(BSBImage &image, const char *chart, const ChartPlace &place, const MercatorGrid &grid,
                 const Colours &colours, DumpFormat format, int threads, const char *path, const WarningSink &warn) {
    const RowFormat chart_format = nodata_format(image.width);
    DumpPlan plan = plan_or_fail(image, chart_format, threads, chart);
    std::vector<uint8_t> pixels;
    // The whole chart is kept, one byte a pixel, because a row of the grid may draw on pixels from
    // many rows of the chart. It is taken before the output is opened, like the row buffers.
    allocate(pixels, static_cast<size_t>(image.width) * static_cast<size_t>(image.height), chart, "the chart's pixels");
    // The append position in bytes; it carries over from one block to the next.
    size_t filled = 0;
    dump_rows(
        image, plan,
        [&](const uint8_t *bytes, int64_t rows) {
            const size_t n = static_cast<size_t>(rows) * chart_format.bytes_per_row;
            std::memcpy(pixels.data() + filled, bytes, n);
            filled += n;
        },
        warn);
    ImageSink sink;
    // Only a TIFF takes the tags; the other formats get an empty set. They describe the grid's
    // affine and not the chart's own fit, since the grid's pixels are what is written.
    const TiffExtraTags tags = format == DumpFormat::kTiff ? geotiff_tags(grid_affine(grid)) : TiffExtraTags{};
    open_sink(sink, format, path, grid.width, grid.height, colours, tags, threads);
    draw_on_grid(place, grid, pixels, threads, sink.row);
    finish_output(sink.out);
}

}  // namespace

// The warped case is tested first because it serves every format. The plain PNG and PPM paths are
// given no place or fit: plan_dump_layout may have returned early for them with the chart
// unplaced, so those fields must not be relied on there.
void write_dump_image(BSBImage &image, const char *chart, const DumpRequest &request, const DumpLayout &layout,
                      DumpFormat format, const Colours &colours, const char *output, const WarningSink &warn) {
    const int threads = thread_count(request.threads);
    if (layout.warped) {
        dump_warped(image, chart, layout.place, layout.grid, colours, format, threads, output, warn);
    } else if (format == DumpFormat::kTiff) {
        // Without gcps the fit is known to be affine here, as plan_dump_layout marks any other
        // TIFF as warped. With gcps the fit may stray, and tie points are written in its place.
        TiffExtraTags tags = request.gcps ? geotiff_point_tags(chart_ref_points(image)) : geotiff_tags(layout.fit);
        dump_tiff(image, chart, layout.place, colours, std::move(tags), threads, output, warn);
    } else if (format == DumpFormat::kPng) {
        dump_png(image, chart, colours, threads, output, warn);
    } else {
        dump_ppm(image, chart, colours, threads, output, warn);
    }
}
