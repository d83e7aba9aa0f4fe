#include "mupdf_document.h"

#include "failure_reason.h"
#include "logging.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <QSysInfo>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace quillora {

namespace {

// Past this a page image is refused rather than risk an allocation that the
// system grants lazily and then cannot back: 512 MiB is an A3 page at 300%
// on a screen with device pixel ratio 2, with room to spare.
constexpr std::int64_t MAX_IMAGE_BYTES = std::int64_t{512} << 20;

// A page image is several MiB of fresh memory, written once from top to
// bottom. Faulting it in 4 KiB at a time costs as much as rendering the page
// on some systems (virtual machines above all), so on Linux the buffer is
// aligned for and offered to transparent huge pages: a few faults instead of
// a thousand. Elsewhere, and for small images, it is plain heap memory.
unsigned char* allocate_pixels(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (bytes >= huge_page) {
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        if (void* p = std::aligned_alloc(huge_page, rounded)) {
            madvise(p, rounded, MADV_HUGEPAGE); // only a hint; failure changes nothing
            return static_cast<unsigned char*>(p);
        }
    }
#endif
    return static_cast<unsigned char*>(std::malloc(bytes));
}

void free_pixels(void* pixels) { std::free(pixels); }

// Runs `call` -- MuPDF calls only, no C++ objects with destructors -- inside
// MuPDF's setjmp-based try, and turns a MuPDF error into MupdfError. This is
// the one place where fz_try/fz_catch appear; everything else in this file
// goes through it. A longjmp out of `call` unwinds only plain C frames.
template <typename Call>
auto guarded(fz_context* ctx, Call&& call) -> std::invoke_result_t<Call&> {
    using Result = std::invoke_result_t<Call&>;
    if constexpr (std::is_void_v<Result>) {
        fz_try(ctx) { call(); }
        fz_catch(ctx) { throw MupdfError(fz_caught_message(ctx)); }
    } else {
        Result result{};
        fz_var(result);
        fz_try(ctx) { result = call(); }
        fz_catch(ctx) { throw MupdfError(fz_caught_message(ctx)); }
        return result;
    }
}

// MuPDF reports each error through this callback before the catch sees it;
// the message reaches the caller in MupdfError, so nothing is printed here.
void ignore_error(void*, const char*) {}

// Warnings (a repaired cross-reference table, a missing font) are worth a
// line in the debug log, not on the user's terminal.
void log_warning_message(void*, const char* message) {
    log_debug(std::string("MuPDF: ") + message);
}

struct PageDrop {
    fz_context* ctx;
    void operator()(fz_page* p) const noexcept { fz_drop_page(ctx, p); }
};
struct PixmapDrop {
    fz_context* ctx;
    void operator()(fz_pixmap* p) const noexcept { fz_drop_pixmap(ctx, p); }
};
struct DeviceDrop {
    fz_context* ctx;
    void operator()(fz_device* d) const noexcept { fz_drop_device(ctx, d); }
};
using PagePtr = std::unique_ptr<fz_page, PageDrop>;
using PixmapPtr = std::unique_ptr<fz_pixmap, PixmapDrop>;
using DevicePtr = std::unique_ptr<fz_device, DeviceDrop>;

} // namespace

struct MupdfDocument::Impl {
    std::string bytes; // the document in memory, for from_bytes; outlives doc
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    int pages = 0;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        // The document holds on to the context, so it goes first.
        if (doc)
            fz_drop_document(ctx, doc);
        if (ctx)
            fz_drop_context(ctx);
    }

    PagePtr load_page(int index) const {
        if (index < 0 || index >= pages)
            throw MupdfError("page " + std::to_string(index + 1) + " does not exist; the document has " +
                             std::to_string(pages) + " pages");
        return PagePtr(guarded(ctx, [&] { return fz_load_page(ctx, doc, index); }), PageDrop{ctx});
    }

    fz_rect bounds(const PagePtr& page) const {
        return guarded(ctx, [&] { return fz_bound_page(ctx, page.get()); });
    }
};

MupdfDocument::MupdfDocument(const std::string& path, const std::string* password) : impl_(std::make_unique<Impl>()) {
    // The default store limit lets fonts and images decoded for one page be
    // reused by the next without holding on to rendered pages.
    impl_->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl_->ctx)
        throw MupdfError("cannot create MuPDF context");
    fz_context* ctx = impl_->ctx;
    fz_set_error_callback(ctx, ignore_error, nullptr);
    fz_set_warning_callback(ctx, log_warning_message, nullptr);

    guarded(ctx, [&] { fz_register_document_handlers(ctx); });
    try {
        impl_->doc = guarded(ctx, [&] { return fz_open_document(ctx, path.c_str()); });
        fz_document* doc = impl_->doc;
        // An owner password alone does not stop viewing; an empty user password
        // is what such files carry.
        const bool needs = guarded(ctx, [&] { return fz_needs_password(ctx, doc); }) != 0;
        if (needs && guarded(ctx, [&] { return fz_authenticate_password(ctx, doc, ""); }) == 0) {
            if (!password)
                throw MupdfError(pdfsign::ErrorKind::NeedsPassword, "the document is protected by a password");
            if (guarded(ctx, [&] { return fz_authenticate_password(ctx, doc, password->c_str()); }) == 0)
                throw MupdfError(pdfsign::ErrorKind::DocumentPasswordWrong, "the password does not open the document");
        }
        impl_->pages = guarded(ctx, [&] { return fz_count_pages(ctx, doc); });
    } catch (const MupdfError& error) {
        if (error.kind() != pdfsign::ErrorKind::Other)
            throw;
        // MuPDF's message says where its parser gave up; whether the file is
        // a PDF at all is what the user can act on.
        throw MupdfError(unopenable_pdf_kind(path), error.what());
    }
}

MupdfDocument::MupdfDocument() : impl_(std::make_unique<Impl>()) {}

MupdfDocument MupdfDocument::from_bytes(std::string bytes, const std::string& description) {
    MupdfDocument document;
    Impl& impl = *document.impl_;
    impl.bytes = std::move(bytes);
    impl.ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl.ctx)
        throw MupdfError("cannot create MuPDF context");
    fz_context* ctx = impl.ctx;
    fz_set_error_callback(ctx, ignore_error, nullptr);
    fz_set_warning_callback(ctx, log_warning_message, nullptr);
    guarded(ctx, [&] { fz_register_document_handlers(ctx); });
    try {
        const auto* data = reinterpret_cast<const unsigned char*>(impl.bytes.data());
        const std::size_t size = impl.bytes.size();
        fz_stream* stream = guarded(ctx, [&] { return fz_open_memory(ctx, data, size); });
        // The document keeps its own reference to the stream.
        fz_document* doc = nullptr;
        try {
            doc = guarded(ctx, [&] { return fz_open_document_with_stream(ctx, "application/pdf", stream); });
        } catch (...) {
            fz_drop_stream(ctx, stream);
            throw;
        }
        fz_drop_stream(ctx, stream);
        impl.doc = doc;
        impl.pages = guarded(ctx, [&] { return fz_count_pages(ctx, doc); });
    } catch (const MupdfError& error) {
        throw MupdfError(pdfsign::ErrorKind::Damaged, description + ": " + error.what());
    }
    return document;
}

MupdfDocument::~MupdfDocument() = default;
MupdfDocument::MupdfDocument(MupdfDocument&&) noexcept = default;
MupdfDocument& MupdfDocument::operator=(MupdfDocument&&) noexcept = default;

int MupdfDocument::page_count() const noexcept { return impl_->pages; }

PageSize MupdfDocument::page_size(int index) const {
    const PagePtr page = impl_->load_page(index);
    const fz_rect r = impl_->bounds(page);
    return PageSize{r.x1 - r.x0, r.y1 - r.y0};
}

RenderedPage MupdfDocument::render_page(int index, double scale) const {
    fz_context* ctx = impl_->ctx;
    const PagePtr page = impl_->load_page(index);
    const fz_rect r = impl_->bounds(page);

    // Same pixel grid as MuPDF's own page rendering; the translation puts the
    // displayed page's corner on pixel (0, 0) whatever its bounds' origin.
    const auto s = static_cast<float>(scale);
    const fz_irect box = fz_round_rect(fz_transform_rect(r, fz_scale(s, s)));
    const fz_matrix ctm = fz_concat(fz_scale(s, s), fz_translate(static_cast<float>(-box.x0),
                                                                 static_cast<float>(-box.y0)));
    const int width = box.x1 - box.x0;
    const int height = box.y1 - box.y0;
    if (width <= 0 || height <= 0)
        throw MupdfError("page " + std::to_string(index + 1) + " has an empty page box");
    if (std::int64_t{width} * height * 4 > MAX_IMAGE_BYTES)
        throw MupdfError("page " + std::to_string(index + 1) + " is too large to show at this zoom");

    // MuPDF draws straight into the image's memory, in the byte order of
    // Qt's native opaque format (0xffRRGGBB words: B, G, R, 0xff in memory
    // on little-endian machines). Turning a 3-byte RGB image into a pixmap
    // would cost a second full-size buffer and a conversion pass -- as long
    // as the rendering itself on a cold start. The fourth byte is MuPDF's
    // alpha channel: cleared to opaque white, and drawing on an opaque page
    // keeps it at 0xff, so no pixel is ever transparent.
    constexpr bool little_endian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    const int stride = width * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    unsigned char* samples = allocate_pixels(bytes);
    if (!samples)
        throw MupdfError("not enough memory for the page image");
    QImage image(samples, width, height, stride, little_endian ? QImage::Format_RGB32 : QImage::Format_RGBX8888,
                 free_pixels, samples);
    if (image.isNull()) {
        free_pixels(samples);
        throw MupdfError("not enough memory for the page image");
    }
    const PixmapPtr pixmap(guarded(ctx,
                                   [&] {
                                       fz_colorspace* order = little_endian ? fz_device_bgr(ctx) : fz_device_rgb(ctx);
                                       return fz_new_pixmap_with_data(ctx, order, width, height, nullptr, 1,
                                                                      stride, samples);
                                   }),
                           PixmapDrop{ctx});
    fz_clear_pixmap_with_value(ctx, pixmap.get(), 0xFF);
    const DevicePtr device(guarded(ctx, [&] { return fz_new_draw_device(ctx, fz_identity, pixmap.get()); }),
                           DeviceDrop{ctx});
    guarded(ctx, [&] {
        fz_run_page(ctx, page.get(), device.get(), ctm, nullptr);
        fz_close_device(ctx, device.get());
    });
    return RenderedPage{std::move(image), PageSize{r.x1 - r.x0, r.y1 - r.y0}};
}

} // namespace quillora
