// The text of control-point files (QGIS .points, OziExplorer .map) as their readers take it:
// fields, numbers, and a file's text quoted in messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace control_text {

std::string_view trimmed(std::string_view s);
std::string lower(std::string_view s);
// The fields between separators, each trimmed.
std::vector<std::string_view> split(std::string_view s, char separator);
// A decimal number and nothing else: no hexadecimal, nan or inf.
bool number(std::string_view text, double &value);
// At most 80 bytes of a file's text for a message, cut where a UTF-8 character begins,
// control bytes shown as '?'.
std::string shortened(std::string_view s);
std::string quoted(std::string_view s);
// A latitude within 90 degrees, a longitude within 360.
bool position_in_range(double lat, double lon);

// Where a line is, for a message or a point's label: "NAME line N", made only when needed.
struct Where {
    const std::string &name;
    size_t number = 0;
    [[nodiscard]] std::string text() const { return name + " line " + std::to_string(number); }
};

}  // namespace control_text
