// A reader whose rows come one after another from its decoder, each made RGB (three bytes a
// pixel, rows from the top): a JPEG's or a TIFF's. It hands them out as pixels, a row
// decoded whenever the one in hand is used up.
#pragma once

#include "image/reader.h"

#include <cstdint>
#include <string>
#include <vector>

class RowByRowReader : public ImageReader {
  public:
    [[nodiscard]] ImageHeader header() const override { return header_; }
    size_t read(uint8_t *rgb, size_t count, PixelFailure &failure) override;
    void rewind() override;
    [[nodiscard]] std::string failure_message(PixelFailure failure, int64_t x, int64_t y) const override;

  protected:
    RowByRowReader(const char *kind, ImageHeader header, const std::string &path);
    // The next row's RGB into `rgb` (width x 3 bytes); false with "path: reason\n" in `error`
    // when the picture is broken there.
    virtual bool next_row(uint8_t *rgb, std::string &error) = 0;
    // The decoder again at the first row.
    virtual void restart() = 0;

  private:
    const char *kind_;  // "JPEG", "TIFF": for messages
    ImageHeader header_;
    std::vector<uint8_t> row_;
    size_t handed_ = 0;     // pixels of row_ handed out
    int64_t next_row_ = 0;  // the next row to decode
    std::string error_;     // why the picture could not be decoded: "path: reason"
};
