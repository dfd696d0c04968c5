/*
 * Makes byte strings, chart and PPM images and files for tests. Paths travel as UTF-8 strings and
 * are turned into filesystem paths where a file or folder is touched, so names outside ASCII do
 * not depend on the system's code page. A TempDir keeps its folder's name in that form and removes
 * the folder with its contents when it is destroyed.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::string hex(std::string_view text) {
    std::string out;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair) {
        // Values above FF lose their higher bits in the cast, so pairs should stay at two digits.
        // "1A 00 03" gives three bytes, the zero included.
        out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    }
    return out;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
    const std::string s = hex(text);
    return {s.begin(), s.end()};
}

std::vector<uint8_t> runs(std::initializer_list<std::pair<int, int>> list) {
    std::vector<uint8_t> row;
    for (auto [count, index] : list) {
        row.insert(row.end(), static_cast<size_t>(count), static_cast<uint8_t>(index));
    }
    return row;
}

std::filesystem::path fs_path(const std::string &utf8) {
    // A path built from char8_t text is read as UTF-8 on all platforms, while plain char text
    // would be taken in the native encoding on Windows.
    return {std::u8string(reinterpret_cast<const char8_t *>(utf8.data()), utf8.size())};
}

namespace {
std::string utf8_of(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char *>(text.data()), text.size()};
}
}  // namespace

TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("bsbtest." + std::to_string(random()));
        // Creating the folder is also the test for a free name: false means it already exists, and
        // another number is tried. Other errors, such as a missing parent folder, throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = utf8_of(candidate);
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors go to `ec` and are dropped, since a throwing destructor would end the test program.
    std::filesystem::remove_all(fs_path(path_), ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void write_file(const std::string &path, std::string_view contents) {
    // Binary mode keeps line feeds as they are; on Windows, text mode would write them as two
    // bytes and shift the offsets in a chart.
    std::ofstream out(fs_path(path), std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const std::string &path) {
    std::ifstream in(fs_path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path) { return std::filesystem::exists(fs_path(path)); }

namespace {
void append_be32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFFU));
    }
}
}  // namespace

std::string chart_bytes(std::string_view header, int depth, const std::vector<std::string> &records) {
    std::string out(header);
    out += '\x1A';
    out += '\0';
    out += static_cast<char>(depth);
    std::vector<uint32_t> offsets;
    for (const auto &r : records) {
        // Taken before the record is added, so it is the position of the record's first byte. It
        // already includes the header and the three bytes after it.
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out += r;
    }
    const auto table = static_cast<uint32_t>(out.size());
    for (uint32_t o : offsets) {
        append_be32(out, o);
    }
    // Closes the file with the table's start, so a reader can find the offsets from the last four
    // bytes. With no records, the table is this number alone.
    append_be32(out, table);
    return out;
}

std::string shifted_no1(std::string_view plain) {
    std::string out(plain);
    for (char &c : out) {
        // Adding in unsigned arithmetic and narrowing back wraps past 255: 0xF7 becomes 0x00.
        c = static_cast<char>(static_cast<unsigned char>(c) + 9U);
    }
    return out;
}

std::string ppm_bytes(int width, int height, std::string_view rgb) {
    // The size and pixel data are not checked against each other, so a test can pass too few
    // bytes.
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + std::string(rgb);
}

}  // namespace testing_support
