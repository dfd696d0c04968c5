// chartinfo's reading of a whole chart, plain or ".NO1": the header's tags, the palettes and
// every row through the index. The last input byte picks the form, as in fuzz_chart.
#include "bsb.h"
#include "chart_file.h"
#include "survey/survey.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
constexpr int64_t kMaxPixels = 4'000'000;
constexpr int32_t kMaxRows = 20'000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name = write_chart_in_form("bsb_fuzz_chartinfo", data, size);
    if (name.empty()) {
        return 0;
    }
    BSBImage image{};
    if (bsb_open_header(name.c_str(), &image) == 1 && small_enough(image, kMaxPixels, kMaxRows)) {
        const HeaderInfo info = read_header_info(image);
        const std::vector<RowPlace> rows = rows_by_index(image, name);
        if (info.end_of_header < 0 || rows.size() != static_cast<size_t>(image.height)) {
            __builtin_trap();
        }
    }
    if (image.pFile != nullptr) {
        bsb_close(&image);
    }
    std::remove(name.c_str());
    return 0;
}
