#include "geo/control_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace control_text {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) {
        s.remove_suffix(1);
    }
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t at = s.find(separator);
        fields.push_back(trimmed(s.substr(0, at)));
        if (at == std::string_view::npos) {
            return fields;
        }
        s.remove_prefix(at + 1);
    }
}

bool number(std::string_view text, double &value) {
    const std::string s(trimmed(text));
    char *end = nullptr;
    value = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(value) &&
           s.find_first_of("xXnNiI") == std::string::npos;
}

std::string shortened(std::string_view s) {
    constexpr size_t kShown = 80;
    size_t n = std::min(s.size(), kShown);
    while (n < s.size() && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0U) == 0x80U) {
        --n;
    }
    std::string text(s.substr(0, n));
    for (char &c : text) {
        c = static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return n < s.size() ? text + "..." : text;
}

std::string quoted(std::string_view s) {
    std::string text = "\"";
    text += shortened(s);
    text.push_back('"');
    return text;
}

bool position_in_range(double lat, double lon) { return std::fabs(lat) <= 90.0 && std::fabs(lon) <= 360.0; }

}  // namespace control_text
