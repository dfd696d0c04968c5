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
#include <vector>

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

// A poppler document and its page: one band renders on each at a time, poppler's documents
// not being safe on several threads. A band abandoned past the time limit holds its own,
// which may outlive the document's closing.
struct Poppler {
    std::unique_ptr<poppler::document> document;
    std::unique_ptr<poppler::page> page;
    int page_number = 0;
};

// The documents bands render on: as many as bands have been rendered at once, each opened
// from the file when a band finds none idle.
struct Renderers {
    std::string path;
    std::shared_ptr<Complaints> complaints = std::make_shared<Complaints>();
    std::mutex lock;
    std::vector<std::shared_ptr<Poppler>> idle;
    int busy = 0;  // the documents taken by bands being rendered
};

struct Document {
    QPDF qpdf;
    std::shared_ptr<Renderers> renderers = std::make_shared<Renderers>();
};

}  // namespace bsb_pdf

namespace {

using bsb_pdf::Document;

// What a library's exception says, in the words of the program's other messages.
std::string reason_of(const std::exception &e) {
    return dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? "out of memory" : e.what();
}

void listen(bsb_pdf::Complaints &c) { poppler::set_debug_error_function(&bsb_pdf::Complaints::hear, &c); }

// poppler's reading of the file, which must take no repair; null with the reason in `error`.
std::shared_ptr<bsb_pdf::Poppler> load_poppler(const std::string &path, bsb_pdf::Complaints &complaints,
                                               std::string &error) {
    auto p = std::make_shared<bsb_pdf::Poppler>();
    p->document.reset(poppler::document::load_from_file(path));
    const std::string complaint = complaints.take();
    if (!p->document) {
        error = "poppler cannot read it" + (complaint.empty() ? std::string() : ": " + complaint);
        return nullptr;
    }
    if (!complaint.empty()) {
        error = "poppler reads it only by repairing it: " + complaint;
        return nullptr;
    }
    if (p->document->is_locked()) {
        error = "it is encrypted with a password";
        return nullptr;
    }
    return p;
}

Document *open_document(const char *path, std::string &error) {
    try {
        auto d = std::make_unique<Document>();
        if (!open_pdf_dictionaries(d->qpdf, path, error)) {
            return nullptr;
        }
        bsb_pdf::Renderers &r = *d->renderers;
        r.path = path;
        listen(*r.complaints);
        std::shared_ptr<bsb_pdf::Poppler> p = load_poppler(r.path, *r.complaints, error);
        if (!p) {
            return nullptr;
        }
        r.idle.push_back(std::move(p));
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

// An idle document for a band, read again from the file when every one is rendering; null
// with the reason in `error`. The complaints are heard from the first band on.
std::shared_ptr<bsb_pdf::Poppler> take_renderer(bsb_pdf::Renderers &r, std::string &error) {
    const std::lock_guard<std::mutex> held(r.lock);
    if (r.busy == 0) {
        listen(*r.complaints);
    }
    std::shared_ptr<bsb_pdf::Poppler> p;
    if (r.idle.empty()) {
        p = load_poppler(r.path, *r.complaints, error);
    } else {
        p = std::move(r.idle.back());
        r.idle.pop_back();
    }
    r.busy += p ? 1 : 0;
    return p;
}

void give_back(bsb_pdf::Renderers &r, std::shared_ptr<bsb_pdf::Poppler> p) {
    const std::lock_guard<std::mutex> held(r.lock);
    --r.busy;
    r.idle.push_back(std::move(p));
}

// One band of the page, on this thread, in three bytes a pixel (the same pixels as in four:
// poppler draws the colours alike, and the paper is opaque).
bool render_band(bsb_pdf::Poppler &p, bsb_pdf::Complaints &complaints, const bsb_pdf::Rendering &how, int x, int y,
                 int width, int height, poppler::image &band, std::string &error) {
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, how.antialias);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, how.antialias);
    renderer.set_paper_color(0xffffffff);
    band = renderer.render_page(p.page.get(), how.dpi, how.dpi, x, y, width, height);
    const std::string complaint = complaints.take();
    if (!complaint.empty()) {
        error = "poppler renders it only by repairing it: " + complaint;
        return false;
    }
    if (!band.is_valid() || band.width() != width || band.height() != height) {
        error = "poppler cannot render its page";
        return false;
    }
    return true;
}

// The band's RGB, from rows whose ends poppler pads to four bytes.
void copy_band(const poppler::image &band, uint8_t *rgb) {
    const auto row_bytes = static_cast<size_t>(band.width()) * 3;
    for (int row = 0; row < band.height(); ++row) {
        std::memcpy(rgb + row_bytes * static_cast<size_t>(row),
                    band.const_data() + ptrdiff_t{row} * band.bytes_per_row(), row_bytes);
    }
}

// What a band's thread leaves: its rendering, or why there is none.
struct Outcome {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    bool ok = false;
    std::string error;
    poppler::image band;
};

// The band on a thread of its own, waited for up to the time limit: one that has not finished
// then is left running, holding what it renders from, and the program ends with the refusal.
// Bands may be asked for on several threads at once, each rendering on a document of its own.
bool render_rect(Document *d, int page, const bsb_pdf::Rendering &how, int x, int y, int width, int height,
                 uint8_t *rgb, std::string &error) {
    try {
        const std::shared_ptr<bsb_pdf::Renderers> renderers = d->renderers;
        std::shared_ptr<bsb_pdf::Poppler> p = take_renderer(*renderers, error);
        if (!p) {
            return false;
        }
        if (!take_page(*p, page, error)) {
            give_back(*renderers, std::move(p));
            return false;
        }
        auto outcome = std::make_shared<Outcome>();
        std::thread worker([renderers, p, outcome, how, x, y, width, height] {
            std::string why;
            bool ok = false;
            try {  // the band is the worker's until it is done, and then the caller's
                ok = render_band(*p, *renderers->complaints, how, x, y, width, height, outcome->band, why);
            } catch (const std::exception &e) {
                why = reason_of(e);
            }
            give_back(*renderers, p);
            const std::lock_guard<std::mutex> held(outcome->lock);
            outcome->done = true;
            outcome->ok = ok;
            outcome->error = why;
            outcome->done_signal.notify_all();
        });
        p.reset();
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
        copy_band(outcome->band, rgb);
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
