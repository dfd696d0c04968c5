/*
 * Turns the head of a chart file into text, the text into one string per tag, and those strings
 * into numbers or KEY= values. Control runs in that order: the georeferencing code passes
 * header_text's result to tag_records, then picks records by prefix and parses them. Nothing is
 * kept between calls, so each caller owns the strings and vectors it gets.
 */
#include "bsb/header_text.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bsb_text {

std::string header_text(FILE *fp) {
    std::string text;
    char block[4096];
    for (int64_t at = 0;;) {
        const size_t n = bsb_platform::read_at(fp, at, block, sizeof block);
        const void *stop = std::memchr(block, 0x1A, n);
        text.append(block, stop == nullptr ? n : static_cast<size_t>(static_cast<const char *>(stop) - block));
        at += static_cast<int64_t>(n);
        // A short read does not end the loop; only the 0x1A or a read of no bytes does.
        if (stop != nullptr || n == 0) {
            return text;
        }
    }
}

std::vector<std::string> tag_records(const std::string &text) {
    std::vector<std::string> records;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        stop = stop == std::string::npos ? text.size() : stop;
        std::string line = text.substr(start, stop - start);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        start = stop + 1;
        // A continuation line with no record before it starts a record of its own, as an empty
        // line does.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !records.empty()) {
            const size_t first = line.find_first_not_of(" \t");
            records.back().push_back(',');
            if (first != std::string::npos) {
                records.back().append(line, first, std::string::npos);
            }
        } else {
            records.push_back(line);
        }
    }
    return records;
}

// The numbers after a record's tag, separated by commas.
std::vector<double> numbers_of(const std::string &record, size_t from) {
    std::vector<double> numbers;
    const char *s = record.c_str() + from;
    while (*s != '\0') {
        char *end = nullptr;
        const double v = std::strtod(s, &end);
        // No number here, as in the gap of "1,,2", ends the list with what was read so far: 1.
        if (end == s) {
            break;
        }
        numbers.push_back(v);
        s = end;
        while (*s == ' ') {
            ++s;
        }
        if (*s != ',') {
            break;
        }
        ++s;
    }
    return numbers;
}

const std::string *last_record(const std::vector<std::string> &records, const char *tag) {
    const auto it =
        std::find_if(records.rbegin(), records.rend(), [&](const std::string &r) { return r.rfind(tag, 0) == 0; });
    // Points into `records`, so it holds only while that vector lives unchanged.
    return it == records.rend() ? nullptr : &*it;
}

int count_of(const std::vector<std::string> &records, const char *tag) {
    return static_cast<int>(
        std::count_if(records.begin(), records.end(), [&](const std::string &r) { return r.rfind(tag, 0) == 0; }));
}

std::optional<std::string> find_field(const std::string &record, const char *key) {
    const std::string wanted = std::string(key) + "=";
    for (size_t at = record.find(wanted); at != std::string::npos; at = record.find(wanted, at + 1)) {
        // Skips a key that merely ends another: for SC in "KNP/ASC=1,SC=2" the hit after A is
        // passed over and the value is 2.
        if (at > 0 && (record[at - 1] == '/' || record[at - 1] == ',')) {
            const size_t value = at + wanted.size();
            // Without a further comma the count wraps to a huge one, which substr cuts at the
            // record's end.
            return record.substr(value, record.find(',', value) - value);
        }
    }
    return std::nullopt;
}

std::string field_of(const std::string &record, const char *key) { return find_field(record, key).value_or(""); }

}  // namespace bsb_text
