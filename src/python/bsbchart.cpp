// bsbchart: BSB charts from Python as numpy arrays. A thin shell over the parts the programs
// use: the chart library, chartdump's decoding of rows, chartpack's conversion, chartinfo's
// georeference; every rule lives there.
#include "bsb.h"
#include "bsb/header_scan.h"
#include "bsb/header_text.h"
#include "bsb/palettes.h"
#include "common/cli.h"
#include "common/workers.h"
#include "convert/chart_pack.h"
#include "convert/dump.h"
#include "convert/pack_request.h"
#include "header/bounds.h"
#include "image/source.h"
#include "platform/platform.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The library reports on standard error: what it writes while `job` runs, as a string.
template <class Job>
std::string captured_stderr(Job job) {
    // The capture file is made before anything is diverted. When it can't be made, or the
    // diversion fails, the job still runs: its reports then go to the real standard error and the
    // caller gets an empty string.
    const File capture(bsb_platform::temporary_file());
    const int saved = capture ? bsb_platform::divert_standard_error(capture.get()) : -1;
    if (saved < 0) {
        job();
        return "";
    }
    // A job that throws must not leave standard error pointing at the capture file, which closes
    // as this function unwinds. So the old descriptor is put back first and the same exception
    // goes on.
    try {
        job();
    } catch (...) {
        bsb_platform::restore_standard_error(saved);
        throw;
    }
    bsb_platform::restore_standard_error(saved);
    std::string text;
    // Reading starts only after standard error is back in its place, and from the beginning of
    // what the job wrote.
    std::rewind(capture.get());
    char block[1024];
    for (size_t n = 0; (n = std::fread(block, 1, sizeof block, capture.get())) > 0;) {
        text.append(block, n);
    }
    return text;
}

// Takes off every trailing '\n' and '\r', so "text\r\n" and "text\n\n" both become "text"; line
// ends inside the text stay. A text of nothing but line ends becomes empty.
std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Turns a Failure into the Python exception a caller expects: OSError when `system` is set,
// ValueError otherwise. It touches the interpreter, so the GIL must be held.
[[noreturn]] void raise(const Failure &failure) {
    const std::string message = without_line_end(failure.message);
    if (failure.system) {
        // error_already_set takes over the error that is pending when it is constructed, so
        // PyErr_SetString has to run first; the comma operator fixes that order.
        throw py::error_already_set((PyErr_SetString(PyExc_OSError, message.c_str()), py::error_already_set()));
    }
    throw py::value_error(message);
}

// A buffer of `count` bytes, or MemoryError naming what it was for.
std::vector<uint8_t> buffer_of(size_t count, const char *what) {
    std::vector<uint8_t> buffer;
    try {
        allocate(buffer, count, what);
    } catch (const Failure &f) {
        // The Failure is not passed to raise here, because that would make it an OSError or a
        // ValueError; running out of memory has an exception type of its own in Python.
        const std::string message = without_line_end(f.message);
        throw py::error_already_set((PyErr_SetString(PyExc_MemoryError, message.c_str()), py::error_already_set()));
    }
    return buffer;
}

// Gives the text back as UTF-8. Latin-1 has a character for each byte value, so no header byte is
// refused: byte E9 becomes the two bytes C3 A9. Without this step pybind11, which decodes a
// std::string as UTF-8, would throw on such a byte.
std::string latin1(const std::string &bytes) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr));
}

// Owns one open BSBImage for as long as the Python object lives. It can't be copied, because two
// owners would both close the same image.
struct Chart {
    std::string path;
    BSBImage image{};
    // Set once open_chart has succeeded; until then the destructor leaves `image` alone, and
    // read_chart does the closing on its failure path.
    bool open = false;
    // Empty optional and empty vector differ: the first means no full decoding has happened yet,
    // the second that one has and it warned of nothing.
    std::optional<std::vector<std::string>> warnings;  // once every row has been decoded
    std::string open_warnings;                         // what the header's reading warned of

    Chart() = default;
    Chart(const Chart &) = delete;
    Chart &operator=(const Chart &) = delete;
    ~Chart() {
        if (open) {
            bsb_close(&image);
        }
    }
};

// Tells two kinds of failure apart: a file that can't be opened is an OSError with the system's
// reason, a file that opens but isn't a chart is a ValueError with the library's report. The
// returned unique_ptr hands the chart to Python, which then owns it.
std::unique_ptr<Chart> read_chart(const std::string &path) {
    auto chart = std::make_unique<Chart>();
    chart->path = path;
    // The probe stream serves only to learn errno for a missing or unreadable file; it is closed
    // again before the chart is opened in earnest.
    if (FILE *probe = bsb_platform::open_file(path.c_str(), "rb"); probe == nullptr) {
        raise(Failure{path + ": " + std::strerror(errno), true});
    } else {
        std::fclose(probe);
    }
    bool opened = false;
    const std::string report = captured_stderr([&] { opened = open_chart(path.c_str(), chart->image); });
    if (!opened) {
        // A failed opening can leave the stream open. As `open` is still false here, the
        // destructor would not close it.
        if (chart->image.pFile != nullptr) {
            bsb_close(&chart->image);
        }
        throw py::value_error(without_line_end(report.empty() ? path + ": not a BSB chart" : report));
    }
    chart->open = true;
    // On success the report holds warnings, not errors. They are kept, since decode_all puts them
    // at the head of the chart's warning list.
    chart->open_warnings = report;
    return chart;
}

// Every row of the chart as chartdump decodes it, in the given format, into `out`.
void decode_all(Chart &c, const RowFormat &format, uint8_t *out) {
    // `out` must have room for the image's height times format.bytes_per_row. The result is
    // twofold: the pixels in `out`, and c.warnings replaced by a list in this order: the header's
    // warnings, those dump_rows hands to its callback, and those captured from standard error.
    DumpPlan plan = plan_dump(c.image, format, thread_count(0));
    std::vector<std::string> warnings;
    // Cuts the text into lines without their '\n'. With "a\nb\n" the first pass takes "a" and sets
    // `at` to 2, the second takes "b", and the third finds no line end and stops.
    for (size_t at = 0, n = 0; (n = c.open_warnings.find('\n', at)) != std::string::npos; at = n + 1) {
        warnings.push_back(c.open_warnings.substr(at, n - at));
    }
    // Counts the rows stored so far. dump_rows may hand over several rows at a time, so the place
    // of the next block follows from this count: after blocks of 64 and 64 rows the third starts
    // at row 128. It relies on the blocks coming in row order.
    size_t row = 0;
    const std::string row_warnings = captured_stderr([&] {  // the streamed path's reader writes its own
        dump_rows(
            c.image, plan,
            [&](const uint8_t *bytes, int64_t rows) {
                std::memcpy(out + row * format.bytes_per_row, bytes, static_cast<size_t>(rows) * format.bytes_per_row);
                row += static_cast<size_t>(rows);
            },
            [&](const char *line) { warnings.push_back(without_line_end(line)); });
    });
    for (size_t at = 0, n = 0; (n = row_warnings.find('\n', at)) != std::string::npos; at = n + 1) {
        warnings.push_back(row_warnings.substr(at, n - at));
    }
    // Assigned last, so that a decoding that throws leaves the earlier state, and the `warnings`
    // property will decode again when asked.
    c.warnings = warnings;
}

// A row format that passes the decoded indices through unchanged, one byte a pixel. The lambda
// holds `width` by value because it outlives this call.
RowFormat index_format(int32_t width) {
    RowFormat format;
    format.bytes_per_row = static_cast<size_t>(width);
    format.transform = [width](const uint8_t *indices, uint8_t *out) {
        std::memcpy(out, indices, static_cast<size_t>(width));
    };
    return format;
}

// A fresh numpy array of this shape is contiguous in row order, with row y at y * width, which is
// the layout decode_all writes; so the rows go straight into it without a buffer between.
py::array_t<uint8_t> indices(Chart &c) {
    py::array_t<uint8_t> a({static_cast<py::ssize_t>(c.image.height), static_cast<py::ssize_t>(c.image.width)});
    decode_all(c, index_format(c.image.width), a.mutable_data());
    return a;
}

// The tag is matched without regard to case, so "day" and "DAY" ask for the same palette. A
// Failure from the palette's lookup becomes a Python exception through raise.
py::array_t<uint8_t> rgb(Chart &c, const std::string &tag) {
    std::string upper = tag;
    for (char &ch : upper) {
        // std::toupper is undefined for negative values other than EOF, which a plain char above
        // 127 may be; hence the cast to unsigned char.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    Colours colours{};
    try {
        colours = palette_colours(c.image, c.path.c_str(), upper);
    } catch (const Failure &f) {
        raise(f);
    }
    const RowFormat format = rgb_format(colours, c.image.width);
    // Decoding goes through a buffer rather than into the array because the format asks for
    // `spare` bytes beyond the last pixel, and an array of exactly height x width x 3 has none.
    // The copy below leaves them out.
    std::vector<uint8_t> rows =
        buffer_of(format.bytes_per_row * static_cast<size_t>(c.image.height) + format.spare, "the chart's pixels");
    decode_all(c, format, rows.data());
    py::array_t<uint8_t> a(
        {static_cast<py::ssize_t>(c.image.height), static_cast<py::ssize_t>(c.image.width), py::ssize_t{3}});
    std::memcpy(a.mutable_data(), rows.data(), format.bytes_per_row * static_cast<size_t>(c.image.height));
    return a;
}

// Rows [start, stop) as .indices has them: from the nearest whole row before them on, since
// a damaged row takes the rest of its pixels from the row before it.
py::array_t<uint8_t> rows(Chart &c, int64_t start, int64_t stop) {
    const int64_t height = c.image.height;
    // Out-of-range rows are cut off, not refused, and negative numbers don't count from the end.
    // On a chart 100 rows high, (90, 200) gives rows 90 to 99, (-5, 3) gives rows 0 to 2, and (50,
    // 20) gives an array of no rows. `start` has to be clamped first, as it is the lower limit for
    // `stop`.
    start = std::clamp<int64_t>(start, 0, height);
    stop = std::clamp<int64_t>(stop, start, height);
    const size_t width = static_cast<uint32_t>(std::max<int32_t>(c.image.width, 0));
    py::array_t<uint8_t> a({static_cast<py::ssize_t>(stop - start), static_cast<py::ssize_t>(width)});
    int64_t probe = 0;
    const bool located = c.image.height == 0 || bsb_locate_row(&c.image, 0, &probe) == 1 || probe >= 0;
    if (!located || c.image.width > (1 << 19)) {  // read as chartdump does, from the top
        // This path needs memory for the whole chart even when few rows are asked for, and as it
        // goes through decode_all it also fills c.warnings. Charts wider than 524288 pixels take
        // it.
        std::vector<uint8_t> all = buffer_of(width * static_cast<size_t>(height), "the chart's pixels");
        decode_all(c, index_format(c.image.width), all.data());
        std::memcpy(a.mutable_data(), all.data() + static_cast<size_t>(start) * width,
                    static_cast<size_t>(stop - start) * width);
        return a;
    }
    std::vector<uint8_t> row(width + 8);
    // Stands for the row above the first one: 255 marks a pixel that no row record has set, as in
    // .indices.
    std::vector<uint8_t> previous(width, 255);
    // Finds row `y` in the file and decodes it into `into`, returning how many pixels the record
    // set, counted from the left. Past that count the buffer's content has no meaning for this
    // row.
    auto read_row = [&](int64_t y, std::vector<uint8_t> &into) {
        int64_t offset = 0;
        bsb_locate_row(&c.image, static_cast<int32_t>(y), &offset);
        BSBRowStatus status{};
        bsb_read_row_at(&c.image, offset, into.data(), &status);
        return status.written;
    };
    int64_t from = start;  // back to a whole row
    // Steps back while the row above is short. Asked for rows from 10 on, with rows 9 and 8
    // damaged and row 7 whole, `from` goes to 9, then 8, and stops there. In a chart without
    // damage one extra row is read. If no whole row is found, `from` reaches 0.
    while (from > 0 && read_row(from - 1, row) < c.image.width) {
        --from;
    }
    // Row from - 1 is whole and gives the pixels that the rows after it may lack. With `from` at 0
    // there is no such row, and `previous` keeps its 255s.
    if (from > 0) {
        read_row(from - 1, row);
        std::memcpy(previous.data(), row.data(), width);
    }
    for (int64_t y = from; y < stop; ++y) {
        const auto written = static_cast<size_t>(read_row(y, row));
        // Fills the missing right-hand part from the row above. With a width of 1000 and 600
        // pixels written, pixels 600 to 999 come from `previous`; a whole row copies nothing.
        std::memcpy(row.data() + written, previous.data() + written, width - written);
        // The completed row, not the raw one, becomes `previous`, so a run of damaged rows carries
        // the last known pixels downward.
        std::memcpy(previous.data(), row.data(), width);
        // Rows before `start` were decoded only to build up `previous`; they are not part of the
        // answer.
        if (y >= start) {
            std::memcpy(a.mutable_data() + static_cast<size_t>(y - start) * width, row.data(), width);
        }
    }
    return a;
}

// Splits the header at '\n' and drops every '\r', so "A\r\nB" gives "A" and "B". Blank lines
// inside the text are kept, a last line without a line end counts too, and a final '\n' adds no
// empty line after it.
std::vector<std::string> header(Chart &c) {
    std::vector<std::string> lines;
    const std::string text = bsb_text::header_text(c.image.pFile);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        lines.push_back(latin1(line));
        at = end + 1;
    }
    return lines;
}

// Each palette of the header: entry 1 first, up to the highest entry a line names.
py::dict palettes(Chart &c) {
    const std::string text = bsb_text::header_text(c.image.pFile);
    py::dict out;
    std::vector<std::string> tags{"RGB"};
    tags.insert(tags.end(), std::begin(kAlternatePalettes), std::end(kAlternatePalettes));
    for (const std::string &tag : tags) {
        // Starts as zeros for each tag, so an entry that no line names comes out black when a
        // higher one is named. Lines for entries 1 and 4 alone give an array of 4 rows, with rows
        // 1 and 2 black.
        uint8_t colours[255][3] = {};
        int highest = 0;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(at, end - at);
            bsb_scan::PaletteEntry e;
            // The slash belongs to the comparison, so a tag doesn't match a longer one that begins
            // with the same letters. The scan gets the text just after the slash, and a line it
            // can't read is passed over.
            if (line.rfind(tag + "/", 0) == 0 && bsb_scan::scan_palette_entry(line.c_str() + tag.size() + 1, e)) {
                // Entries count from 1, the table from 0. When two lines name the same entry, the
                // later one wins.
                colours[e.entry - 1][0] = e.red;
                colours[e.entry - 1][1] = e.green;
                colours[e.entry - 1][2] = e.blue;
                highest = std::max(highest, e.entry);
            }
            at = end + 1;
        }
        // A tag without a single readable line gets no key in the dict, rather than an empty
        // array.
        if (highest > 0) {
            py::array_t<uint8_t> a({static_cast<py::ssize_t>(highest), py::ssize_t{3}});
            std::memcpy(a.mutable_data(), colours, static_cast<size_t>(highest) * 3);
            out[py::str(tag)] = a;
        }
    }
    return out;
}

// Worked out anew from the header's points at each call. The point count is asked for with a null
// buffer of size 0, and fewer than 3 points, or a fit that fails, raises ValueError.
BSBGeoref georeference(Chart &c) {
    BSBGeoref g{};
    if (bsb_read_ref_points(&c.image, nullptr, 0) < 3 || bsb_georeference(&c.image, &g) != 1) {
        throw py::value_error(c.path + ": the chart has no 3 REF/ points to tell where it lies");
    }
    return g;
}

// Makes the same test as georeference but answers None, so that reading this property of a chart
// without a position is no error.
py::object corners(Chart &c) {
    BSBGeoref g{};
    if (bsb_read_ref_points(&c.image, nullptr, 0) < 3 || bsb_georeference(&c.image, &g) != 1) {
        return py::none();
    }
    const double w = c.image.width;
    const double h = c.image.height;
    py::list out;
    // Goes round from the top left by way of the top right. The positions are the picture's outer
    // edges, hence w and h and not w - 1 and h - 1.
    for (const auto &[x, y] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}) {
        double lat = 0.0;
        double lon = 0.0;
        bsb_pixel_to_latlon(&g, x, y, &lat, &lon);
        out.append(py::make_tuple(lat, lon));
    }
    return out;
}

// A transform of two arrays (broadcast together) into two of their shape.
template <class Transform>
py::tuple transform(const py::object &first, const py::object &second, Transform f) {
    const py::module_ numpy = py::module_::import("numpy");
    // Broadcasting lets a scalar go with an array, or a 3 x 1 array with one of 4 to give 3 x 4.
    // Shapes that don't fit together raise numpy's own error.
    const py::tuple both = numpy.attr("broadcast_arrays")(numpy.attr("asarray")(first, "float64"),
                                                          numpy.attr("asarray")(second, "float64"));
    // broadcast_arrays may return views that repeat elements through strides of 0. Asking for C
    // order gives dense arrays, so the loop below can walk both with one flat index.
    const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(both[0]);
    const auto b = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(both[1]);
    py::array_t<double> out_a(a.request().shape);
    py::array_t<double> out_b(a.request().shape);
    const double *pa = a.data();
    const double *pb = b.data();
    double *qa = out_a.mutable_data();
    double *qb = out_b.mutable_data();
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        if (!f(pa[i], pb[i], qa[i], qb[i])) {
            // A point that can't be transformed becomes NaN in both outputs, and the rest of the
            // array is still worked out.
            qa[i] = qb[i] = std::nan("");
        }
    }
    // Two scalars in give two plain floats out, not arrays without dimensions.
    if (a.ndim() == 0) {
        return py::make_tuple(qa[0], qb[0]);
    }
    return py::make_tuple(out_a, out_b);
}

// A text passes through as it is; a sequence is joined with commas, so (60.5, 10, 60, 11.25)
// becomes "60.5,10,60,11.25". With 17 significant digits a double reads back as the same value.
std::string bounds_text(const py::object &bounds) {
    if (py::isinstance<py::str>(bounds)) {
        return bounds.cast<std::string>();
    }
    std::string text;
    for (const py::handle v : bounds) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", v.cast<double>());
        text += (text.empty() ? "" : ",") + std::string(number);
    }
    return text;
}

// The picture as RGB pixels: an H x W x 3 array, or H x W indices with an n x 3 palette.
std::vector<uint8_t> rgb_pixels(const py::array &image, const py::object &palette, int32_t &width, int32_t &height) {
    // ensure gives a null array instead of throwing when the conversion fails, so both tests below
    // check `pixels` first and every unusable image ends in the same message. An H x W x 3 image
    // is taken as RGB even when a palette is given.
    const auto pixels = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(image);
    const bool rgb_image = pixels && pixels.ndim() == 3 && pixels.shape(2) == 3;
    const bool index_image = pixels && pixels.ndim() == 2 && !palette.is_none();
    if (!rgb_image && !index_image) {
        throw py::value_error(
            "image must be a height x width x 3 uint8 array, or height x width indices with a palette");
    }
    // Checked before the casts to int32_t below, which would otherwise cut a larger size short.
    if (pixels.shape(0) > INT32_MAX || pixels.shape(1) > INT32_MAX) {
        throw py::value_error("image too large for a chart");
    }
    height = static_cast<int32_t>(pixels.shape(0));
    width = static_cast<int32_t>(pixels.shape(1));
    const auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgb = buffer_of(count * 3, "the image's pixels");
    if (pixels.ndim() == 3) {
        std::memcpy(rgb.data(), pixels.data(), count * 3);
        return rgb;
    }
    const auto colours = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(palette);
    if (!colours || colours.ndim() != 2 || colours.shape(1) != 3) {
        throw py::value_error("palette must be an n x 3 uint8 array");
    }
    const uint8_t *index = pixels.data();
    for (size_t i = 0; i < count; ++i) {
        // Indices count from 0 here, so a palette of 16 rows takes 0 to 15; index 16 would read
        // past its end and is refused.
        if (index[i] >= colours.shape(0)) {
            throw py::value_error("image index " + std::to_string(index[i]) + " has no palette entry");
        }
        std::memcpy(&rgb[i * 3], colours.data() + size_t{index[i]} * 3, 3);
    }
    return rgb;
}

// The keywords of write as Python gave them, None meaning not given. define_write fills this
// struct by position, so a field added or moved here must be added or moved there too.
struct WriteOptions {
    py::object tmpl, bounds, colors, palette, name, number, scale, units, sounding_datum, projection, threads, crs,
        resample;
    bool dither = false;
    bool template_palette = false;
    py::object gcps, order, max_error, border;
    bool north_up = false;
    py::object page, dpi, viewport, antialias;  // a PDF's
};

// Numbers as chartpack's command line takes them, exactly: 17 significant digits.
std::string number_text(const py::handle &value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value.cast<double>());
    return text;
}

// (x, y, lat, lon) as --gcp's text; a sequence of another length gives a text --gcp refuses.
std::string gcp_text(const py::handle &point) {
    std::string text;
    // Joins whatever the sequence holds: (100, 200, 60.5, 10) becomes "100,200,60.5,10". The
    // length is not checked here.
    for (const py::handle v : point) {
        if (!text.empty()) {
            text.push_back(',');
        }
        text += number_text(v);
    }
    return text;
}

// [(lat, lon), ...] as --border's text, or a text as it is.
std::string border_text(const py::object &border) {
    if (py::isinstance<py::str>(border)) {
        return border.cast<std::string>();
    }
    std::string text;
    // Points are parted by ';' and the numbers in them by ',': [(60, 10), (60, 11), (59, 11)]
    // becomes "60,10;60,11;59,11".
    for (const py::handle point : border) {
        if (!text.empty()) {
            text.push_back(';');
        }
        text += gcp_text(point);
    }
    return text;
}

std::string optional_text(const py::object &value) { return value.is_none() ? "" : py::str(value).cast<std::string>(); }

// write's keywords as chartpack's options, so that the request is checked as chartpack
// checks its command line and refused in the same words.
std::vector<GivenOption> given_options(const WriteOptions &o) {
    std::vector<GivenOption> given;
    // Leaves out a keyword that is None, so that the option counts as not given rather than given
    // with an empty value. Switches, by contrast, are added with an empty value when they are
    // true.
    auto option = [&](const char *name, const py::object &value) {
        if (!value.is_none()) {
            given.push_back({name, optional_text(value)});
        }
    };
    option("--threads", o.threads);
    option("--colors", o.colors);
    if (o.dither) {
        given.push_back({"--dither", ""});
    }
    if (o.template_palette) {
        given.push_back({"--template-palette", ""});
    }
    if (!o.bounds.is_none()) {
        given.push_back({"--bounds", bounds_text(o.bounds)});
    }
    option("--crs", o.crs);
    option("--resample", o.resample);
    if (!o.gcps.is_none()) {
        // A str or path object names a file of points and becomes one --gcps. Anything else is
        // taken as a sequence of points, each with a --gcp of its own; an empty sequence adds
        // none.
        if (py::isinstance<py::str>(o.gcps) || py::hasattr(o.gcps, "__fspath__")) {
            given.push_back({"--gcps", py::str(py::module_::import("os").attr("fspath")(o.gcps)).cast<std::string>()});
        } else {
            for (const py::handle point : o.gcps) {
                given.push_back({"--gcp", gcp_text(point)});
            }
        }
    }
    // The keyword's default is 1 and not None, so without this test a call that never mentions
    // `order` would still pass --order.
    if (optional_text(o.order) != "1") {  // 1, the default, is --order's too
        option("--order", o.order);
    }
    if (!o.max_error.is_none()) {
        given.push_back({"--max-error", py::isinstance<py::str>(o.max_error) ? o.max_error.cast<std::string>()
                                                                             : number_text(o.max_error)});
    }
    if (!o.border.is_none()) {
        given.push_back({"--border", border_text(o.border)});
    }
    if (o.north_up) {
        given.push_back({"--north-up", ""});
    }
    option("--page", o.page);
    option("--dpi", o.dpi);
    option("--viewport", o.viewport);
    if (!o.antialias.is_none()) {
        // str(True) would give "True"; a Python bool is therefore turned into "on" or "off", and
        // other values go on as their text.
        given.push_back({"--antialias", py::isinstance<py::bool_>(o.antialias)
                                            ? std::string(o.antialias.cast<bool>() ? "on" : "off")
                                            : optional_text(o.antialias)});
    }
    // Paired by index with kHeaderOptions, so the two lists must keep the same order and length.
    const py::object *header_values[] = {&o.name, &o.number, &o.scale, &o.units, &o.sounding_datum, &o.projection};
    for (size_t i = 0; i < std::size(kHeaderOptions); ++i) {
        option(kHeaderOptions[i], *header_values[i]);
    }
    return given;
}

// The request chartpack would make of the same options, its threads settled here as
// chartpack's main settles them. `picture`: the image is a picture's file, which may say
// where it lies.
PackRequest request_of(const WriteOptions &o, const std::string &path, std::string &tmpl, bool picture) {
    const std::vector<GivenOption> given = given_options(o);
    PackRequest r;
    // The form of the request is checked only once the options themselves have been accepted, so
    // the first refusal is the one reported, as a ValueError.
    std::optional<std::string> refusal = take_pack_options(r, given);
    if (!refusal) {
        refusal = check_pack_form(r, given, {!o.tmpl.is_none(), picture, path});
    }
    if (refusal) {
        throw py::value_error(*refusal);
    }
    if (!o.tmpl.is_none()) {
        // The request holds bare pointers into `tmpl` and `path`. Both belong to the caller and
        // must outlive the request, which is why the template's name is stored in the caller's
        // string and not in a local one.
        tmpl = py::str(o.tmpl).cast<std::string>();
        r.tmpl = tmpl.c_str();
    }
    r.output = path.c_str();
    r.named = path.c_str();
    r.threads = thread_count(r.threads);
    return r;
}

// A path given as str or os.PathLike; nothing for anything else.
std::optional<std::string> path_of(const py::object &value) {
    // A numpy array is neither a str nor has __fspath__, so it gives nullopt, and write then takes
    // the image as pixels.
    if (py::isinstance<py::str>(value) || py::hasattr(value, "__fspath__")) {
        return py::str(py::module_::import("os").attr("fspath")(value)).cast<std::string>();
    }
    return std::nullopt;
}

// Writes the chart (beside its place, moved there when whole: nothing partial is left).
// The image is pixels in an array, or a picture's file (PNG, JPEG, TIFF, PPM, PDF) read as chartpack
// reads it.
py::list write(const std::string &path, const py::object &image, const WriteOptions &options) {
    // Declared ahead of the request that will point into it.
    std::string tmpl;
    const std::optional<std::string> picture = path_of(image);
    if (picture && !options.palette.is_none()) {
        throw py::value_error("palette goes with an array of indices, not a picture's path");
    }
    // Comes before the pixels are converted, so a wrong option is reported without first copying a
    // large image.
    const PackRequest request = request_of(options, path, tmpl, picture.has_value());
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint8_t> pixels =
        picture ? std::vector<uint8_t>{} : rgb_pixels(image.cast<py::array>(), options.palette, width, height);
    std::vector<std::string> warnings;
    try {
        // Other Python threads can run during the long conversion, so nothing in this block may
        // touch a Python object; warnings are gathered as plain strings. When a Failure is thrown,
        // `release` is destroyed on the way out of the block, and raise has the GIL again.
        py::gil_scoped_release release;
        ImageSource source =
            picture ? open_image(picture->c_str()) : memory_image(pixels.data(), width, height, "image");
        // Has to come before pack_chart writes anything. For an array there is no input path to
        // compare, and null is passed.
        refuse_output_over_input(request, picture ? picture->c_str() : nullptr);
        pack_chart(source, request, [&](const std::string &line) { warnings.push_back(without_line_end(line)); });
    } catch (const Failure &f) {
        raise(f);
    }
    py::list out;
    const py::module_ python_warnings = py::module_::import("warnings");
    // Python's warnings are issued only now, with the GIL held again and the chart written; each
    // one is also returned in the list.
    for (const std::string &w : warnings) {
        python_warnings.attr("warn")(w);
        out.append(w);
    }
    return out;
}

// The class Chart: an open chart's size, header, palettes, pixels and georeference.
void define_chart(py::module_ &m) {
    py::class_<Chart>(m, "Chart", "An open chart; pixels are decoded when asked for.")
        .def_property_readonly("path", [](const Chart &c) { return c.path; })
        .def_property_readonly("width", [](const Chart &c) { return c.image.width; })
        .def_property_readonly("height", [](const Chart &c) { return c.image.height; })
        .def_property_readonly("depth", [](const Chart &c) { return static_cast<int>(c.image.depth); })
        .def_property_readonly("header", &header, "The text header's lines, as str (Latin-1).")
        .def_property_readonly("palettes", &palettes, "Tag -> (n, 3) uint8 array, entry 1 first.")
        .def_property_readonly("indices", &indices,
                               "height x width uint8: each pixel's palette index (entry - 1), 255 where no row "
                               "record set the pixel, as chartdump decodes them.")
        .def("rgb", &rgb, py::arg("tag") = "RGB", "height x width x 3 uint8: chartdump's pixels in palette `tag`.")
        .def("rows", &rows, py::arg("start"), py::arg("stop"),
             "Rows [start, stop) of .indices, decoded on demand for charts too big for memory.")
        .def_property_readonly("corners", &corners,
                               "The four corners (0,0) (w,0) (w,h) (0,h) as (lat, lon), as chartinfo gives them; "
                               "None without 3 REF/ points.")
        .def(
            "to_latlon",
            [](Chart &c, const py::object &x, const py::object &y) {
                // The georeference is worked out once per call and shared by all points. A chart
                // without one raises here, whereas a single point that can't be placed only
                // becomes NaN.
                const BSBGeoref g = georeference(c);
                return transform(x, y, [&](double px, double py_, double &lat, double &lon) {
                    return bsb_pixel_to_latlon(&g, px, py_, &lat, &lon) == 1;
                });
            },
            py::arg("x"), py::arg("y"), "Pixel positions to (lat, lon) arrays of their shape.")
        .def(
            "to_pixel",
            [](Chart &c, const py::object &lat, const py::object &lon) {
                const BSBGeoref g = georeference(c);
                return transform(lat, lon, [&](double la, double lo, double &x, double &y) {
                    return bsb_latlon_to_pixel(&g, la, lo, &x, &y) == 1;
                });
            },
            py::arg("lat"), py::arg("lon"), "Latitudes and longitudes to (x, y): the inverse of to_latlon.")
        .def_property_readonly(
            "warnings",
            [](Chart &c) {
                // A full decoding by `indices` or `rgb` has already left the list here. Otherwise
                // the whole chart is decoded once into a buffer that is thrown away, and later
                // reads use the stored list.
                if (!c.warnings) {
                    std::vector<uint8_t> scratch(static_cast<size_t>(c.image.width) *
                                                 static_cast<size_t>(c.image.height));
                    decode_all(c, index_format(c.image.width), scratch.data());
                }
                return *c.warnings;
            },
            "chartdump's warning lines for the chart, without their line ends.");
}

// write(path, image, **keywords), its keywords chartpack's options.
void define_write(py::module_ &m) {
    m.def(
        "write",
        [](const std::string &path, const py::object &image, const py::object &tmpl, const py::object &bounds,
           const py::object &colors, bool dither, bool template_palette, const py::object &palette,
           const py::object &name, const py::object &number, const py::object &scale, const py::object &units,
           const py::object &sounding_datum, const py::object &projection, const py::object &threads,
           const py::object &crs, const py::object &resample, const py::object &gcps, const py::object &order,
           const py::object &max_error, const py::object &border, bool north_up, const py::object &page,
           const py::object &dpi, const py::object &viewport, const py::object &antialias) {
            // Filled by position in WriteOptions' field order, not in the order of the lambda's
            // parameters: `palette` comes before `dither` here.
            WriteOptions o{
                tmpl,       bounds,   colors, palette,  name,     number,           scale, units, sounding_datum,
                projection, threads,  crs,    resample, dither,   template_palette, gcps,  order, max_error,
                border,     north_up, page,   dpi,      viewport, antialias};
            return write(path, image, o);
        },
        py::arg("path"), py::arg("image"), py::kw_only(), py::arg("template") = py::none(),
        py::arg("bounds") = py::none(), py::arg("colors") = py::none(), py::arg("dither") = false,
        py::arg("template_palette") = false, py::arg("palette") = py::none(), py::arg("name") = py::none(),
        py::arg("number") = py::none(), py::arg("scale") = py::none(), py::arg("units") = py::none(),
        py::arg("sounding_datum") = py::none(), py::arg("projection") = py::none(), py::arg("threads") = py::none(),
        py::arg("crs") = py::none(), py::arg("resample") = py::none(), py::arg("gcps") = py::none(),
        py::arg("order") = 1, py::arg("max_error") = py::none(), py::arg("border") = py::none(),
        py::arg("north_up") = false, py::arg("page") = py::none(), py::arg("dpi") = py::none(),
        py::arg("viewport") = py::none(), py::arg("antialias") = py::none(),
        "Writes a chart as chartpack does, from a height x width x 3 uint8 image (or indices with palette=) or a "
        "picture's path (PNG, JPEG, TIFF, PPM, PDF), with a template or bounds=(north, west, south, east); a picture "
        "that knows where it lies (a GeoTIFF, or a world file beside it with crs= or a .prj) needs neither, and "
        "takes crs= and resample=. A scan is placed by its control points: gcps=[(x, y, lat, lon), ...] or a .points "
        "or .map file's path, fitted with order= (1, 2 or 3), refused above max_error= pixels and for a likely "
        "typing error (ValueError naming the point) unless max_error= takes it, with border=[(lat, lon), ...] and "
        "north_up=. A PDF takes page=, dpi=, viewport= and antialias= (True, False, \"on\" or "
        "\"off\"); a geospatial one needs no template. Returns the warnings (the fit's report among them). Nothing "
        "is left on failure.");
}

}  // namespace

PYBIND11_MODULE(bsbchart, m) {
    m.doc() = "BSB raster charts (.kap, .NO1) as numpy arrays: read, write, and where they lie.";
    // The class is registered before `read`, so that pybind11 knows Chart by its Python name when
    // it writes that function's signature.
    define_chart(m);
    m.def("read", &read_chart, py::arg("path"), "Opens a chart (.kap, or .NO1 with its bytes shifted).");
    define_write(m);
}
