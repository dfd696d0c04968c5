/*
 * Pixels are copied out of a one-row buffer, so a read may stop in mid-row and the next carries on
 * there.
 */
#include "image/rows.h"

#include "common/cli.h"

#include <algorithm>
#include <cstring>

RowByRowReader::RowByRowReader(const char *kind, ImageHeader header, const std::string &path)
    : kind_(kind), header_(header) {
    allocate(row_, static_cast<size_t>(header_.width) * 3, path, "image row");
    handed_ = static_cast<size_t>(header_.width);  // no row decoded yet
}

size_t RowByRowReader::read(uint8_t *rgb, size_t count, PixelFailure &failure) {
    const auto width = static_cast<size_t>(header_.width);
    size_t done = 0;
    while (done < count) {
        if (handed_ == width) {
            if (next_row_ >= header_.height || !next_row(row_.data(), error_)) {
                break;
            }
            ++next_row_;
            handed_ = 0;
        }
        // With rows of 100 pixels, 90 of them handed out, a read of 25 takes 10 here, then 15 from
        // the next row.
        const size_t n = std::min(count - done, width - handed_);
        std::memcpy(rgb + done * 3, row_.data() + handed_ * 3, n * 3);
        handed_ += n;
        done += n;
    }
    // Asking past the last row leaves error_ empty, hence kUnreadable; a decoder's message stays
    // until rewind.
    failure = !error_.empty() ? PixelFailure::kBroken : done < count ? PixelFailure::kUnreadable : PixelFailure::kNone;
    return done;
}

void RowByRowReader::rewind() {
    restart();
    error_.clear();
    next_row_ = 0;
    // Marks the held row as used up, so the next read decodes row 0 instead of handing out old
    // pixels.
    handed_ = static_cast<size_t>(header_.width);
}

std::string RowByRowReader::failure_message(PixelFailure failure, int64_t x, int64_t y) const {
    return failure == PixelFailure::kBroken ? error_ : unreadable_pixel_message(kind_, x, y);
}
