// BSB chart I/O: header reader, row reader, row encoder and index writer.
#include "bsb.h"
#include "bsb/header_scan.h"
#include "bsb/header_text.h"
#include "bsb/uniform_row.h"
#include "platform/platform.h"

#include <strings.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }  // NOLINT(cppcoreguidelines-no-malloc)
};

// A chart's stream is read by one thread: skip the stream lock on every byte.
inline int read_byte(FILE *fp) { return bsb_platform::read_byte(fp); }

constexpr int kLineSize = 1024;   // one header line and its terminating NUL
constexpr int kNo1Shift = 9;      // ".NO1" stores every byte as (byte + 9) mod 256
constexpr int kEndOfText = 0x1A;  // ends the text header
constexpr int kMinDepth = 1;
constexpr int kMaxDepth = 7;          // a colour value has at most 7 bits
constexpr size_t kMaxTagLength = 15;  // longer than any header tag

// Run-count bits of a run entry's first byte, by depth.
constexpr int8_t mul_mask[8] = {0x00, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};

constexpr uint32_t testvalue = 0x12345678U;

void report_errno(const char *what) { std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno)); }

bool valid_depth(int depth) { return depth >= kMinDepth && depth <= kMaxDepth; }

// --- header text -------------------------------------------------------------------------

// Copies one line of the NUL-terminated text at *pp into `line` without CRs. Returns 1 and
// moves the cursor past the LF when a whole line fits into `len` - 1 characters, else 0.
int next_line(char **pp, int len, char *line) {
    const char *p = *pp;
    int kept = 0;
    for (;; ++p) {
        const char c = *p;
        if (c == '\0' || kept >= len - 1) {
            return 0;
        }
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            line[kept] = '\0';
            *pp = const_cast<char *>(p + 1);
            return 1;
        }
        line[kept++] = c;
    }
}

bool starts_with(const char *line, const char *tag) { return std::strncmp(line, tag, std::strlen(tag)) == 0; }

bool scan_double(const char *s, double &out) {
    char *end = nullptr;
    const double value = std::strtod(s, &end);
    if (end == s) {
        return false;
    }
    out = value;
    return true;
}

// Stores a palette line's entry n at palette index n - 1; false for a line that does not
// read as one.
bool parse_palette_line(const char *after_tag, uint8_t *red, uint8_t *green, uint8_t *blue) {
    bsb_scan::PaletteEntry e;
    if (!bsb_scan::scan_palette_entry(after_tag, e)) {
        return false;
    }
    const auto slot = static_cast<size_t>(e.entry - 1);
    red[slot] = e.red;
    green[slot] = e.green;
    blue[slot] = e.blue;
    return true;
}

void parse_rgb(const char *line, BSBImage *p) {
    if (parse_palette_line(line + 4, p->red, p->green, p->blue)) {
        p->num_colors = static_cast<int8_t>(p->num_colors + 1);
    }
}

// What the header's lines tell beyond the record: whether an "IFM/" line was seen, so that a
// chart without one takes its depth from the depth byte, and the size field as written, for
// the messages about it.
struct HeaderFacts {
    bool saw_ifm = false;
    char ra[64] = {};
};

bool parse_ra(const char *tag, BSBImage *p, HeaderFacts &facts) {
    int32_t v[4];
    bsb_scan::Span spans[4];
    const int at = bsb_scan::scan_ra(tag + 3, v, spans);
    if (at < 0) {
        std::fputs("failed to read width,height from RA=\n", stderr);
        return false;
    }
    const auto length = static_cast<int>(spans[at + 1].end - tag);
    std::snprintf(facts.ra, sizeof facts.ra, "%.*s", length, tag);
    // a clamped number would be a size nobody wrote
    if (bsb_scan::beyond_int(spans[at]) || bsb_scan::beyond_int(spans[at + 1])) {
        std::fprintf(stderr, "Error: %s: a size beyond %d\n", facts.ra, std::numeric_limits<int32_t>::max());
        return false;
    }
    p->width = v[at];
    p->height = v[at + 1];
    return true;
}

// Puts one header line through the tag tests in their fixed order.
bool parse_line(const char *line, BSBImage *p, HeaderFacts &facts) {
    if (starts_with(line, "RGB/")) {
        parse_rgb(line, p);
    }
    if (const char *tag = std::strstr(line, "RA="); tag != nullptr && !parse_ra(tag, p, facts)) {
        return false;
    }
    if (const char *tag = std::strstr(line, "DX="); tag != nullptr && !scan_double(tag + 3, p->xresolution)) {
        std::fputs("failed to read xresolution\n", stderr);
        return false;
    }
    if (const char *tag = std::strstr(line, "DY="); tag != nullptr && !scan_double(tag + 3, p->yresolution)) {
        std::fputs("failed to read yresolution\n", stderr);
        return false;
    }
    int32_t ifm = 0;
    if (const char *s = line + 4; starts_with(line, "IFM/") && bsb_scan::scan_int(s, ifm)) {
        p->depth = static_cast<int8_t>(ifm);
        facts.saw_ifm = true;
    }
    if (starts_with(line, "VER/")) {
        char *end = nullptr;
        const float version = std::strtof(line + 4, &end);
        if (end != line + 4) {
            p->version = version;
        }
    }
    return true;
}

bool parse_header_text(char *text, BSBImage *p, HeaderFacts &facts) {
    char line[kLineSize] = {};
    char *pt = text;
    while (next_line(&pt, kLineSize, line) == 1) {
        if (!parse_line(line, p, facts)) {
            return false;
        }
    }
    return true;
}

bool check_size(const BSBImage *p, const HeaderFacts &facts, int64_t file_size) {
    if (p->width == -1 || p->height == -1) {
        std::fputs("Error: Could not read RA=<width>,<height>\n", stderr);
        return false;
    }
    if (p->width < 0 || p->height < 0) {
        std::fprintf(stderr, "Error: negative chart size in RA=%d,%d\n", p->width, p->height);
        return false;
    }
    // A whole chart takes 6 bytes a row at least (a record's number and end byte, an index
    // entry). A chart cut short keeps its header's size and is still read (and mended), but
    // more rows than the file has bytes are beyond anything its bytes could be: anything sized
    // by them would be unbounded.
    if (file_size >= 0 && p->height > file_size) {
        std::fprintf(stderr, "Error: %s: %d rows, more than the file's %lld bytes\n", facts.ra, p->height,
                     static_cast<long long>(file_size));
        return false;
    }
    return true;
}

// Reads the three bytes after the text and settles the depth: the "IFM/" value, checked
// against the depth byte, or the depth byte alone when the text has no "IFM/" line.
bool check_depth(BSBImage *p, bool saw_ifm) {
    read_byte(p->pFile);  // the 0x1A
    read_byte(p->pFile);  // the byte the format skips
    const int depth_byte = read_byte(p->pFile);
    if (!saw_ifm) {
        if (!valid_depth(depth_byte)) {
            std::fprintf(stderr, "Error: no IFM/ line and depth byte %d is not 1 to 7\n", depth_byte);
            return false;
        }
        p->depth = static_cast<int8_t>(depth_byte);
        return true;
    }
    if (depth_byte != p->depth) {
        std::fprintf(stderr, "Warning: depth from IFM tag (%d) != depth from bitstream (%d)\n", p->depth, depth_byte);
    }
    // A chart without pixels has no colours: depth 0 is what a writer gives it.
    const bool no_pixels = p->width == 0 || p->height == 0;
    if (!valid_depth(p->depth) && !(no_pixels && p->depth == 0)) {
        std::fprintf(stderr, "Error: depth %d from IFM tag is not 1 to 7\n", p->depth);
        return false;
    }
    return true;
}

// --- opening -----------------------------------------------------------------------------

// True for a name whose last extension, after any backslash, is ".NO1" in any case.
bool is_no1_name(const char *filename) {
    const char *dot = std::strrchr(filename, '.');
    if (dot == nullptr) {
        return false;
    }
    const char *backslash = std::strrchr(filename, '\\');
    return (backslash == nullptr || dot > backslash) && strcasecmp(dot, ".NO1") == 0;
}

void set_defaults(BSBImage *p) {
    p->num_colors = 0;
    p->version = -1.0F;
    p->width = -1;
    p->height = -1;
    p->xresolution = 0.0;
    p->yresolution = 0.0;
    std::memset(p->red, 0, sizeof p->red);
    std::memset(p->green, 0, sizeof p->green);
    std::memset(p->blue, 0, sizeof p->blue);
}

// The stream's length in bytes: the file's, else where its end lies (a stream in memory).
int64_t stream_size(FILE *fp) {
    if (const int64_t size = bsb_platform::file_size(fp); size >= 0) {
        return size;
    }
    const int64_t at = bsb_platform::tell(fp);
    const int64_t size = bsb_platform::seek(fp, 0, SEEK_END) == 0 ? bsb_platform::tell(fp) : -1;
    return at >= 0 && bsb_platform::seek(fp, at, SEEK_SET) == 0 ? size : -1;
}

using HeaderText = std::unique_ptr<char, FreeDeleter>;

// The text header from the stream's position up to the first 0x1A, read again from the start
// of the file as one block and ended by a NUL; null when there is none or it cannot be read.
HeaderText read_header_text(FILE *fp, bool report) {
    const int text_size = bsb_get_header_size(fp);
    if (text_size == 0) {
        return nullptr;
    }
    // Plain heap memory, so that the library needs nothing beyond the C library at link time.
    const size_t buf_size = static_cast<size_t>(text_size) + 1;
    HeaderText text(static_cast<char *>(std::calloc(buf_size, 1)));  // NOLINT(cppcoreguidelines-no-malloc)
    if (!text) {
        if (report) {
            std::fprintf(stderr, "malloc(%zu) failed for text header - BSB file possibly corrupt", buf_size);
        }
        return nullptr;
    }
    if (std::fseek(fp, 0, SEEK_SET) != 0 ||
        std::fread(text.get(), 1, static_cast<size_t>(text_size), fp) != static_cast<size_t>(text_size)) {
        return nullptr;
    }
    return text;
}

// --- rows --------------------------------------------------------------------------------

uint32_t bsb_ntohl(uint32_t netlong) {
    unsigned char bytes[4];
    std::memcpy(bytes, &testvalue, sizeof bytes);
    if (bytes[0] == 0x12 && bytes[3] == 0x78) {
        return netlong;
    }
    return (netlong >> 24) | ((netlong & 0x00FF0000U) >> 8) | ((netlong & 0x0000FF00U) << 8) | (netlong << 24);
}

bool read_offset(FILE *fp, int64_t &offset) {
    uint32_t st = 0;
    if (std::fread(&st, 1, sizeof st, fp) != sizeof st) {
        return false;
    }
    offset = static_cast<int32_t>(bsb_ntohl(st));
    return true;
}

bool seek_to(FILE *fp, int64_t offset) { return offset >= 0 && bsb_platform::seek(fp, offset, SEEK_SET) == 0; }

// Bytes of the chart's stream, one at a time, -1 at its end.
struct StreamBytes {
    FILE *fp;
    int next() { return read_byte(fp); }
};

// Bytes of the chart from a position on, read in blocks at that position without moving the
// stream, so that several threads can read one chart at once.
struct PositionedBytes {
    PositionedBytes(FILE *file, int64_t start) : fp(file), offset(start) {}
    FILE *fp;
    int64_t offset;  // of the block's first byte
    size_t at = 0;
    size_t end = 0;
    bool ended = false;
    unsigned char block[16384];  // NOLINT(cppcoreguidelines-pro-type-member-init): filled before use
    int next() {
        if (at == end && !refill()) {
            return -1;
        }
        return block[at++];
    }
    bool refill() {
        if (ended) {
            return false;
        }
        offset += static_cast<int64_t>(end);
        at = 0;
        end = bsb_platform::read_at(fp, offset, block, sizeof block);
        ended = end == 0;
        return !ended;
    }
};

// Reads a 7-bit-group integer whose first byte is `c`, continuing while bit 7 is set.
// The value wraps in 32 bits; the end of the stream ends the number and adds its 7 bits.
template <class Bytes>
uint32_t read_groups(Bytes &bytes, int c, uint32_t value) {
    for (;;) {
        value = value * 128U + (static_cast<uint32_t>(c) & 0x7FU);
        if (c <= 0x7F) {
            return value;
        }
        c = bytes.next();
    }
}

// The row number's last byte is added as read: the end of the stream adds -1 there.
template <class Bytes>
uint32_t read_row_number(Bytes &bytes) {
    uint32_t value = 0;
    for (;;) {
        const int c = bytes.next();
        if (c <= 0x7F) {
            return value * 128U + static_cast<uint32_t>(c);
        }
        value = value * 128U + (static_cast<uint32_t>(c) & 0x7FU);
    }
}

// Decodes one row record into `buf` in a single forward pass. Returns 1 for a complete row;
// `status` tells what a warning would say. With `spill`, a short run may store up to 8 bytes
// at once: after a failed read the bytes past `written` are then not what they were. Without
// `store` nothing is stored (`buf` may be null): the record is only measured.
template <bool spill, class Bytes, bool store = true>
int32_t decode_record(Bytes &bytes, int depth, int64_t width, uint8_t *buf, BSBRowStatus &status) {
    status.row_number = static_cast<int32_t>(read_row_number(bytes));
    status.warning = BSB_ROW_COMPLETE;
    int64_t written = 0;
    uint32_t pixel = 1;
    const auto count_mask = static_cast<uint32_t>(mul_mask[depth]);
    const int colour_shift = 7 - depth;
    for (;;) {
        const int c = bytes.next();
        if (c <= 0) {
            if (c == 0) {
                break;
            }
            status.written = static_cast<int32_t>(written);
            status.warning = BSB_ROW_EOF;
            return 0;
        }
        pixel = (static_cast<uint32_t>(c) & 0x7FU) >> colour_shift;
        uint32_t multiplier = static_cast<uint32_t>(c) & count_mask;
        if (c > 0x7F) {
            multiplier = read_groups(bytes, bytes.next(), multiplier);
        }
        const int64_t run = std::min<int64_t>(int64_t{multiplier} + 1, width - written);
        if (!store) {
            written += std::max<int64_t>(run, 0);
        } else if (spill && run <= 8 && written + 8 <= width) {
            // short runs are most of a busy row: one 8-byte store, of which `run` bytes count
            const uint64_t pattern = 0x0101010101010101ULL * static_cast<uint8_t>(pixel - 1);
            std::memcpy(buf + written, &pattern, 8);
            written += run;
        } else if (run > 0) {
            std::memset(buf + written, static_cast<uint8_t>(pixel - 1), static_cast<size_t>(run));
            written += run;
        }
    }
    status.written = static_cast<int32_t>(written);
    if (written >= width) {
        return 1;
    }
    if (width - written > 7) {
        status.warning = BSB_ROW_SHORT;
        return 0;
    }
    if (store) {
        std::memset(buf + written, static_cast<uint8_t>(pixel - 1), static_cast<size_t>(width - written));
    }
    status.written = static_cast<int32_t>(width);
    return 1;
}

bool read_offset_at(FILE *fp, int64_t position, int64_t &offset) {
    unsigned char b[4];
    if (position < 0 || bsb_platform::read_at(fp, position, b, 4) != 4) {
        return false;
    }
    uint32_t st = 0;
    std::memcpy(&st, b, 4);
    offset = static_cast<int32_t>(bsb_ntohl(st));
    return true;
}

// --- encoding ----------------------------------------------------------------------------

int32_t bsb_store_integer(int32_t row, uint8_t *p) {
    const auto value = static_cast<uint32_t>(row);
    int req_bytes = 1;
    if (value > 0x1FFFFFU) {
        req_bytes = 4;
    } else if (value > 0x3FFFU) {
        req_bytes = 3;
    } else if (value > 0x7FU) {
        req_bytes = 2;
    }
    for (int i = req_bytes - 1; i >= 0; --i) {
        const auto group = static_cast<uint8_t>((value >> (7 * i)) & 0x7FU);
        *p++ = i > 0 ? static_cast<uint8_t>(group | 0x80U) : group;
    }
    return req_bytes;
}

int bit_count(uint32_t v) {
    int bits = 0;
    for (; v != 0; v >>= 1) {
        ++bits;
    }
    return bits;
}

// Writes one run entry: colour bits, run count c split between the first byte and the
// fewest count bytes that hold it. Returns the entry's length.
int put_run(uint8_t *out, uint32_t shifted_pix, uint32_t c, int sentinel_bits, uint32_t sentinel_mask) {
    const uint32_t max_sentinel_rep = 1U << sentinel_bits;
    if (c < max_sentinel_rep) {
        const uint32_t byte = shifted_pix | c;
        // An index outside the depth may leave no colour bits: never emit the end byte.
        out[0] = static_cast<uint8_t>(byte == 0 ? sentinel_mask : byte);
        return 1;
    }
    const int rc_bits = bit_count(c);
    const int rc_bytes = rc_bits / 7 + (rc_bits % 7 > sentinel_bits ? 1 : 0);
    const int high_shift = 7 * rc_bytes;  // up to 35 for the longest runs
    const uint32_t high_bits = high_shift < 32 ? c >> high_shift : 0;
    out[0] = static_cast<uint8_t>(0x80U | shifted_pix | high_bits);
    for (int k = 1; k <= rc_bytes; ++k) {
        const auto group = static_cast<uint8_t>((c >> (7 * (rc_bytes - k))) & 0x7FU);
        out[k] = k < rc_bytes ? static_cast<uint8_t>(group | 0x80U) : group;
    }
    return 1 + rc_bytes;
}

// End of the run of equal indices that starts at `pos`; whole runs are compared 8 at once.
int32_t run_end(const uint8_t *row, int32_t pos, int32_t width) {
    const uint8_t v = row[pos];
    const uint64_t pattern = 0x0101010101010101ULL * v;
    int32_t end = pos + 1;
    for (; end <= width - 8; end += 8) {
        uint64_t word = 0;
        std::memcpy(&word, row + end, 8);
        if (word != pattern) {
            // the first byte in memory that differs ends the run
            const uint64_t diff = word ^ pattern;
            const int byte =
                std::endian::native == std::endian::little ? std::countr_zero(diff) / 8 : std::countl_zero(diff) / 8;
            return end + byte;
        }
    }
    while (end < width && row[end] == v) {
        ++end;
    }
    return end;
}

}  // namespace

// --- public operations -------------------------------------------------------------------

extern "C" {

int bsb_get_header_size(FILE *fp) {
    int size = 0;
    for (int c = read_byte(fp); c != EOF && c != kEndOfText; c = read_byte(fp)) {
        if (size == std::numeric_limits<int>::max()) {
            break;  // no text header this long can be held; the caller's allocation says so
        }
        ++size;
    }
    return size;
}

int bsb_open_header(const char *filename, BSBImage *p) {
    p->pFile = nullptr;
    // A ".NO1" chart, and one that cannot be sought (a pipe), is read from a decoded copy.
    const char *failed = nullptr;
    p->pFile = bsb_platform::open_seekable(filename, is_no1_name(filename) ? kNo1Shift : 0, &failed);
    if (p->pFile == nullptr) {
        report_errno(failed);
        return 0;
    }
    return bsb_open_stream(p->pFile, p);
}

int bsb_open_stream(FILE *fp, BSBImage *p) {
    p->pFile = fp;
    const HeaderText text = read_header_text(p->pFile, true);
    if (!text) {
        return 0;
    }
    set_defaults(p);
    HeaderFacts facts;
    if (!parse_header_text(text.get(), p, facts) || !check_size(p, facts, stream_size(p->pFile))) {
        return 0;
    }
    return check_depth(p, facts.saw_ifm) ? 1 : 0;
}

int bsb_is_no1_name(const char *filename) { return is_no1_name(filename) ? 1 : 0; }

int bsb_read_palette(BSBImage *p, const char *tag, uint8_t *red, uint8_t *green, uint8_t *blue) {
    std::memset(red, 0, 256);
    std::memset(green, 0, 256);
    std::memset(blue, 0, 256);
    char prefix[kMaxTagLength + 2];
    const size_t tag_length = std::strlen(tag);
    if (tag_length == 0 || tag_length > kMaxTagLength) {
        return 0;
    }
    std::snprintf(prefix, sizeof prefix, "%s/", tag);
    // Read at its place, the stream left alone: the stream's position cannot be told after
    // reads at a position (Windows moves the file's pointer under the stream's buffer).
    std::string text = bsb_text::header_text(p->pFile);
    int count = 0;
    char line[kLineSize] = {};
    char *pt = text.data();
    while (next_line(&pt, kLineSize, line) == 1) {
        if (starts_with(line, prefix) && parse_palette_line(line + tag_length + 1, red, green, blue)) {
            ++count;
        }
    }
    return count;
}

int bsb_close(BSBImage *p) {
    if (p->pFile != nullptr) {
        std::fclose(p->pFile);
    }
    return 1;
}

int32_t bsb_seek_to_row(BSBImage *p, int32_t row) {
    FILE *fp = p->pFile;
    int64_t start_of_index = 0;
    int64_t start_of_row = 0;
    if (bsb_platform::seek(fp, -4, SEEK_END) != 0 || !read_offset(fp, start_of_index)) {
        return 0;
    }
    if (!seek_to(fp, start_of_index + int64_t{4} * row) || !read_offset(fp, start_of_row)) {
        return 0;
    }
    return seek_to(fp, start_of_row) ? 1 : 0;
}

int32_t bsb_read_row(BSBImage *p, uint8_t *buf) {
    if (p->depth < 0 || p->depth > kMaxDepth) {
        return 0;  // no such depth in the format, nor in mul_mask
    }
    StreamBytes bytes{p->pFile};
    BSBRowStatus status{};
    const int32_t result = decode_record<false>(bytes, p->depth, std::max<int32_t>(p->width, 0), buf, status);
    char warning[128];
    if (bsb_row_warning(p, &status, warning, sizeof warning) > 0) {
        std::fputs(warning, stderr);
    }
    return result;
}

int32_t bsb_read_row_at(BSBImage *p, int64_t offset, uint8_t *buf, BSBRowStatus *status) {
    *status = BSBRowStatus{};
    if (p->depth < 0 || p->depth > kMaxDepth) {
        return 0;
    }
    PositionedBytes bytes(p->pFile, offset);
    const int64_t width = std::max<int32_t>(p->width, 0);
    const int32_t result = buf != nullptr
                               ? decode_record<true>(bytes, p->depth, width, buf, *status)
                               : decode_record<false, PositionedBytes, false>(bytes, p->depth, width, buf, *status);
    status->end = bytes.offset + static_cast<int64_t>(bytes.at);
    return result;
}

int bsb_row_warning(const BSBImage *p, const BSBRowStatus *status, char *text, size_t size) {
    switch (status->warning) {
        case BSB_ROW_EOF:
            return std::snprintf(text, size, "Warning: EOF reading row %d\n", status->row_number);
        case BSB_ROW_SHORT:
            return std::snprintf(text, size, "Warning: Short row for row %d written=%d width=%d\n", status->row_number,
                                 status->written, std::max<int32_t>(p->width, 0));
        default:
            if (size > 0) {
                text[0] = '\0';
            }
            return 0;
    }
}

int32_t bsb_locate_row(BSBImage *p, int32_t row, int64_t *offset) {
    FILE *fp = p->pFile;
    const int64_t size = bsb_platform::file_size(fp);
    int64_t start_of_index = 0;
    int64_t start_of_row = 0;
    *offset = size;  // a failed read of the index pointer or entry leaves the stream at the end
    if (size < 4 || !read_offset_at(fp, size - 4, start_of_index)) {
        *offset = -1;  // the stream stays where it was: unknown here
        return 0;
    }
    const int64_t entry = start_of_index + int64_t{4} * row;
    if (entry < 0 || !read_offset_at(fp, entry, start_of_row)) {
        return 0;
    }
    if (start_of_row < 0) {
        *offset = entry + 4;  // the seek to a negative offset failed just past the entry
        return 0;
    }
    *offset = start_of_row;
    return 1;
}

int32_t bsb_compress_row(const BSBImage *p, int32_t row, const uint8_t *aPixel, uint8_t *buf) {
    const int depth = p->depth;
    const int32_t width = p->width;
    if (width > 0 && !valid_depth(depth)) {
        return 0;  // colour values do not fit such a depth; a row without pixels needs none
    }
    const int sentinel_bits = 7 - depth;
    const uint32_t sentinel_mask = ((1U << depth) - 1U) << sentinel_bits;
    int64_t ibuf = bsb_store_integer(static_cast<int32_t>(static_cast<uint32_t>(row) + 1U), buf);
    for (int32_t pos = 0; pos < width;) {
        const uint8_t v = aPixel[pos];
        const int32_t end = run_end(aPixel, pos, width);
        const uint32_t shifted_pix = ((static_cast<uint32_t>(v) + 1U) << sentinel_bits) & 0xFFU;
        const auto c = static_cast<uint32_t>(end - pos - 1);
        ibuf += put_run(buf + ibuf, shifted_pix, c, sentinel_bits, sentinel_mask);
        pos = end;
    }
    buf[ibuf] = 0;
    // Only a row of nearly 2^31 pixels has a record whose length 32 bits cannot count.
    return ibuf < INT32_MAX ? static_cast<int32_t>(ibuf + 1) : 0;
}

int32_t bsb_store_row_number(int32_t row_number, uint8_t *out) { return bsb_store_integer(row_number, out); }

int32_t bsb_write_index(FILE *fp, int32_t height, const int32_t *index) {
    for (int64_t j = 0; j <= height; ++j) {
        const auto value = static_cast<uint32_t>(index[j]);
        for (int shift = 24; shift >= 0; shift -= 8) {
            if (std::fputc(static_cast<int>((value >> shift) & 0xFFU), fp) == EOF) {
                return 0;
            }
        }
    }
    return 1;
}

}  // extern "C"

namespace bsb_rows {

int32_t uniform_row(const BSBImage &image, int32_t row, uint8_t index, uint8_t (&out)[kUniformRecordSize]) {
    const int depth = image.depth;
    if (image.width > 0 && !valid_depth(depth)) {
        return 0;
    }
    const int sentinel_bits = 7 - depth;
    const uint32_t sentinel_mask = ((1U << depth) - 1U) << sentinel_bits;
    int32_t at = bsb_store_integer(static_cast<int32_t>(static_cast<uint32_t>(row) + 1U), out);
    if (image.width > 0) {
        const uint32_t shifted_pix = ((static_cast<uint32_t>(index) + 1U) << sentinel_bits) & 0xFFU;
        at += put_run(out + at, shifted_pix, static_cast<uint32_t>(image.width - 1), sentinel_bits, sentinel_mask);
    }
    out[at] = 0;
    return at + 1;
}

}  // namespace bsb_rows
