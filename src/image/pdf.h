// PDF pictures in: a page rendered by poppler at a dpi, in bands, its dictionaries read by
// qpdf; both are in the module bsb-pdf.so (pdf_module_api.h), opened the first time a PDF is
// read. A file either library could read only by repairing it is refused, as is one that
// cannot be read. The Windows build has no poppler yet and refuses a PDF by name.
#pragma once

#include "image/pdf_facts.h"
#include "image/reader.h"
#include "image/source.h"

#include <cstdint>

// The PDF reader (reader.h): a PDF by its "%PDF-". Opened, it is the whole of page 1 (its
// CropBox) at 254 dpi; pdf_page_facts and read_pdf_part then choose what is read.
ImageFormat pdf_format();

inline constexpr double kDefaultPdfDpi = 254.0;
// The longest a band of a page may take to render before the PDF is refused; the program
// then ends, the band left unfinished.
inline constexpr double kPdfBandSeconds = 120.0;

// The most pixels a page (or its panel) is rendered to: a gigapixel, whose RGB the passes
// spool to 3 GB of temporary disk. A larger part is refused before anything is rendered.
inline constexpr int64_t kMaxPdfPixels = 1000000000;

// A rectangle of the page's rendering at a dpi, in its pixels from the top-left corner of
// its CropBox.
struct PdfPart {
    int page = 1;
    double dpi = kDefaultPdfDpi;
    bool antialias = true;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;  // 0: the whole page
    int32_t height = 0;
    int threads = 1;  // the bands rendered at once, at most
};

// The facts of a page of the PDF the image reads; a Failure "path: reason" when it has no
// such page or its dictionaries cannot be read.
PdfPageFacts pdf_page_facts(const ImageSource &image, int page);

// The size in pixels of a CropBox at a dpi.
int64_t pdf_pixels(double points, double dpi);

// Makes the image the part of the page given: its size and pixels. A part that does not lie
// on the page, or is too large (past 2^20 pixels a side or kMaxPdfPixels), is a Failure.
void read_pdf_part(ImageSource &image, const PdfPart &part);
