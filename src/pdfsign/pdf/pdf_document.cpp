// The public face of PdfDocument: opening, what the input holds, adding
// the new field and the stamp text. Reading, planning and signing live in
// document_reader.cpp, update_plan.cpp and update_sign.cpp.
#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <algorithm>
#include <cmath>

namespace pdfsign {

// The password is given to the input before open() runs through guarded(). The description is the
// path as text and names the document in messages.
PdfDocument::PdfDocument(const std::filesystem::path& input, DocumentPassword password)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = input;
    impl_->description = input.string();
    impl_->input.emplace(input);
    impl_->input->set_password(std::move(password));
    guarded([this] { impl_->open(); });
}

// The bytes are moved into a shared constant string, so they are not copied again. No path is set
// here, so impl_->path keeps its default.
PdfDocument::PdfDocument(std::string bytes, const std::string& description)
    : impl_(std::make_unique<Impl>()) {
    impl_->description = description;
    impl_->input.emplace(std::make_shared<const std::string>(std::move(bytes)), description);
    guarded([this] { impl_->open(); });
}

// The destructor is defined here, where Impl is a complete type; the unique_ptr needs that to
// destroy it.
PdfDocument::~PdfDocument() = default;

const std::vector<SignatureFieldInfo>& PdfDocument::signature_fields() const {
    return impl_->sig_fields;
}

bool PdfDocument::has_signatures() const { return impl_->signed_already(); }

int PdfDocument::certification_level() const { return impl_->docmdp; }

int PdfDocument::page_count() const { return impl_->pages; }

bool PdfDocument::repaired() const { return impl_->repaired; }

const std::string& PdfDocument::repair_reason() const { return impl_->repair_reason; }

namespace {
// Indexes count from 0, but the message counts from 1: index 3 in a 3-page document reads "Page 4
// does not exist; the document has 3 pages".
void check_page(int page_index, int count) {
    if (page_index < 0 || page_index >= count)
        throw Error("Page " + std::to_string(page_index + 1) + " does not exist; the document has " +
                    std::to_string(count) + (count == 1 ? " page" : " pages"));
}
} // namespace

// The page is checked before page_object() is asked for it, so only valid indexes reach the
// lookup.
std::pair<double, double> PdfDocument::displayed_page_size(int page_index) const {
    check_page(page_index, page_count());
    const PageFrame f = guarded([&] {
        return page_frame(impl_->qpdf->getObject(impl_->page_object(page_index)));
    });
    return {f.displayed_width(), f.displayed_height()};
}

void PdfDocument::add_signature_field(const std::string& name, int page_index, double x, double y,
                                      double width, double height) {
    Impl& d = *impl_;
    check_page(page_index, page_count());
    // A dot separates the parts of a fully qualified name, so a name for a new root field must be
    // a single part.
    if (name.empty() || name.find('.') != std::string::npos)
        throw Error("Invalid signature field name \"" + name + "\"");
    if (d.name_taken(name))
        throw Error("The document already has a field named \"" + name + "\"");
    // !(width > 0) refuses NaN as well as zero and negative sizes; isfinite() catches the
    // infinities.
    if (!std::isfinite(x) || !std::isfinite(y) || !(width > 0) || !(height > 0) ||
        !std::isfinite(width) || !std::isfinite(height))
        throw Error("The signature box has no area");
    const PageFrame frame = guarded(
        [&] { return page_frame(d.qpdf->getObject(d.page_object(page_index))); });
    const double dw = frame.displayed_width(), dh = frame.displayed_height();
    // A box partly off the page would be cut: a sliver of it might be all
    // that shows. Rounding in the caller's arithmetic is allowed for.
    constexpr double slack = 0.01;
    // For example, on a page 612 points wide, x = 500 with width 112.005 ends at 612.005 and is
    // accepted; width 112.02 ends at 612.02 and is refused.
    if (x < -slack || y < -slack || x + width > dw + slack || y + height > dh + slack)
        throw Error("The signature box (" + pdf_number(width) + " x " + pdf_number(height) +
                    " points at " + pdf_number(x) + ", " + pdf_number(y) + ") reaches outside page " +
                    std::to_string(page_index + 1) + " (" + pdf_number(dw) + " x " + pdf_number(dh) +
                    " points as displayed)");
    // This check also appears in use_signature_field(), so a document never has both a pending
    // field and a chosen one.
    if (!d.pending.empty() || d.chosen)
        throw Error("Only one signature field per update is supported");
    // The frame measured above is stored with the box.
    d.pending.push_back({name, page_index, x, y, width, height, frame});
}

// Suffixes start at 2: if "Sig" and "Sig_2" are both taken, the result is "Sig_3".
std::string PdfDocument::unused_field_name(const std::string& base) const {
    std::string name = base;
    for (int n = 2; impl_->name_taken(name); ++n)
        name = base + "_" + std::to_string(n);
    return name;
}

void PdfDocument::use_signature_field(const std::string& name) {
    Impl& d = *impl_;
    if (!d.pending.empty() || d.chosen)
        throw Error("Only one signature field per update is supported");
    // Errors from the search, such as no such field or a field already signed, pass through
    // guarded() and leave chosen unset.
    d.chosen = guarded([&] {
        return find_empty_signature_field(*d.qpdf, name, d.field_names, d.sig_fields, d.sig_nodes);
    });
}

// A null certificate, or one without a subject, gives "?".
std::string signer_display_name(X509* certificate) {
    X509_NAME* subject = certificate ? X509_get_subject_name(certificate) : nullptr;
    if (!subject)
        return "?";
    // Starting at -1 finds the first common-name entry.
    const int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (idx >= 0) {
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, data);
        // OsslBytes takes ownership of the UTF-8 buffer, so it is freed on every path. If the
        // conversion fails, len is negative and the code falls through to the whole subject.
        OsslBytes owned(utf8);
        if (len >= 0)
            return std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
    }
    // No common name: the whole subject, one line, UTF-8.
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Clearing ASN1_STRFLGS_ESC_MSB keeps bytes above 0x7F as they are instead of escaping them,
    // so UTF-8 names stay readable.
    X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // The memory BIO's data is not NUL-terminated, so its length n bounds the string.
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string("?");
}

std::string fill_stamp_template(const std::string& text_template, const std::string& signer,
                                const std::string& timestamp) {
    std::string out;
    // The template is scanned once from left to right and inserted text is not rescanned. So "By
    // %(signer)s" with signer "Ann" gives "By Ann", and a signer name that contains %(ts)s stays
    // literal.
    for (std::size_t i = 0; i < text_template.size();) {
        static constexpr std::string_view signer_key = "%(signer)s", ts_key = "%(ts)s";
        if (text_template.compare(i, signer_key.size(), signer_key) == 0) {
            out += signer;
            i += signer_key.size();
        } else if (text_template.compare(i, ts_key.size(), ts_key) == 0) {
            out += timestamp;
            i += ts_key.size();
        } else {
            out += text_template[i++];
        }
    }
    return out;
}

} // namespace pdfsign
