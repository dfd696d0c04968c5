// The number scanning of chart header lines, shared by the header reader and by
// chartpack's template rewriting so that both read a line alike. Private to this project.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace bsb_scan {

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a decimal integer as formatted scanning does: blanks skipped, optional sign, at
// least one digit. Values beyond 32 bits saturate, so any run of digits is well defined.
// On success `s` moves past the digits and `begin` marks the sign or first digit.
inline bool scan_int(const char *&s, int32_t &out, const char **begin = nullptr) {
    const char *p = s;
    while (is_space(*p)) {
        ++p;
    }
    const char *start = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    constexpr int64_t kCap = int64_t{1} << 32;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = std::min(value * 10 + (*p - '0'), kCap);
    }
    value = negative ? -value : value;
    out = static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    if (begin != nullptr) {
        *begin = start;
    }
    s = p;
    return true;
}

// Where each number of a scanned list stands in the text: [begin, end).
struct Span {
    const char *begin = nullptr;
    const char *end = nullptr;
};

// Reads up to `count` integers separated by commas that directly follow each number;
// returns how many were read, as formatted scanning counts them.
inline int scan_ints(const char *s, int32_t *values, int count, Span *spans = nullptr) {
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*s != ',') {
                return i;
            }
            ++s;
        }
        const char *begin = nullptr;
        if (!scan_int(s, values[i], &begin)) {
            return i;
        }
        if (spans != nullptr) {
            spans[i] = {begin, s};
        }
    }
    return count;
}

// Whether the number scanned into [begin, end) has more magnitude than a 32-bit int holds:
// scan_int clamps it, so that the value read is not the one written.
inline bool beyond_int(const Span &number) {
    const char *p = number.begin;
    if (*p == '-' || *p == '+') {
        ++p;
    }
    int64_t value = 0;
    for (; p < number.end; ++p) {
        value = value * 10 + (*p - '0');
        if (value > std::numeric_limits<int32_t>::max()) {
            return true;
        }
    }
    return false;
}

// The "RA=" numbers a reader takes: four, of which the last two are the size, else two.
// Returns the index of the width among `values`, or -1 when neither form can be read.
inline int scan_ra(const char *after_tag, int32_t values[4], Span spans[4]) {
    if (scan_ints(after_tag, values, 4, spans) == 4) {
        return 2;
    }
    if (scan_ints(after_tag, values, 2, spans) == 2) {
        return 0;
    }
    return -1;
}

// An "RGB/"-style palette line after its tag: entry n from 1 to 255 and three components,
// each kept to its low 8 bits. False when the line does not read so.
struct PaletteEntry {
    int entry = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

inline bool scan_palette_entry(const char *after_tag, PaletteEntry &e) {
    int32_t v[4];
    if (scan_ints(after_tag, v, 4) != 4 || v[0] < 1 || v[0] > 255) {
        return false;
    }
    e = {v[0], static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
    return true;
}

}  // namespace bsb_scan
