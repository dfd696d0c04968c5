// A PDF's dictionaries through qpdf, for the PDF module and the fuzz target of where a page
// lies: the document opened without repairs, and a page's facts copied as plain values.
#pragma once

#include "image/pdf_facts.h"

#include <cstddef>
#include <string>

class QPDF;

// Opens the PDF at `path`, or of the `size` bytes at `bytes`,
// with qpdf told not to repair it, every object read once so that a stream whose length lies
// is met now; false with the reason, or the first repair qpdf would have made, in `error`.
bool open_pdf_dictionaries(QPDF &pdf, const char *path, std::string &error);
bool open_pdf_dictionaries(QPDF &pdf, const unsigned char *bytes, size_t size, std::string &error);

// The facts of page `page` (from 1); false with the reason in `error`.
bool read_page_facts(QPDF &pdf, int page, PdfPageFacts &facts, std::string &error);
