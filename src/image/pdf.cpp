#include "image/pdf.h"

#include "common/cli.h"
#include "common/modules.h"
#include "image/pdf_module_api.h"
#include "platform/module.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr const char *kKind = "PDF";
// A band's RGB: what one call of poppler renders (it holds three bytes a pixel twice over
// while it does). Its rows stay the same for any number of threads, as poppler's rendering of
// a slice is not always the same pixels when it begins on another row.
constexpr size_t kBandBytes = size_t{16} << 20;
// Bands rendered ahead at once, as many as there are threads up to this, each on a thread and
// a poppler document of its own, interpreting the whole page again: each holds some 48 MiB
// while it renders, and a third would take the peak past 256 MiB.
constexpr int kMostAhead = 2;
constexpr int64_t kMaxSide = 1 << 20;  // poppler's rendering counts in int

// The module's table, or why it cannot be had: looked for as bsb-geo.so is.
struct Loaded {
    // Null when the module could not be had; why then holds the message to fail with.
    const bsb_pdf::ModuleFunctions *functions = nullptr;
    std::string why;
};

// The address of this very function tells which program or library file the code sits in, and the
// module is looked for from that file's folder.
Loaded load_module() {
    const std::string folder = bsb_platform::folder_of_code(reinterpret_cast<const void *>(&load_module));
    const std::string needs =
        "chartpack: a PDF picture needs the module " + std::string(bsb_pdf::kModuleFile) + " (poppler, qpdf), which ";
    Loaded loaded;
    loaded.functions = module_functions<bsb_pdf::ModuleFunctions, bsb_pdf::ModuleEntry>(
        module_places(folder.empty() ? "." : folder, bsb_pdf::kModuleFile), bsb_pdf::kModuleEntry, bsb_pdf::kModuleAbi,
        needs, loaded.why);
    return loaded;
}

// The static is set up once, even with several threads calling, so a failed load is remembered too
// and each later call fails with the same reason.
const bsb_pdf::ModuleFunctions &pdf_module() {
    static const Loaded loaded = load_module();
    if (loaded.functions == nullptr) {
        fail(loaded.why);
    }
    return *loaded.functions;
}

// Why the part is not rendered: more pixels than kMaxPdfPixels. Empty when it may be.
std::string past_render_limit(const std::string &path, const PdfPart &part) {
    if (int64_t{part.width} * part.height <= kMaxPdfPixels) {
        return {};
    }
    return path + ": page " + std::to_string(part.page) + " at " + std::to_string(std::lround(part.dpi)) + " dpi is " +
           std::to_string(part.width) + " x " + std::to_string(part.height) +
           " pixels to render, more than the limit of " + std::to_string(kMaxPdfPixels / 1000000) +
           " megapixels: give a lower --dpi\n";
}

struct DocumentClose {
    void operator()(bsb_pdf::Document *d) const { pdf_module().close(d); }
};
using DocumentPtr = std::shared_ptr<bsb_pdf::Document>;

}  // namespace

struct PdfPages {
    DocumentPtr document;
    std::string path;
};

namespace {

// Declared ahead because PdfReader initialises seconds_ with it.
double band_seconds();

// A part of a page, rendered a band of rows at a time as the pixels are read in order.
class PdfReader final : public ImageReader {
  public:
    PdfReader(PdfPages pages, const PdfPart &part) : pages_(std::move(pages)), part_(part) {
        const auto row_bytes = static_cast<size_t>(part.width) * 3;
        band_rows_ = static_cast<int32_t>(std::clamp<size_t>(kBandBytes / row_bytes, 1, size_t(part.height)));
        ahead_most_ = std::clamp(part.threads, 1, kMostAhead);
    }
    PdfReader(const PdfReader &) = delete;
    PdfReader &operator=(const PdfReader &) = delete;
    ~PdfReader() override = default;  // waits for the bands rendered ahead

    [[nodiscard]] ImageHeader header() const override { return {part_.width, part_.height}; }
    [[nodiscard]] PlaceFacts place_facts() const override { return PlaceFacts::kPdfPage; }
    [[nodiscard]] const PdfPages *pdf_pages() const override { return &pages_; }

    // Copies from band to band until count pixels are done. Running past the last pixel gives
    // kUnreadable and a failed rendering kBroken; in both cases the pixels copied before it are
    // counted in the result.
    size_t read(uint8_t *rgb, size_t count, PixelFailure &failure) override {
        failure = PixelFailure::kNone;
        const int64_t total = int64_t{part_.width} * part_.height;
        size_t done = 0;
        while (done < count) {
            if (next_ >= total) {
                failure = PixelFailure::kUnreadable;
                break;
            }
            const auto row = static_cast<int32_t>(next_ / part_.width);
            // The height is 0 at first and after a failure, so a band is then rendered whatever
            // the row.
            if (row < band_first_ || row >= band_first_ + band_height_) {
                if (!render_band(row)) {
                    failure = PixelFailure::kBroken;
                    break;
                }
            }
            // With a width of 100, a band of rows 10 to 19 and next_ at 1550, the band ends at
            // pixel 2000: the copy starts at offset 550 and takes at most 450 pixels.
            const int64_t band_end = int64_t{band_first_ + band_height_} * part_.width;
            const auto n = static_cast<size_t>(std::min<int64_t>(band_end - next_, int64_t(count - done)));
            const int64_t offset = next_ - int64_t{band_first_} * part_.width;
            std::memcpy(rgb + done * 3, band_.data() + offset * 3, n * 3);
            done += n;
            next_ += static_cast<int64_t>(n);
        }
        return done;
    }

    // The band in memory stays; if it does not hold row 0, the next read renders again.
    void rewind() override { next_ = 0; }

    [[nodiscard]] std::string failure_message(PixelFailure failure, int64_t x, int64_t y) const override {
        return failure == PixelFailure::kBroken ? error_ : unreadable_pixel_message(kKind, x, y);
    }

  private:
    struct Band {
        // No row is -1, so an empty Band never passes for one rendered ahead.
        int32_t first = -1;
        int32_t height = 0;
        std::vector<uint8_t> rgb;
        bool ok = false;
        std::string why;
    };

    // The band from `row` on, on a thread rendering ahead.
    [[nodiscard]] Band rendered(int32_t row) const {
        Band band;
        band.first = row;
        band.height = std::min(band_rows_, part_.height - row);
        band.rgb.resize(static_cast<size_t>(part_.width) * 3 * static_cast<size_t>(band.height));
        const bsb_pdf::Rendering how{part_.dpi, part_.antialias, seconds_};
        band.ok = pdf_module().render(pages_.document.get(), part_.page, how, part_.x, part_.y + row, part_.width,
                                      band.height, band.rgb.data(), band.why);
        return band;
    }

    // The band from `row` on, rendered ahead when it was the next; those after it are then
    // rendered while the pixels of this one are read.
    bool render_band(int32_t row) {
        error_ = past_render_limit(pages_.path, part_);
        if (!error_.empty()) {
            return false;
        }
        if (ahead_.empty() || ahead_.front().first != row) {
            ahead_.clear();  // after a rewind: what was ahead is waited for and dropped
            render_ahead(row);
        }
        Band band = ahead_.front().second.get();
        ahead_.pop_front();
        if (!band.ok) {
            band_height_ = 0;
            error_ = pages_.path + ": " + band.why + "\n";
            return false;
        }
        band_first_ = band.first;
        band_height_ = band.height;
        band_ = std::move(band.rgb);
        render_ahead(row + band_height_);
        return true;
    }

    // Starts the bands from `row` on until as many as may be are ahead.
    void render_ahead(int32_t row) {
        int32_t next = ahead_.empty() ? row : ahead_.back().first + band_rows_;
        while (static_cast<int>(ahead_.size()) < ahead_most_ && next < part_.height) {
            ahead_.emplace_back(next, std::async(std::launch::async, [this, next] { return rendered(next); }));
            next += band_rows_;
        }
    }

    PdfPages pages_;
    PdfPart part_;
    int32_t band_rows_ = 1;
    int32_t band_first_ = 0;
    int32_t band_height_ = 0;
    std::vector<uint8_t> band_;
    int64_t next_ = 0;
    std::string error_;
    double seconds_ = band_seconds();
    int ahead_most_ = 1;
    std::deque<std::pair<int32_t, std::future<Band>>> ahead_;  // last: waited for first
};

// The time limit of a band: BSB_PDF_SECONDS when it is a number of seconds, else the default.
double band_seconds() {
    const char *given = std::getenv("BSB_PDF_SECONDS");
    char *end = nullptr;
    const double seconds = given != nullptr ? std::strtod(given, &end) : 0.0;
    // The whole text must be a number: "30" gives 30 seconds, while "30s", "0" and "-5" give the
    // default. The upper limit also keeps out an infinity.
    return given != nullptr && end != given && *end == '\0' && seconds > 0.0 && seconds <= 86400.0 ? seconds
                                                                                                   : kPdfBandSeconds;
}

const PdfPages &pdf_pages(const ImageSource &image) {
    const PdfPages *pages = image.reader->pdf_pages();
    if (pages == nullptr) {
        fail(image.path + ": not a PDF\n");
    }
    return *pages;
}

PdfPageFacts facts_of(const PdfPages &pages, int page) {
    PdfPageFacts facts;
    std::string why;
    if (!pdf_module().describe(pages.document.get(), page, facts, why)) {
        fail(pages.path + ": " + why + "\n");
    }
    return facts;
}

// The part's size settled (0: the whole page) and checked against the page.
PdfPart settled(const PdfPageFacts &facts, const std::string &path, PdfPart part) {
    const int64_t page_width = pdf_pixels(facts.crop[2] - facts.crop[0], part.dpi);
    const int64_t page_height = pdf_pixels(facts.crop[3] - facts.crop[1], part.dpi);
    // A quarter turn swaps the sides: 612 by 792 points at 254 dpi is 2159 by 2794 pixels, or 2794
    // by 2159 when turned. The part is measured on the turned page.
    const bool turned = facts.rotate == 90 || facts.rotate == 270;
    const int64_t across = turned ? page_height : page_width;
    const int64_t down = turned ? page_width : page_height;
    if (part.width == 0) {
        part.x = 0;
        part.y = 0;
        // One above the limit is enough to fail the check below, and keeps a huge page from
        // overflowing the 32-bit fields.
        part.width = static_cast<int32_t>(std::min(across, kMaxSide + 1));
        part.height = static_cast<int32_t>(std::min(down, kMaxSide + 1));
    }
    if (part.width > kMaxSide || part.height > kMaxSide) {
        fail(path + ": page " + std::to_string(part.page) + " at " + std::to_string(std::lround(part.dpi)) +
             " dpi is more than " + std::to_string(kMaxSide) + " pixels a side\n");
    }
    // Added in 64 bits, since a large x or y plus the size could pass the 32-bit range. A height
    // of 0 beside a width that was given ends here as well.
    if (part.width < 1 || part.height < 1 || part.x < 0 || part.y < 0 || part.x + int64_t{part.width} > across ||
        part.y + int64_t{part.height} > down) {
        fail(path + ": the part to read does not lie on page " + std::to_string(part.page) + "\n");
    }
    return part;
}

std::unique_ptr<ImageReader> open_pdf(FILE * /*fp*/, const std::string &path) {
    if (is_standard_stream(path.c_str())) {
        fail("-: a PDF is read from its file, which both libraries open themselves: name it, not standard input\n");
    }
    std::string why;
    bsb_pdf::Document *opened = pdf_module().open(path.c_str(), why);
    if (opened == nullptr) {
        fail(path + ": " + why + "\n");
    }
    PdfPages pages{DocumentPtr(opened, DocumentClose{}), path};
    const PdfPart whole = settled(facts_of(pages, 1), path, PdfPart{});
    return std::make_unique<PdfReader>(std::move(pages), whole);
}

bool is_pdf(const uint8_t *head, size_t size) { return size >= 5 && std::memcmp(head, "%PDF-", 5) == 0; }

}  // namespace

ImageFormat pdf_format() { return {kKind, &is_pdf, &open_pdf}; }

// Held within 2^62 a side, so that a page's box of any size stays a count that can be compared.
int64_t pdf_pixels(double points, double dpi) { return std::llround(std::clamp(points * dpi / 72.0, -0x1p62, 0x1p62)); }

PdfPageFacts pdf_page_facts(const ImageSource &image, int page) { return facts_of(pdf_pages(image), page); }

void read_pdf_part(ImageSource &image, const PdfPart &part) {
    const PdfPages pages = pdf_pages(image);  // a copy: the reader that holds them is replaced
    const PdfPart settled_part = settled(facts_of(pages, part.page), pages.path, part);
    const std::string past = past_render_limit(pages.path, settled_part);
    if (!past.empty()) {
        fail(past);
    }
    image.reader = std::make_unique<PdfReader>(pages, settled_part);
    image.width = settled_part.width;
    image.height = settled_part.height;
}
