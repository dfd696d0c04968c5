// A whole chart, plain or ".NO1": opened, its night palette read, then every row sought and
// read, through the stream and at its position as the worker threads read it: both alike.
// The last input byte picks the form: odd means the bytes are stored shifted as ".NO1".
#include "bsb.h"
#include "chart_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int64_t kMaxPixels = 4'000'000;
constexpr int32_t kMaxRows = 20'000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name = write_chart_in_form("bsb_fuzz_chart", data, size);
    if (!name.empty()) {
        BSBImage image{};
        if (bsb_open_header(name.c_str(), &image) == 1 && small_enough(image, kMaxPixels, kMaxRows)) {
            uint8_t red[256];
            uint8_t green[256];
            uint8_t blue[256];
            bsb_read_palette(&image, "NGT", red, green, blue);
            std::vector<uint8_t> buf(static_cast<size_t>(image.width) + 1);
            std::vector<uint8_t> at(buf.size());
            for (int32_t y = 0; y < image.height; ++y) {
                // the positional reader of the worker threads decodes what the stream does
                int64_t offset = 0;
                const int32_t located = bsb_locate_row(&image, y, &offset);
                BSBRowStatus status{};
                const int32_t read_at = bsb_read_row_at(&image, offset, at.data(), &status);
                BSBRowStatus measured{};  // checked without a buffer, the record tells the same
                if (bsb_read_row_at(&image, offset, nullptr, &measured) != read_at ||
                    measured.row_number != status.row_number || measured.written != status.written ||
                    measured.warning != status.warning || measured.end != status.end) {
                    __builtin_trap();
                }
                if (bsb_seek_to_row(&image, y) != located) {
                    __builtin_trap();
                }
                const int32_t read = bsb_read_row(&image, buf.data());
                if (offset >= 0 &&
                    (read != read_at || std::memcmp(buf.data(), at.data(), static_cast<size_t>(status.written)) != 0)) {
                    __builtin_trap();
                }
            }
        }
        if (image.pFile != nullptr) {
            bsb_close(&image);
        }
    }
    std::remove(name.c_str());
    return 0;
}
