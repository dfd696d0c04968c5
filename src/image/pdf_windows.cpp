// The Windows build's PDF reader: it has no poppler yet, so a PDF is known and refused by name.
#include "common/cli.h"
#include "image/pdf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

[[noreturn]] void refuse(const std::string &path) {
    fail(path + ": PDF pictures need poppler, which the Windows build does not have yet\n");
}

std::unique_ptr<ImageReader> open_pdf(FILE * /*fp*/, const std::string &path) { refuse(path); }

bool is_pdf(const uint8_t *head, size_t size) { return size >= 5 && std::memcmp(head, "%PDF-", 5) == 0; }

}  // namespace

ImageFormat pdf_format() { return {"PDF", &is_pdf, &open_pdf}; }

// Held within 2^62 a side, so that a page's box of any size stays a count that can be compared.
int64_t pdf_pixels(double points, double dpi) { return std::llround(std::clamp(points * dpi / 72.0, -0x1p62, 0x1p62)); }

PdfPageFacts pdf_page_facts(const ImageSource &image, int /*page*/) { refuse(image.path); }

void read_pdf_part(ImageSource &image, const PdfPart & /*part*/) { refuse(image.path); }
