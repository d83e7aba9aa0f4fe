// PDFSigner::sign_with_visible_signature: the signing procedure over the
// pdfsign library. Everything that can go wrong is caught here and reported
// on standard output; the caller learns true or false and, if it asks, why.
#include "signer.h"

#include "placement.h"
#include "signing_clock.h"

#include "pdfsign/pdf/pdf_document.h"

#include <ctime>
#include <iostream>
#include <mutex>

namespace quillora {

namespace {

// Guards clock_override, which set_signing_clock and signing_now may reach from different threads.
std::mutex clock_mutex;
// Empty by default, so signing_now uses the system clock; once set, it supplies the time for every
// later signing run in the process.
SigningClock clock_override;

} // namespace

// An empty SigningClock brings back the system clock, because signing_now tests clock_override
// before calling it.
void set_signing_clock(SigningClock clock) {
    std::lock_guard lock(clock_mutex);
    clock_override = std::move(clock);
}

// The override runs while clock_mutex is held, so it must not call set_signing_clock itself;
// std::mutex is not recursive and that call would deadlock.
std::chrono::system_clock::time_point signing_now() {
    std::lock_guard lock(clock_mutex);
    return clock_override ? clock_override() : std::chrono::system_clock::now();
}

// Local time to the second, as "Signature_YYYYMMDD_HHMMSS". Two runs in the same second give the
// same name, and the caller's unused_field_name must then make it unique.
std::string signature_field_name(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return std::string("Signature_") + buf;
}

bool PDFSigner::sign_with_visible_signature(const std::filesystem::path& input_path,
                                            const std::filesystem::path& output_path,
                                            const SignaturePosition& position,
                                            const std::optional<std::string>& reason,
                                            const std::string& location,
                                            bool lock_document,
                                            SigningFailure* failure) const {
    // The step in progress, for the context line after an error. Paths and
    // step names only: never the password or key material.
    int step = 0;
    const char* what = "";
    // Called before each step so the catch blocks can name the last step begun. Both branches of
    // step 9 share the number 9.
    auto at = [&](int n, const char* name) {
        step = n;
        what = name;
    };
    try {
        at(1, "building the signing credential");
        // A token or keychain signs through token_signer_, so the Credential stays empty there and
        // only the file branch of step 11 uses it.
        const pdfsign::Credential credential = token_signer_ ? pdfsign::Credential{} : signing_credential();

        at(2, "choosing the reason");
        // What the signer said: the reason and location of this call win
        // over those set for every signature.
        SignatureClaims claims = claims_;
        if (reason)
            claims.reason = *reason;
        if (!location.empty())
            claims.location = location;
        // An empty reason, whether set for every signature or passed to this call, becomes the
        // language's default. The default reaches the metadata only, because the stamp lines of
        // step 3 come from claims, where the reason stays empty.
        const std::string signing_reason = claims.reason.empty() ? signature_reason(language_) : claims.reason;

        at(3, "building the stamp style");
        pdfsign::StampStyle style;
        style.text_template = stamp_template(language_);
        style.extra_lines = stamp_claim_lines(language_, claims);
        style.image_path = stamp_image_;

        at(4, "setting up the time-stamp client");
        pdfsign::CmsOptions cms_options;
        cms_options.tsa_url = tsa_url_;
        cms_options.tsa_account = tsa_account_;
        // B-LT and B-LTA both embed validation data; only B-LTA also asks for the archive
        // time-stamp.
        cms_options.long_term_validation = long_term_ != LongTerm::None;
        cms_options.archive_timestamp = long_term_ == LongTerm::ArchiveTimestamp;

        at(5, "opening the input for an incremental update");
        // A copy is handed to the document, so document_password_ itself is left untouched. With
        // no password set, the document opens with none.
        std::string password_copy = document_password_;
        pdfsign::PdfDocument document(input_path, document_password_.empty()
                                                      ? nullptr
                                                      : pdfsign::make_document_password(password_copy));

        at(6, "reading the existing signature fields");
        const bool already_signed = document.has_signatures();

        at(7, "deciding between certification and approval");
        // Certification happens only on a document with no signatures yet. Otherwise lock_document
        // is ignored and an approval signature is made.
        const bool certify = lock_document && !already_signed;

        at(8, "naming the new field");
        // One instant serves as both the default field name and the signing time, so the two
        // agree.
        const auto now = signing_now();
        // A field named by the caller is used exactly as given, with no uniqueness check.
        const std::string field_name = position.field_name.empty()
                                           ? document.unused_field_name(signature_field_name(now))
                                           : position.field_name;

        if (!position.field_name.empty()) {
            at(9, "choosing the existing signature field");
            document.use_signature_field(position.field_name);
        } else {
            at(9, "adding the signature field");
            // A page smaller than the box takes the box shrunk to fit, its
            // proportions kept, as the position picker shows it.
            const int page = resolve_page_index(position.page, position.page_from_end, document.page_count());
            const auto [page_width, page_height] = document.displayed_page_size(page);
            // Only width and height can shrink. x and y are passed on unchanged.
            const BoxSize box = fit_box_to_page(position.width, position.height, page_width, page_height);
            if (box.shrunk)
                std::cout << "The signature box is shrunk to " << point_text(box.width) << " x "
                          << point_text(box.height) << " points to fit page " << page + 1 << " ("
                          << point_text(page_width) << " x " << point_text(page_height)
                          << " points as displayed)" << std::endl;
            document.add_signature_field(field_name, page, position.x, position.y, box.width, box.height);
        }

        at(10, "assembling the signature metadata");
        pdfsign::SignatureMetadata metadata;
        metadata.field_name = field_name;
        metadata.reason = signing_reason;
        metadata.location = claims.location;
        metadata.contact_info = claims.contact;
        metadata.certify = certify;
        // In DocMDP, 1 allows no changes after certification, and 2 allows form filling and
        // further signatures.
        metadata.docmdp_permissions = certify ? 1 : 2;
        metadata.signing_time = now;

        at(11, "signing and writing the output");
        // Steps 1 and 11 test the same condition, so the empty credential is never the one that
        // signs.
        if (token_signer_)
            document.sign(metadata, *token_signer_, cms_options, style, output_path);
        else
            document.sign(metadata, credential, cms_options, style, output_path);
        return true;
    } catch (const std::exception& e) {
        if (failure) {
            failure->message = e.what();
            // Only a pdfsign::Error carries a kind; any other exception keeps kind at Other.
            if (const auto* error = dynamic_cast<const pdfsign::Error*>(&e))
                failure->kind = error->kind();
        }
        // Prints the exception text, the step and the paths only.
        std::cout << "Signing error: " << e.what() << "\n"
                  << "  during step " << step << " (" << what << ") of signing "
                  << input_path.string() << " into " << output_path.string() << std::endl;
    } catch (...) {
        // A thrown non-std::exception value has no message, so kind stays Other.
        if (failure)
            failure->message = "unknown error";
        std::cout << "Signing error: unknown error\n"
                  << "  during step " << step << " (" << what << ") of signing "
                  << input_path.string() << " into " << output_path.string() << std::endl;
    }
    // Reached only after one of the catch blocks has reported the failure.
    return false;
}

} // namespace quillora
