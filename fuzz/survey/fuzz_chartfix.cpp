// chartfix on any damaged chart: rows through the index and by scanning, the fixed chart
// written, and the fixed chart sound: it opens, and every row reads whole through its index.
#include "bsb.h"
#include "chart_file.h"
#include "common/chart_output.h"
#include "survey/survey.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {
constexpr int64_t kMaxPixels = 1'000'000;
constexpr int32_t kMaxRows = 5'000;

// The fixed chart opens and every row is found and decodes whole.
void check_sound(const std::string &path, int32_t width, int32_t height) {
    BSBImage fixed{};
    if (bsb_open_header(path.c_str(), &fixed) != 1 || fixed.width != width || fixed.height != height) {
        __builtin_trap();
    }
    std::vector<uint8_t> buf(static_cast<size_t>(width) + 1);
    for (int32_t y = 0; y < height; ++y) {
        if (bsb_seek_to_row(&fixed, y) != 1 || bsb_read_row(&fixed, buf.data()) != 1) {
            __builtin_trap();
        }
    }
    bsb_close(&fixed);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string damaged = write_chart_file("bsb_fuzz_chartfix.kap", data, size);
    if (damaged.empty()) {
        return 0;
    }
    const std::string fixed = damaged + ".fixed.kap";
    BSBImage image{};
    if (bsb_open_header(damaged.c_str(), &image) == 1 && small_enough(image, kMaxPixels, kMaxRows) &&
        image.depth >= 1 && image.depth <= 7) {
        const HeaderInfo info = read_header_info(image);
        std::vector<RowPlace> rows = rows_by_index(image, damaged);
        scan_for_rows(image, info.end_of_header, rows);
        ChartOutput out = open_chart_output(fixed.c_str(), image.height, ChartForm::kPlain);
        write_fixed_chart(image, info.end_of_header, rows, out);
        if (info.depth_byte >= 0) {  // a header that ends where the format says: it reads back alike
            check_sound(fixed, image.width, image.height);
        }
    }
    if (image.pFile != nullptr) {
        bsb_close(&image);
    }
    std::remove(damaged.c_str());
    std::remove(fixed.c_str());
    return 0;
}
