#include "convert/dump.h"

#include "common/workers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kUnfilledIndex = 255;            // a position that no "RGB/" line can fill
constexpr size_t kSlotBytes = size_t{256} * 1024;  // picture rows per job: about this much
constexpr int64_t kMaxParallelWidth = 1 << 19;     // wider charts are read through the stream
constexpr size_t kSlotsBudget = size_t{24} << 20;  // what the slots hold together, at most

// Every row located through the index table; a row whose record cannot be located where the
// chart's size says is read from wherever the stream was left, as only the stream can tell.
bool rows_can_be_located(BSBImage &image) {
    int64_t offset = 0;
    return image.height == 0 || bsb_locate_row(&image, 0, &offset) == 1 || offset >= 0;
}

}  // namespace

RowFormat rgb_format(const Colours &colours, int32_t width) {
    RowFormat format;
    format.bytes_per_row = static_cast<size_t>(width) * 3;
    format.spare = 1;
    format.transform = [colours, width](const uint8_t *indices, uint8_t *out) {
        // the table and the count in locals: the stores to `out` could otherwise be taken to
        // change them, and the loop would load them again for every pixel
        uint32_t table[256];
        std::memcpy(table, colours.rgb, sizeof table);
        const auto count = static_cast<size_t>(width);
        for (size_t x = 0; x < count; ++x, out += 3) {
            std::memcpy(out, &table[indices[x]], 4);
        }
    };
    return format;
}

RowFormat packed_format(int32_t width, int bits) {
    RowFormat format;
    format.bytes_per_row = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    format.transform = [width, bits](const uint8_t *indices, uint8_t *out) {
        const auto last = static_cast<uint8_t>((1U << bits) - 1U);
        if (bits == 8) {
            for (int32_t x = 0; x < width; ++x) {
                out[x] = std::min(indices[x], last);
            }
            return;
        }
        const int per_byte = 8 / bits;
        const size_t bytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
        std::memset(out, 0, bytes);
        for (int32_t x = 0; x < width; ++x) {
            const auto shift = static_cast<unsigned>(8 - bits * (x % per_byte + 1));
            out[x / per_byte] = static_cast<uint8_t>(out[x / per_byte] | std::min(indices[x], last) << shift);
        }
    };
    return format;
}

RowFormat nodata_format(int32_t width) {
    RowFormat format;
    format.bytes_per_row = static_cast<size_t>(width);
    format.transform = [width](const uint8_t *indices, uint8_t *out) {
        for (int32_t x = 0; x < width; ++x) {
            out[x] = indices[x] == kUnfilledIndex ? kUnfilledIndex : static_cast<uint8_t>(indices[x] + 1);
        }
    };
    return format;
}

namespace {

// How a dump's rows are shared out: no slots when they are read through the stream.
struct DumpLayout {
    int threads = 1;
    int64_t rows_per_job = 1;
    size_t slots = 0;
};

DumpLayout dump_layout(BSBImage &image, const RowFormat &format, int threads) {
    DumpLayout layout;
    layout.threads = threads;
    if (image.width > kMaxParallelWidth || !rows_can_be_located(image)) {
        return layout;
    }
    const size_t row_bytes = format.bytes_per_row + static_cast<size_t>(image.width);
    layout.rows_per_job = std::clamp<int64_t>(static_cast<int64_t>(kSlotBytes / (format.bytes_per_row + 1)), 1, 64);
    const auto rows = static_cast<size_t>(layout.rows_per_job);
    // the slots of all workers together hold about kSlotsBudget, whatever the threads
    const size_t slot_bytes = row_bytes * rows + sizeof(BSBRowStatus) * rows;
    layout.slots = std::clamp<size_t>(kSlotsBudget / slot_bytes, 3, static_cast<size_t>(threads) + 2);
    layout.threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), layout.slots - 2));
    return layout;
}

}  // namespace

DumpPlan plan_dump(BSBImage &image, const RowFormat &format, int threads) {
    const auto width = static_cast<size_t>(image.width);
    const DumpLayout layout = dump_layout(image, format, threads);
    DumpPlan plan;
    plan.format = format;
    plan.threads = layout.threads;
    plan.rows_per_job = layout.rows_per_job;
    plan.previous.assign(width, kUnfilledIndex);
    plan.out.resize(format.bytes_per_row + format.spare);
    plan.slots.resize(layout.slots);
    const auto rows = static_cast<size_t>(layout.rows_per_job);
    for (DumpSlot &slot : plan.slots) {
        slot.indices.resize(width * rows);
        slot.bytes.resize(format.bytes_per_row * rows + format.spare);
        slot.status.resize(rows);
    }
    return plan;
}

uint64_t dump_plan_bytes(BSBImage &image, const RowFormat &format, int threads) {
    const DumpLayout layout = dump_layout(image, format, threads);
    const auto width = uint64_t{static_cast<uint32_t>(image.width)};
    const auto rows = static_cast<uint64_t>(layout.rows_per_job);
    const uint64_t slot = (width + format.bytes_per_row + sizeof(BSBRowStatus)) * rows + format.spare;
    return width + format.bytes_per_row + format.spare + slot * layout.slots;
}

namespace {

void warn_of(const BSBImage &image, const BSBRowStatus &status, const WarningSink &warn) {
    char warning[128];
    if (bsb_row_warning(&image, &status, warning, sizeof warning) > 0) {
        warn(warning);
    }
}

// Rows read one after another through the chart's stream: for charts too wide for the
// workers' slots, and those whose rows cannot all be located.
void dump_streamed(BSBImage &image, DumpPlan &plan, const RowWriter &write) {
    for (int32_t y = 0; y < image.height; ++y) {
        bsb_seek_to_row(&image, y);  // a failed seek or read still writes the row as it stands
        bsb_read_row(&image, plan.previous.data());
        plan.format.transform(plan.previous.data(), plan.out.data());
        write(plan.out.data(), 1);
    }
}

void dump_in_order(BSBImage &image, DumpPlan &plan, const RowWriter &write, const WarningSink &warn) {
    const auto width = static_cast<size_t>(image.width);
    const size_t row_bytes = plan.format.bytes_per_row;
    const int64_t per_job = plan.rows_per_job;
    const int64_t jobs = (image.height + per_job - 1) / per_job;
    auto rows_of = [&](int64_t job) { return std::min<int64_t>(per_job, image.height - job * per_job); };
    auto make = [&](int64_t job, int s) {
        DumpSlot &slot = plan.slots[static_cast<size_t>(s)];
        for (int64_t r = 0; r < rows_of(job); ++r) {
            int64_t offset = 0;
            bsb_locate_row(&image, static_cast<int32_t>(job * per_job + r), &offset);
            BSBRowStatus &status = slot.status[static_cast<size_t>(r)];
            uint8_t *indices = slot.indices.data() + static_cast<size_t>(r) * width;
            bsb_read_row_at(&image, offset, indices, &status);
            if (status.written == image.width) {
                plan.format.transform(indices, slot.bytes.data() + static_cast<size_t>(r) * row_bytes);
            }
        }
    };
    const uint8_t *previous = plan.previous.data();
    auto put = [&](int64_t job, int s) {
        DumpSlot &slot = plan.slots[static_cast<size_t>(s)];
        const int64_t rows = rows_of(job);
        for (int64_t r = 0; r < rows; ++r) {
            const BSBRowStatus &status = slot.status[static_cast<size_t>(r)];
            warn_of(image, status, warn);
            uint8_t *indices = slot.indices.data() + static_cast<size_t>(r) * width;
            if (status.written < image.width) {
                const auto done = static_cast<size_t>(status.written);
                std::memcpy(indices + done, previous + done, width - done);
                // through the spare row: the spare bytes would land on the next row here
                plan.format.transform(indices, plan.out.data());
                std::memcpy(slot.bytes.data() + static_cast<size_t>(r) * row_bytes, plan.out.data(), row_bytes);
            }
            previous = indices;
        }
        write(slot.bytes.data(), rows);
        return true;
    };
    run_in_order(jobs, plan.threads, static_cast<int>(plan.slots.size()), make, put);
}

}  // namespace

void dump_rows(BSBImage &image, DumpPlan &plan, const RowWriter &write, const WarningSink &warn) {
    if (plan.slots.empty()) {
        dump_streamed(image, plan, write);
    } else {
        dump_in_order(image, plan, write, warn);
    }
}
