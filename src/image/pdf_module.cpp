// The module bsb-pdf.so (pdf_module_api.h): qpdf reads the document's dictionaries and
// refuses a file it could read only by repairing it; poppler renders the page's bands and its
// complaints (a damaged cross-reference table it rebuilt, a stream it could not decode, ...)
// refuse the band. Nothing thrown leaves the module.
#include "image/pdf_dictionaries.h"
#include "image/pdf_module_api.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#ifndef BSB_VERSION
#error "BSB_VERSION must be defined"
#endif

namespace bsb_pdf {

// poppler's complaints while it works on the document: each one a repair or a failure. Its
// message hook is the library's own, set around each call (one call at a time).
struct Complaints {
    std::mutex lock;
    std::string first;
    static void hear(const std::string &message, void *closure) {
        auto *c = static_cast<Complaints *>(closure);
        const std::lock_guard<std::mutex> held(c->lock);
        if (c->first.empty()) {
            c->first = message;
        }
    }
    std::string take() {
        const std::lock_guard<std::mutex> held(lock);
        return std::exchange(first, {});
    }
};

// poppler's document and page, shared with a band's rendering, which may outlive the
// document's closing when it is abandoned past the time limit.
struct Poppler {
    std::unique_ptr<poppler::document> document;
    std::unique_ptr<poppler::page> page;
    int page_number = 0;
    Complaints complaints;
};

struct Document {
    QPDF qpdf;
    std::shared_ptr<Poppler> poppler = std::make_shared<Poppler>();
};

}  // namespace bsb_pdf

namespace {

using bsb_pdf::Document;

// What a library's exception says, in the words of the program's other messages.
std::string reason_of(const std::exception &e) {
    return dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? "out of memory" : e.what();
}

void listen(bsb_pdf::Poppler &p) { poppler::set_debug_error_function(&bsb_pdf::Complaints::hear, &p.complaints); }

Document *open_document(const char *path, std::string &error) {
    try {
        auto d = std::make_unique<Document>();
        if (!open_pdf_dictionaries(d->qpdf, path, error)) {
            return nullptr;
        }
        bsb_pdf::Poppler &p = *d->poppler;
        listen(p);
        p.document.reset(poppler::document::load_from_file(path));
        const std::string complaint = p.complaints.take();
        if (!p.document) {
            error = "poppler cannot read it" + (complaint.empty() ? std::string() : ": " + complaint);
            return nullptr;
        }
        if (!complaint.empty()) {
            error = "poppler reads it only by repairing it: " + complaint;
            return nullptr;
        }
        if (p.document->is_locked()) {
            error = "it is encrypted with a password";
            return nullptr;
        }
        return d.release();
    } catch (const std::exception &e) {
        error = reason_of(e);
        return nullptr;
    }
}

void close_document(Document *d) { delete d; }  // NOLINT(cppcoreguidelines-owning-memory): the table's close

bool describe_page(Document *d, int page, PdfPageFacts &facts, std::string &error) {
    return read_page_facts(d->qpdf, page, facts, error);
}

bool take_page(bsb_pdf::Poppler &p, int page, std::string &error) {
    if (p.page_number == page) {
        return true;
    }
    if (page < 1 || page > p.document->pages()) {
        error = "it has no page " + std::to_string(page);
        return false;
    }
    p.page.reset(p.document->create_page(page - 1));
    p.page_number = p.page ? page : 0;
    if (!p.page) {
        error = "poppler cannot read page " + std::to_string(page);
    }
    return p.page != nullptr;
}

// One band of the page into `rgb`, on this thread.
bool render_band(bsb_pdf::Poppler &p, const bsb_pdf::Rendering &how, int x, int y, int width, int height, uint8_t *rgb,
                 std::string &error) {
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, how.antialias);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, how.antialias);
    renderer.set_paper_color(0xffffffff);
    poppler::image band = renderer.render_page(p.page.get(), how.dpi, how.dpi, x, y, width, height);
    const std::string complaint = p.complaints.take();
    if (!complaint.empty()) {
        error = "poppler renders it only by repairing it: " + complaint;
        return false;
    }
    if (!band.is_valid() || band.width() != width || band.height() != height) {
        error = "poppler cannot render its page";
        return false;
    }
    // A pixel in 32 bits, 0xAARRGGBB in the host's order, opaque on the white paper.
    for (int row = 0; row < height; ++row) {
        const auto *in = reinterpret_cast<const uint8_t *>(band.const_data()) + ptrdiff_t{row} * band.bytes_per_row();
        uint8_t *out = rgb + ptrdiff_t{row} * width * 3;
        for (ptrdiff_t col = 0; col < width; ++col) {
            uint32_t argb = 0;
            std::memcpy(&argb, in + col * 4, 4);
            out[col * 3] = static_cast<uint8_t>(argb >> 16);
            out[col * 3 + 1] = static_cast<uint8_t>(argb >> 8);
            out[col * 3 + 2] = static_cast<uint8_t>(argb);
        }
    }
    return true;
}

// The band on a thread of its own, waited for up to the time limit: one that has not finished
// then is left running, holding what it renders from, and the program ends with the refusal.
bool render_rect(Document *d, int page, const bsb_pdf::Rendering &how, int x, int y, int width, int height,
                 uint8_t *rgb, std::string &error) {
    try {
        const std::shared_ptr<bsb_pdf::Poppler> p = d->poppler;
        listen(*p);
        if (!take_page(*p, page, error)) {
            return false;
        }
        struct Outcome {
            std::mutex lock;
            std::condition_variable done_signal;
            bool done = false;
            bool ok = false;
            std::string error;
            std::vector<uint8_t> rgb;
        };
        auto outcome = std::make_shared<Outcome>();
        outcome->rgb.resize(size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height));
        std::thread worker([p, outcome, how, x, y, width, height] {
            std::string why;
            bool ok = false;
            try {
                ok = render_band(*p, how, x, y, width, height, outcome->rgb.data(), why);
            } catch (const std::exception &e) {
                why = reason_of(e);
            }
            const std::lock_guard<std::mutex> held(outcome->lock);
            outcome->done = true;
            outcome->ok = ok;
            outcome->error = why;
            outcome->done_signal.notify_all();
        });
        std::unique_lock<std::mutex> held(outcome->lock);
        const bool finished = outcome->done_signal.wait_for(held, std::chrono::duration<double>(how.seconds),
                                                            [&] { return outcome->done; });
        if (!finished) {
            held.unlock();
            worker.detach();
            error = "page " + std::to_string(page) + " did not finish rendering in " +
                    std::to_string(static_cast<int>(how.seconds)) + " seconds";
            return false;
        }
        held.unlock();
        worker.join();
        if (!outcome->ok) {
            error = outcome->error;
            return false;
        }
        std::memcpy(rgb, outcome->rgb.data(), outcome->rgb.size());
        return true;
    } catch (const std::exception &e) {
        error = reason_of(e);
        return false;
    }
}

constexpr bsb_pdf::ModuleFunctions kFunctions{
    bsb_pdf::kModuleAbi, BSB_VERSION, &open_document, &close_document, &describe_page, &render_rect,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const bsb_pdf::ModuleFunctions *bsb_pdf_module(unsigned abi) {
    return abi == bsb_pdf::kModuleAbi ? &kFunctions : nullptr;
}
