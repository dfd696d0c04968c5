// The module bsb-pdf.so holds all that calls poppler (rendering) and qpdf (the document's
// dictionaries), which a plain pack never needs: the reader opens it the first time a PDF is
// read. This is the table of its functions, which the module gives and the reader checks; its
// code throws nothing of its own.
#pragma once

#include "image/pdf_facts.h"

#include <cstdint>
#include <string>

namespace bsb_pdf {

// Raised whenever the table changes: a module of another build is refused, not called.
inline constexpr unsigned kModuleAbi = 4;
inline constexpr const char *kModuleFile = "bsb-pdf.so";
inline constexpr const char *kModuleEntry = "bsb_pdf_module";

struct Document;

// How a page is rendered.
struct Rendering {
    double dpi = 254.0;
    bool antialias = true;
    double seconds = 120.0;  // a band that takes longer is refused, and the program ends
};

struct ModuleFunctions {
    unsigned abi = 0;
    const char *version = nullptr;  // the build's version, as --version prints it
    // Opens the PDF with both libraries, each told to repair nothing: a file either can read
    // only by repairing it, or cannot read, is null with the reason in `error`.
    Document *(*open)(const char *path, std::string &error) = nullptr;
    void (*close)(Document *d) = nullptr;
    // The facts of page `page` (from 1); false with the reason in `error`.
    bool (*describe)(Document *d, int page, PdfPageFacts &facts, std::string &error) = nullptr;
    // Renders the rectangle (x, y, width, height), in pixels of the whole page's rendering
    // (its CropBox) at the dpi, into `rgb` (three bytes a pixel, rows of `width`). False with
    // the reason in `error`: a library that complained, or a band past the time limit. Bands
    // may be rendered on several threads at once, each on a poppler document of its own.
    bool (*render)(Document *d, int page, const Rendering &how, int x, int y, int width, int height, uint8_t *rgb,
                   std::string &error) = nullptr;
};

using ModuleEntry = const ModuleFunctions *(*)(unsigned abi);

}  // namespace bsb_pdf

// The module's one exported symbol: its table, null when `abi` is not the module's.
extern "C" const bsb_pdf::ModuleFunctions *bsb_pdf_module(unsigned abi);
