// A PDF page's geospatial dictionaries and the choice of its panel, on any bytes: qpdf opens
// them as a PDF without repairs, the first page's viewports (or LGIDict) are read, and the panel is
// chosen, the largest and the Nth (the first byte's N), and its points fitted. What cannot be
// read is a refusal with its reason, never a crash nor an exception out of here.
#include "geo/pdf_lgidict.h"
#include "geo/pdf_measure.h"
#include "image/pdf_dictionaries.h"

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    QPDF pdf;
    std::string error;
    PdfPageFacts facts;
    if (!open_pdf_dictionaries(pdf, data + 1, size - 1, error) || !read_page_facts(pdf, 1, facts, error)) {
        return 0;
    }
    read_lgidict(facts);
    for (const int asked : {0, static_cast<int>(data[0] % 8)}) {
        const PanelChoice choice = choose_pdf_panel(facts, asked);
        if (choice.found) {
            double a[6];
            (void)fit_unit_affine(choice.panel.lpts, choice.panel.gpts, a);
        }
    }
    return 0;
}
