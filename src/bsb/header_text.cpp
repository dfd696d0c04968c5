#include "bsb/header_text.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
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

}  // namespace bsb_text
