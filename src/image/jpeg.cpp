#include "image/jpeg.h"

#include "common/cli.h"
#include "image/rows.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

// libjpeg's header wants these first.
#include <jpeglib.h>

namespace {

// libjpeg reports an error by calling error_exit, which must not return: it jumps back to
// the call that was made, whose frame holds nothing that needs destroying.
struct ErrorJump {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool damaged = false;  // a warning of corrupt or missing data: the picture is broken
};

struct JpegState {
    jpeg_decompress_struct info{};
    ErrorJump error;
    bool created = false;
    bool adobe = false;  // CMYK stored inverted, as Adobe's programs write it
    int components = 3;
    std::vector<uint8_t> samples;  // one row as decoded
    std::string path;

    JpegState() = default;
    JpegState(const JpegState &) = delete;
    JpegState &operator=(const JpegState &) = delete;
    ~JpegState() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

[[noreturn]] void jump_back(j_common_ptr info) {
    auto *error = reinterpret_cast<ErrorJump *>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// libjpeg goes on past corrupt or missing data with a warning, inventing pixels: here that
// makes the picture broken, with the warning's text.
void on_message(j_common_ptr info, int level) {
    auto *error = reinterpret_cast<ErrorJump *>(info->err);
    if (level < 0 && !error->damaged) {
        (*info->err->format_message)(info, error->message);
        error->damaged = true;
    }
}

// The header and the start of decompression; false after an error.
bool start(JpegState &s, FILE *fp) {
    if (setjmp(s.error.jump) != 0) {
        return false;
    }
    jpeg_stdio_src(&s.info, fp);
    jpeg_read_header(&s.info, TRUE);
    switch (s.info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            s.info.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            s.info.out_color_space = JCS_CMYK;
            break;
        default:
            s.info.out_color_space = JCS_RGB;
    }
    s.adobe = s.info.saw_Adobe_marker != 0;
    jpeg_start_decompress(&s.info);
    return true;
}

// One row of samples; false after an error.
bool read_samples(JpegState &s) {
    if (setjmp(s.error.jump) != 0) {
        return false;
    }
    JSAMPROW row = s.samples.data();
    return jpeg_read_scanlines(&s.info, &row, 1) == 1 && !s.error.damaged;
}

uint8_t ink(unsigned colour, unsigned black) {
    return static_cast<uint8_t>(((255 - colour) * (255 - black) + 127) / 255);
}

void to_rgb(const JpegState &s, uint8_t *rgb) {
    const size_t width = s.info.output_width;
    const uint8_t *in = s.samples.data();
    if (s.components == 1) {
        for (size_t x = 0; x < width; ++x, rgb += 3) {
            rgb[0] = rgb[1] = rgb[2] = in[x];
        }
    } else if (s.components == 4) {
        for (size_t x = 0; x < width; ++x, in += 4, rgb += 3) {
            unsigned c[4] = {in[0], in[1], in[2], in[3]};
            for (unsigned &v : c) {
                v = s.adobe ? 255 - v : v;
            }
            rgb[0] = ink(c[0], c[3]);
            rgb[1] = ink(c[1], c[3]);
            rgb[2] = ink(c[2], c[3]);
        }
    } else {
        std::memcpy(rgb, in, width * 3);
    }
}

// The state of one decoding, from the file's start.
std::unique_ptr<JpegState> start_jpeg(FILE *fp, const std::string &path) {
    auto s = std::make_unique<JpegState>();
    s->path = path;
    s->info.err = jpeg_std_error(&s->error.manager);
    s->error.manager.error_exit = jump_back;
    s->error.manager.emit_message = on_message;
    jpeg_create_decompress(&s->info);
    s->created = true;
    if (!start(*s, fp) || s->error.damaged) {
        fail(path + ": " + s->error.message + "\n");
    }
    if (s->info.output_width > INT32_MAX || s->info.output_height > INT32_MAX) {
        fail(path + ": a JPEG of more than 2147483647 pixels a side\n");
    }
    s->components = s->info.output_components;
    allocate(s->samples, static_cast<size_t>(s->info.output_width) * static_cast<size_t>(s->components), path,
             "image row");
    return s;
}

ImageHeader header_of(const JpegState &s) {
    return {static_cast<int32_t>(s.info.output_width), static_cast<int32_t>(s.info.output_height)};
}

class JpegReader final : public RowByRowReader {
  public:
    JpegReader(FILE *fp, const std::string &path, std::unique_ptr<JpegState> state)
        : RowByRowReader("JPEG", header_of(*state), path), fp_(fp), path_(path), state_(std::move(state)) {}

  private:
    bool next_row(uint8_t *rgb, std::string &error) override {
        if (!read_samples(*state_)) {
            error = state_->path + ": " + state_->error.message + "\n";
            return false;
        }
        to_rgb(*state_, rgb);
        return true;
    }

    void restart() override {
        state_.reset();
        std::rewind(fp_);
        state_ = start_jpeg(fp_, path_);
    }

    FILE *fp_;
    std::string path_;
    std::unique_ptr<JpegState> state_;
};

// A JPEG's start marker.
bool is_jpeg(const uint8_t *head, size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::unique_ptr<ImageReader> open_jpeg(FILE *fp, const std::string &path) {
    return std::make_unique<JpegReader>(fp, path, start_jpeg(fp, path));
}

}  // namespace

ImageFormat jpeg_format() { return {"JPEG", is_jpeg, open_jpeg}; }
